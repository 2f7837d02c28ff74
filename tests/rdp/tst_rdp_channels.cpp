// The clipboard and display-control channels, driven through FreeRDP's own channel
// interfaces as the client library calls them. FreeRDP's shadow server offers neither
// channel, so the channel ends are recorders that keep every message sent.
#include "rdp/rdp_clipboard.h"
#include "rdp/rdp_context.h"
#include "rdp/rdp_transport.h"
#include "rdp/rdp_view.h"
#include "timer_barrier.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

namespace {

// FreeRDP's channel interface first, so a callback's context pointer leads back here.
struct ClipboardEnd {
    CliprdrClientContext cliprdr{};
    QStringList sent;
    // Returned after the message has been recorded, so a test can make the send fail and still see
    // that it was attempted.
    UINT capabilitiesResult = CHANNEL_RC_OK;

    static ClipboardEnd &of(CliprdrClientContext *context) { return *reinterpret_cast<ClipboardEnd *>(context); }

    ClipboardEnd()
    {
        // The lambdas capture nothing, which is what lets them convert to the plain function
        // pointers of the C interface. Each one therefore finds its recorder through the context
        // pointer.
        cliprdr.ClientCapabilities = [](CliprdrClientContext *c, const CLIPRDR_CAPABILITIES *caps) -> UINT {
            // Only the first capability set is decoded, and it is read as a general one. The
            // recorded count and type let a test notice if that assumption stops holding.
            const auto *general = reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET *>(caps->capabilitySets);
            of(c).sent << QStringLiteral("capabilities %1: type %2 length %3 version %4 flags %5")
                              .arg(caps->cCapabilitiesSets)
                              .arg(general->capabilitySetType)
                              .arg(general->capabilitySetLength)
                              .arg(general->version)
                              .arg(general->generalFlags);
            return of(c).capabilitiesResult;
        };
        cliprdr.ClientFormatList = [](CliprdrClientContext *c, const CLIPRDR_FORMAT_LIST *list) -> UINT {
            QStringList formats;
            // Each format is noted by its id, with " named" added when a name pointer is present.
            // "format list 13" thus proves that exactly one format was offered, without a name;
            // ids 1 and 13 would give "format list 1,13".
            for (UINT32 i = 0; i < list->numFormats; ++i)
                formats << QString::number(list->formats[i].formatId)
                        + (list->formats[i].formatName ? QStringLiteral(" named") : QString());
            of(c).sent << QStringLiteral("format list ") + formats.join(',');
            return CHANNEL_RC_OK;
        };
        cliprdr.ClientFormatListResponse = [](CliprdrClientContext *c, const CLIPRDR_FORMAT_LIST_RESPONSE *r) -> UINT {
            of(c).sent << QStringLiteral("format list response %1").arg(r->common.msgFlags);
            return CHANNEL_RC_OK;
        };
        cliprdr.ClientFormatDataRequest = [](CliprdrClientContext *c, const CLIPRDR_FORMAT_DATA_REQUEST *r) -> UINT {
            of(c).sent << QStringLiteral("data request %1").arg(r->requestedFormatId);
            return CHANNEL_RC_OK;
        };
        cliprdr.ClientFormatDataResponse = [](CliprdrClientContext *c, const CLIPRDR_FORMAT_DATA_RESPONSE *r) -> UINT {
            // The bytes are copied because the pointer belongs to the caller. With a length of
            // zero the hex part is empty and the recorded line ends in a space, as in "data
            // response 2 ".
            const QByteArray data(reinterpret_cast<const char *>(r->requestedFormatData), qsizetype(r->common.dataLen));
            of(c).sent << QStringLiteral("data response %1 %2").arg(r->common.msgFlags).arg(QLatin1String(data.toHex()));
            return CHANNEL_RC_OK;
        };
    }

    // What the server does: announce formats, ask for data, send data.
    UINT offer(QList<UINT32> ids)
    {
        // Has to outlive the call below, since the list only points into it.
        QList<CLIPRDR_FORMAT> formats;
        for (UINT32 id : ids)
            formats.append(CLIPRDR_FORMAT{id, nullptr});
        CLIPRDR_FORMAT_LIST list{};
        list.numFormats = UINT32(formats.size());
        // An empty offer is passed as a null pointer with a count of zero.
        list.formats = formats.isEmpty() ? nullptr : formats.data();
        // The constructor fills in only the Client callbacks. The Server ones stay null until
        // rdpClipboardAttach has run, so offer, ask and give need an attached channel.
        return cliprdr.ServerFormatList(&cliprdr, &list);
    }
    QString ask(UINT32 format)
    {
        // Whatever was recorded before is dropped, so the first entry afterwards is the answer to
        // this request. Check earlier messages before calling ask.
        sent.clear();
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.requestedFormatId = format;
        cliprdr.ServerFormatDataRequest(&cliprdr, &request);
        // value(0) gives an empty string when nothing was answered, so the comparison in the test
        // fails instead of an index check aborting the run.
        return sent.value(0);
    }
    // Flag 1 marks a successful answer and 2 a refused one; the data is passed as is, so a caller
    // that wants a terminating NUL must append it.
    void give(const QByteArray &data, UINT16 flags = 0x0001)
    {
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.common.msgFlags = flags;
        response.common.dataLen = UINT32(data.size());
        // A null array becomes a null pointer with length 0, the emptiest answer the callback can
        // be given.
        response.requestedFormatData = data.isNull() ? nullptr : reinterpret_cast<const BYTE *>(data.constData());
        cliprdr.ServerFormatDataResponse(&cliprdr, &response);
    }
};

struct DisplayEnd {
    // Must stay the first member, because SendMonitorLayout casts the context pointer back to the
    // whole recorder.
    DispClientContext disp{};
    QList<DISPLAY_CONTROL_MONITOR_LAYOUT> sent;
    // Unlike a refused clipboard capabilities message, a layout refused through this value is not
    // recorded, so `sent` counts accepted layouts only.
    UINT result = CHANNEL_RC_OK;

    DisplayEnd()
    {
        disp.SendMonitorLayout = [](DispClientContext *c, UINT32 count, DISPLAY_CONTROL_MONITOR_LAYOUT *monitors) -> UINT {
            auto &end = *reinterpret_cast<DisplayEnd *>(c);
            // The client is expected to describe one monitor. Another count is refused and leaves
            // no record, so a test that counts layouts notices it.
            if (count == 1 && end.result == CHANNEL_RC_OK)
                end.sent << monitors[0];
            return count == 1 ? end.result : ERROR_INVALID_DATA;
        };
    }
    QString last() const
    {
        if (sent.isEmpty())
            return {};
        const DISPLAY_CONTROL_MONITOR_LAYOUT &m = sent.last();
        // QString::arg reads %10 as the tenth marker, not as %1 followed by a zero. An accepted
        // layout reads like "1000x700 264x185mm flags 1 at 0,0 orientation 0 scale 100/100".
        return QStringLiteral("%1x%2 %3x%4mm flags %5 at %6,%7 orientation %8 scale %9/%10")
            .arg(m.Width).arg(m.Height).arg(m.PhysicalWidth).arg(m.PhysicalHeight).arg(m.Flags)
            .arg(m.Left).arg(m.Top).arg(m.Orientation).arg(m.DesktopScaleFactor).arg(m.DeviceScaleFactor);
    }
};

// One connection's client-thread side with both channels connected, sharing `shared`
// with a transport that receives its posts.
struct Connection {
    RdpSession session;
    Context context{};
    ClipboardEnd clipboard;
    DisplayEnd display;
    RdpTransport transport;

    Connection(RdpView *view, std::shared_ptr<RdpShared> shared) : transport(view)
    {
        session.shared = std::move(shared);
        session.connection = std::make_shared<RdpConnection>();
        // The same number goes into the shared state below, so that both sides agree on which
        // connection is the current one.
        session.connection->number = 77;
        {
            // The shared state is guarded by its mutex. The block releases it before the attach
            // functions run, because a QMutex is not recursive and locking it again on this thread
            // would deadlock.
            QMutexLocker lock(&session.shared->mutex);
            session.shared->connection = 77;
            session.shared->transport = &transport;
        }
        // Set before attaching, so that the session can be reached from the context by the time a
        // channel callback can run.
        context.session = &session;
        rdpClipboardAttach(&context, &clipboard.cliprdr);
        rdpDisplayAttach(&context, &display.disp);
    }
    // One round of the client thread's loop over the queued input.
    void drain(bool fitToTab = true)
    {
        // After a drain the clipboard list holds this round's messages only. The display list is
        // not cleared and keeps adding up over rounds, so tests that count layouts must allow for
        // that.
        clipboard.sent.clear();
        rdpSendInput(&context.common.context, session, fitToTab);
    }
    QString stored() const
    {
        // The string is copied while the lock is held, because the return value is built before
        // the locker is destroyed.
        QMutexLocker lock(&session.shared->mutex);
        return session.shared->clipboardText;
    }
};

QByteArray utf16(const QString &text)
{
    // The size is in UTF-16 units, two bytes each: "ab" gives the four bytes 61 00 62 00 on a
    // little-endian machine. No NUL is included, so callers append one, or "0000" when they
    // compare hex.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

}  // namespace

// Qt Test pairs a slot with the one of the same name ending in _data, and runs init and cleanup
// around each row. A test builds its own Connection on the fresh view's shared state, and calls
// the client-thread functions directly on the test's thread, which makes the order of events
// predictable. The moc output is included at the end because the Q_OBJECT class is declared in a
// source file.
class TestRdpChannels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void localTextGoesOutAsUtf16WithCrLfAndOneNul_data();
    void localTextGoesOutAsUtf16WithCrLfAndOneNul();
    void serverTextIsCutAtItsNulWithLfLineEnds_data();
    void serverTextIsCutAtItsNulWithLfLineEnds();
    void aReadyChannelGetsTheCapabilitiesThenTheOfferOfText();
    void aRefusedCapabilitiesMessageOffersNothing();
    void aServerOfferIsAnsweredAndTextAskedFor_data();
    void aServerOfferIsAnsweredAndTextAskedFor();
    void theServerGetsTheStoredTextAndFailureForOtherFormats();
    void serverTextSetsTheLocalClipboardOnceAndIsNotOfferedBack();
    void localTextIsOfferedOnceWhileTheDesktopIsInFront();
    void localTextWaitsUntilTheDesktopIsInFrontAgain();
    void textCopiedWithoutTheChannelIsOfferedWhenItIsReady();
    void theLayoutAskedForIsEvenAndWithinLimits_data();
    void theLayoutAskedForIsEvenAndWithinLimits();
    void aLayoutIsSentOnlyWhenTheChannelIsReadyAndTheSizeNew();
    void theServersCapabilitiesAreAnsweredWithTheTabsSize();
    void resizesWithin400msAskForOneSizeOnlyInFitToTab();

private:
    bool showInFront();
    std::unique_ptr<RdpView> view;
};

void TestRdpChannels::init()
{
    // The clipboard outlives each test. It is emptied before the new view exists, so text left by
    // the previous test is not taken for a fresh copy.
    QGuiApplication::clipboard()->setText(QString());
    view = std::make_unique<RdpView>();
    view->resize(640, 480);
}

void TestRdpChannels::cleanup()
{
    // Runs after the test function has returned, so a Connection local to the test, whose
    // transport was given this view, is already gone.
    view.reset();
}

bool TestRdpChannels::showInFront()
{
    view->show();
    view->activateWindow();
    // Local text is offered only while the desktop is the active window, so tests that depend on
    // this must check the result and stop if activation times out.
    return QTest::qWaitForWindowActive(view.get());
}

void TestRdpChannels::localTextGoesOutAsUtf16WithCrLfAndOneNul_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("one line") << "ab" << QByteArray::fromHex("610062000000");
    // Empty text still has its terminator, so the message is two bytes long and not zero.
    QTest::newRow("empty") << "" << QByteArray::fromHex("0000");
    QTest::newRow("LF becomes CR LF") << "a\nb" << QByteArray::fromHex("61000d000a0062000000");
    // Guards against a plain replacement of LF, which would turn CR LF into CR CR LF.
    QTest::newRow("CR LF stays one CR LF") << "a\r\nb" << QByteArray::fromHex("61000d000a0062000000");
    QTest::newRow("a lone CR stays") << "a\rb" << QByteArray::fromHex("61000d0062000000");
    QTest::newRow("trailing line end") << "a\n" << QByteArray::fromHex("61000d000a000000");
    // U+1F600 takes two UTF-16 units, D83D and DE00, sent low byte first as 3d d8 00 de, followed
    // by the NUL.
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray::fromHex("3dd800de0000");
}

void TestRdpChannels::localTextGoesOutAsUtf16WithCrLfAndOneNul()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(rdpClipboardWire(text).toHex(), wire.toHex());
}

void TestRdpChannels::serverTextIsCutAtItsNulWithLfLineEnds_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("text");
    QTest::newRow("terminated") << QByteArray::fromHex("610062000000") << "ab";
    QTest::newRow("not terminated") << QByteArray::fromHex("61006200") << "ab";
    // The first NUL ends the text; the two units 7a 00 after it are ignored.
    QTest::newRow("bytes after the NUL") << QByteArray::fromHex("610000007a007a00") << "a";
    QTest::newRow("CR LF becomes LF") << QByteArray::fromHex("61000d000a0062000000") << "a\nb";
    // Five bytes hold two whole units. The lone last byte is dropped rather than read as half a
    // character.
    QTest::newRow("odd byte count") << QByteArray::fromHex("61006200ff") << "ab";
    QTest::newRow("outside the BMP") << QByteArray::fromHex("3dd800de0000") << QString::fromUtf8("\xF0\x9F\x98\x80");
}

void TestRdpChannels::serverTextIsCutAtItsNulWithLfLineEnds()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, text);
    QCOMPARE(rdpClipboardText(wire), text);
}

void TestRdpChannels::aReadyChannelGetsTheCapabilitiesThenTheOfferOfText()
{
    Connection connection(view.get(), rdpViewShared(*view));
    ClipboardEnd &end = connection.clipboard;
    CLIPRDR_MONITOR_READY ready{};
    QCOMPARE(end.cliprdr.MonitorReady(&end.cliprdr, &ready), UINT(CHANNEL_RC_OK));
    // Comparing the whole list also checks the order: capabilities first, then the offer. The
    // general set is 12 bytes long, made of two 16-bit and two 32-bit fields.
    QCOMPARE(end.sent, (QStringList{"capabilities 1: type 1 length 12 version 2 flags 2", "format list 13"}));
    CLIPRDR_CAPABILITIES caps{};
    QCOMPARE(end.cliprdr.ServerCapabilities(&end.cliprdr, &caps), UINT(CHANNEL_RC_OK));
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    QCOMPARE(end.cliprdr.ServerFormatListResponse(&end.cliprdr, &response), UINT(CHANNEL_RC_OK));
    // Still two messages: the server's own capabilities and its reply to the offer are accepted
    // without anything being sent back.
    QCOMPARE(end.sent.size(), 2);
}

void TestRdpChannels::aRefusedCapabilitiesMessageOffersNothing()
{
    Connection connection(view.get(), rdpViewShared(*view));
    ClipboardEnd &end = connection.clipboard;
    end.capabilitiesResult = ERROR_INTERNAL_ERROR;
    CLIPRDR_MONITOR_READY ready{};
    // The error from the failed send is handed back to the caller, and the single recorded message
    // is the refused one, with no format list after it.
    QCOMPARE(end.cliprdr.MonitorReady(&end.cliprdr, &ready), UINT(ERROR_INTERNAL_ERROR));
    QCOMPARE(end.sent.size(), 1);
}

void TestRdpChannels::aServerOfferIsAnsweredAndTextAskedFor_data()
{
    QTest::addColumn<QList<UINT32>>("formats");
    QTest::addColumn<QStringList>("sent");
    // The text format is not first in the list, so the whole offer has to be searched. The
    // acknowledgement comes before the request for data.
    QTest::newRow("text among others") << QList<UINT32>{1, 13, 7}
                                       << QStringList{"format list response 1", "data request 13"};
    QTest::newRow("no text") << QList<UINT32>{1, 7} << QStringList{"format list response 1"};
    // Even an empty offer has to be acknowledged.
    QTest::newRow("nothing") << QList<UINT32>{} << QStringList{"format list response 1"};
}

void TestRdpChannels::aServerOfferIsAnsweredAndTextAskedFor()
{
    QFETCH(QList<UINT32>, formats);
    QFETCH(QStringList, sent);
    Connection connection(view.get(), rdpViewShared(*view));
    QCOMPARE(connection.clipboard.offer(formats), UINT(CHANNEL_RC_OK));
    // No drain is needed here, since both replies are sent from within the callback itself.
    QCOMPARE(connection.clipboard.sent, sent);
}

void TestRdpChannels::theServerGetsTheStoredTextAndFailureForOtherFormats()
{
    Connection connection(view.get(), rdpViewShared(*view));
    const QString text = QString::fromUtf8("one\ntwo \xF0\x9F\x98\x80");
    {
        // The text is put straight into the shared state, which keeps the system clipboard and
        // window activation out of this test.
        QMutexLocker lock(&connection.session.shared->mutex);
        connection.session.shared->clipboardText = text;
    }
    // The stored LF goes out as CR LF, and the expected hex ends with the surrogate pair and the
    // terminating 0000.
    QCOMPARE(connection.clipboard.ask(13),
             QStringLiteral("data response 1 ") + QLatin1String(utf16(QStringLiteral("one\r\ntwo ")).toHex())
                 + QStringLiteral("3dd800de0000"));
    // A format other than text gets a failure answer with no bytes, not silence, so the server is
    // not left waiting.
    QCOMPARE(connection.clipboard.ask(1), QStringLiteral("data response 2 "));
}

void TestRdpChannels::serverTextSetsTheLocalClipboardOnceAndIsNotOfferedBack()
{
    QVERIFY(showInFront());
    Connection connection(view.get(), rdpViewShared(*view));
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    // The two zero bytes are the UTF-16 terminator that utf16() leaves out.
    connection.clipboard.give(utf16(QStringLiteral("x\r\ny")) + QByteArray(2, '\0'));
    // The stored text changes within the callback, while the clipboard itself is set later through
    // the event loop, which is why the next check waits.
    QCOMPARE(connection.stored(), QStringLiteral("x\ny"));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QStringLiteral("x\ny"), 5000);
    QCOMPARE(changes.size(), 1);
    connection.drain();
    // The clipboard now holds text that came from the server. Offering it back would make the two
    // sides pass the same text to and fro.
    QCOMPARE(connection.clipboard.sent, QStringList());

    // Refused or empty answers leave everything as it was.
    connection.clipboard.give(utf16(QStringLiteral("other")), 0x0002);
    connection.clipboard.give(QByteArray());
    // Gives a wrongly posted change time to arrive; without the wait the checks below could pass
    // too early.
    QTest::qWait(50);
    QCOMPARE(connection.stored(), QStringLiteral("x\ny"));
    QCOMPARE(changes.size(), 1);
}

void TestRdpChannels::localTextIsOfferedOnceWhileTheDesktopIsInFront()
{
    QVERIFY(showInFront());
    Connection connection(view.get(), rdpViewShared(*view));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("hello"));
    connection.drain();
    QCOMPARE(connection.clipboard.sent, QStringList{"format list 13"});
    // Copying the same text again is no news for the server, so the next round sends nothing.
    clipboard->setText(QStringLiteral("hello"));
    connection.drain();
    QCOMPARE(connection.clipboard.sent, QStringList());
    clipboard->setText(QStringLiteral("a\nb"));
    connection.drain();
    QCOMPARE(connection.clipboard.sent, QStringList{"format list 13"});
    QCOMPARE(connection.clipboard.ask(13), QStringLiteral("data response 1 ") + QLatin1String(utf16("a\r\nb").toHex()) + "0000");
}

void TestRdpChannels::localTextWaitsUntilTheDesktopIsInFrontAgain()
{
    QVERIFY(showInFront());
    Connection connection(view.get(), rdpViewShared(*view));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("for the desktop"));
    connection.drain();
    QCOMPARE(connection.clipboard.sent.size(), 1);

    // A second window is needed to take activation away from the desktop while the desktop stays
    // visible.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    clipboard->setText(QStringLiteral("private"));
    connection.drain();
    QCOMPARE(connection.clipboard.sent, QStringList());
    // Not offering the new text is not enough: a server that asks anyway must still get the old
    // text, so the stored copy may not change while another window is in front.
    QCOMPARE(connection.clipboard.ask(13), QStringLiteral("data response 1 ")
                                               + QLatin1String(utf16("for the desktop").toHex()) + "0000");

    // Activation alone makes up for the missed change. The text is stored and offered without
    // being copied a second time.
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    connection.drain();
    QCOMPARE(connection.clipboard.sent, QStringList{"format list 13"});
    QCOMPARE(connection.stored(), QStringLiteral("private"));

    // A hidden desktop (another tab in front) takes nothing either.
    view->hide();
    clipboard->setText(QStringLiteral("hidden"));
    connection.drain();
    QCOMPARE(connection.clipboard.sent, QStringList());
    QCOMPARE(connection.stored(), QStringLiteral("private"));
}

void TestRdpChannels::textCopiedWithoutTheChannelIsOfferedWhenItIsReady()
{
    QVERIFY(showInFront());
    Connection connection(view.get(), rdpViewShared(*view));
    // A null channel pointer stands for a clipboard channel that is not connected. The text is
    // still taken up, but there is nowhere to send an offer.
    connection.context.cliprdr = nullptr;
    QGuiApplication::clipboard()->setText(QStringLiteral("early"));
    connection.drain();
    QCOMPARE(connection.clipboard.sent, QStringList());
    rdpClipboardAttach(&connection.context, &connection.clipboard.cliprdr);
    CLIPRDR_MONITOR_READY ready{};
    connection.clipboard.cliprdr.MonitorReady(&connection.clipboard.cliprdr, &ready);
    // The capabilities message comes first, so the offer is the last entry.
    QCOMPARE(connection.clipboard.sent.last(), QStringLiteral("format list 13"));
    QCOMPARE(connection.clipboard.ask(13), QStringLiteral("data response 1 ") + QLatin1String(utf16("early").toHex()) + "0000");
}

void TestRdpChannels::theLayoutAskedForIsEvenAndWithinLimits_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QString>("layout");
    const QString rest = QStringLiteral(" flags 1 at 0,0 orientation 0 scale 100/100");
    // The physical size matches 96 dots per inch, rounded down: 1000 * 25.4 / 96 = 264.6 gives 264
    // mm, and 700 * 25.4 / 96 = 185.2 gives 185 mm. It is worked out from the adjusted width, not
    // from the 1001 asked for.
    QTest::newRow("odd width rounded down") << QSize(1001, 700) << "1000x700 264x185mm" + rest;
    // Only the width has to be even; 1081 goes out unchanged.
    QTest::newRow("odd height kept") << QSize(1920, 1081) << "1920x1081 508x286mm" + rest;
    // Each side is limited to the range 200 to 8192 by itself, so the proportions of the request
    // are not kept.
    QTest::newRow("too small") << QSize(150, 100) << "200x200 52x52mm" + rest;
    QTest::newRow("too large") << QSize(9001, 9000) << "8192x8192 2167x2167mm" + rest;
}

void TestRdpChannels::theLayoutAskedForIsEvenAndWithinLimits()
{
    QFETCH(QSize, requested);
    QFETCH(QString, layout);
    Connection connection(view.get(), rdpViewShared(*view));
    // Set by hand in place of the server's capabilities message, without which no layout is sent.
    connection.context.dispReady = TRUE;
    QVERIFY(rdpSendLayout(&connection.context, requested));
    QCOMPARE(connection.display.last(), layout);
}

void TestRdpChannels::aLayoutIsSentOnlyWhenTheChannelIsReadyAndTheSizeNew()
{
    Connection connection(view.get(), rdpViewShared(*view));
    Context &context = connection.context;
    QVERIFY(!rdpSendLayout(&context, QSize(800, 600)));  // no capabilities from the server yet
    context.dispReady = TRUE;
    // The channel is ready here, so it is the empty size alone that is refused.
    QVERIFY(!rdpSendLayout(&context, QSize(0, 600)));
    QVERIFY(rdpSendLayout(&context, QSize(801, 600)));
    QVERIFY(!rdpSendLayout(&context, QSize(801, 600)));
    // Requests are compared before rounding. 801 and 800 both go out as 800, yet the second counts
    // as new and is sent.
    QVERIFY(rdpSendLayout(&context, QSize(800, 600)));  // another request, the same desktop
    QCOMPARE(connection.display.sent.size(), 2);

    connection.display.result = ERROR_INTERNAL_ERROR;
    // A failed send must not be remembered as the last size, or the same request below would be
    // skipped as a repeat.
    QVERIFY(!rdpSendLayout(&context, QSize(1024, 768)));
    connection.display.result = CHANNEL_RC_OK;
    QVERIFY(rdpSendLayout(&context, QSize(1024, 768)));  // a failure is tried again
    QCOMPARE(connection.display.sent.size(), 3);

    context.disp = nullptr;
    // The size is new and dispReady is still set, so only the missing channel can stop this one.
    QVERIFY(!rdpSendLayout(&context, QSize(640, 480)));
}

void TestRdpChannels::theServersCapabilitiesAreAnsweredWithTheTabsSize()
{
    QVERIFY(showInFront());
    auto *screen = view->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    // The screen widget is found by its object name and fixed to an odd width, so the expected
    // size does not depend on the window's frame or layout.
    screen->setFixedSize(641, 481);
    // The wanted size follows a resize with a delay, and it has to be settled before the
    // capabilities callback uses it.
    QTRY_COMPARE_WITH_TIMEOUT(view->wanted(), QSize(641, 481), 2000);
    Connection connection(view.get(), rdpViewShared(*view));
    DisplayEnd &end = connection.display;
    // The layout is sent from within the callback, so no drain follows. 641 goes out as 640, and
    // 481 is kept.
    QCOMPARE(end.disp.DisplayControlCaps(&end.disp, 16, 8192, 8192), UINT(CHANNEL_RC_OK));
    QVERIFY(connection.context.dispReady);
    QCOMPARE(end.sent.size(), 1);
    QCOMPARE(QSize(int(end.sent.first().Width), int(end.sent.first().Height)), QSize(640, 481));
}

void TestRdpChannels::resizesWithin400msAskForOneSizeOnlyInFitToTab()
{
    QVERIFY(showInFront());
    Connection connection(view.get(), rdpViewShared(*view));
    connection.context.dispReady = TRUE;
    // Showing the view causes a resize request of its own. It is run out, drained and cleared so
    // that the counts below start from zero.
    QVERIFY(runPastTimersDueWithin(500));  // the resize of the first show
    connection.drain();
    connection.display.sent.clear();

    // Each step comes about 50 ms after the one before, well within the 400 ms delay, so no size
    // may go out until the resizing stops.
    for (int width : {700, 751, 803, 855, 907}) {
        view->resize(width, 500);
        QTest::qWait(50);
    }
    connection.drain();
    QCOMPARE(connection.display.sent.size(), 0);
    QVERIFY(runPastTimersDueWithin(500));
    connection.drain();
    QCOMPARE(connection.display.sent.size(), 1);
    const QSize wanted = view->wanted();
    // Clearing the lowest bit rounds down to an even width: 907 would become 906.
    QCOMPARE(int(connection.display.sent.first().Width), wanted.width() & ~1);
    QCOMPARE(int(connection.display.sent.first().Height), wanted.height());
    QVERIFY(wanted.width() % 2 == 1);  // the last, odd, width was asked for, rounded down

    // A fixed desktop size drops the request.
    view->resize(600, 400);
    QVERIFY(runPastTimersDueWithin(500));
    // The request has come due, but with fitToTab false this round discards it. The count stays at
    // 1 because the earlier layout is still in the list.
    connection.drain(false);
    QCOMPARE(connection.display.sent.size(), 1);
}

QTEST_MAIN(TestRdpChannels)
#include "tst_rdp_channels.moc"
