// The clipboard and display-control channels against xrdp, whose session is a real X
// display: what the remote side sees is read there with xclip and xdpyinfo. Text outside
// the Basic Multilingual Plane is left to the recorder tests: xrdp 0.9's clipboard server
// cuts such characters to 16 bits on its way out and drops them on its way in.
#include "rdp/rdp_transport.h"
#include "rdp/rdp_view.h"
#include "timer_barrier.h"
#include "session/session_reconnect.h"
#include "xrdp_server.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonObject>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>

namespace {

// Asks the remote side again until it answers `expected` or the time is up; the last answer.
// Each question runs a program, so QTRY's count of rounds would not bound the time.
template <typename Probe>
auto remoteAnswer(Probe probe, const decltype(probe()) &expected, int milliseconds = 10000)
{
    const QDeadlineTimer deadline(milliseconds);
    auto answer = probe();
    while (answer != expected && !deadline.hasExpired()) {
        QTest::qWait(100);
        answer = probe();
    }
    return answer;
}

}  // namespace

class TestRdpXrdp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void localTextIsPastedOnTheRemoteDisplay_data();
    void localTextIsPastedOnTheRemoteDisplay();
    void textCopiedOnTheRemoteDisplayReachesTheLocalClipboard_data();
    void textCopiedOnTheRemoteDisplayReachesTheLocalClipboard();
    void localTextReachesTheServerOnlyWhileTheDesktopTabIsInFront();
    void fitToTabResizesTheRemoteScreenToAnEvenWidth_data();
    void fitToTabResizesTheRemoteScreenToAnEvenWidth();
    void aBurstOfResizesAsksTheServerOnce();
    void aPasswordRefusedAfterConnectingIsNotRetried();
    void keysSentWhileDisconnectedReachTheDesktopAfterTheReconnect();

private:
    void connectTransport();
    QString remoteClipboard();
    QString remoteClipboardOnceItIs(const QString &expected);
    bool resizeScreen(QSize size);

    XrdpServer server;
    QTemporaryDir profile;
    QTabWidget tabs;
    RdpView *view = nullptr;
    QWidget *screen = nullptr;
    std::unique_ptr<RdpTransport> transport;
    QStringList endings;
    QStringList statuses;
};

void TestRdpXrdp::initTestCase()
{
    if (const QString reason = XrdpServer::missing(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(server.trustIn(profile.path()));

    view = new RdpView;
    tabs.addTab(view, QStringLiteral("desk"));
    tabs.addTab(new QLabel(QStringLiteral("another tab")), QStringLiteral("other"));
    screen = view->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    QVERIFY(screen);
    screen->setFixedSize(800, 600);
    tabs.show();
    tabs.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&tabs));

    connectTransport();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(server.waitForSession(), qPrintable(server.lastError()));
    // The session's first size is the tab's; once it shows, the channels are up.
    QCOMPARE(remoteAnswer([this] { return server.screenSize(); }, QSize(800, 600), 30000), QSize(800, 600));
}

// As the tab connects: a new transport on the same view.
void TestRdpXrdp::connectTransport()
{
    transport = std::make_unique<RdpTransport>(view);
    transport->onStatus = [this](const QString &text) { statuses << text; };
    transport->onFinished = [this](int, const QString &reason) { endings << reason; };
    transport->password = server.password;
    transport->start(QJsonObject{{"protocol", "RDP"}, {"host", "127.0.0.1"}, {"port", server.port},
                                 {"username", server.user}, {"rdpSize", "Fit to tab"}},
                     profile.path(), 80, 24);
    QTRY_VERIFY2_WITH_TIMEOUT(transport->ready || !endings.isEmpty(), qPrintable(statuses.join('|')), 30000);
    QVERIFY2(endings.isEmpty(), qPrintable(endings.join('|') + " / " + server.logs()));
}

void TestRdpXrdp::cleanupTestCase()
{
    if (transport)
        transport->stop();
    transport.reset();
    server.stop();
}

void TestRdpXrdp::cleanup()
{
    tabs.setCurrentIndex(0);
    tabs.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&tabs));
    QVERIFY2(endings.isEmpty(), qPrintable(endings.join('|')));
}

// What an X client of the session pastes, or the failure.
QString TestRdpXrdp::remoteClipboard()
{
    QByteArray text;
    if (!server.run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, &text, 2000))
        return QStringLiteral("<%1>").arg(server.lastError());
    return QString::fromUtf8(text);
}

QString TestRdpXrdp::remoteClipboardOnceItIs(const QString &expected)
{
    return remoteAnswer([this] { return remoteClipboard(); }, expected);
}

void TestRdpXrdp::localTextIsPastedOnTheRemoteDisplay_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::newRow("one line") << "hello from here" << "hello from here";
    // xrdp hands the CR LF of the wire to X clients unchanged.
    QTest::newRow("two lines") << "first\nsecond" << "first\r\nsecond";
    QTest::newRow("beyond ASCII") << "Grüße — 5 €" << "Grüße — 5 €";
}

void TestRdpXrdp::localTextIsPastedOnTheRemoteDisplay()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QGuiApplication::clipboard()->setText(local);
    QCOMPARE(remoteClipboardOnceItIs(remote), remote);
}

void TestRdpXrdp::textCopiedOnTheRemoteDisplayReachesTheLocalClipboard_data()
{
    QTest::addColumn<QByteArray>("remote");
    QTest::addColumn<QString>("local");
    QTest::newRow("one line") << QByteArray("copied over there") << "copied over there";
    QTest::newRow("LF lines") << QByteArray("x\ny") << "x\ny";
    QTest::newRow("CR LF lines") << QByteArray("line one\r\nline two\r\n") << "line one\nline two\n";
    QTest::newRow("beyond ASCII") << QString("naïve → ☺").toUtf8() << "naïve → ☺";
}

void TestRdpXrdp::textCopiedOnTheRemoteDisplayReachesTheLocalClipboard()
{
    QFETCH(QByteArray, remote);
    QFETCH(QString, local);
    QSignalSpy changes(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    // xclip serves the selection in the foreground until another client takes it.
    QProcess *owner = server.launch(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-i"),
                                                               QStringLiteral("-selection"), QStringLiteral("clipboard")});
    owner->write(remote);
    owner->closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), local, 10000);
    // Offering the text back would make the server take the selection from xclip, which ends it.
    QTest::qWait(500);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(owner->state(), QProcess::Running);
}

void TestRdpXrdp::localTextReachesTheServerOnlyWhileTheDesktopTabIsInFront()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString shared = QStringLiteral("for the desktop");
    clipboard->setText(shared);
    QCOMPARE(remoteClipboardOnceItIs(shared), shared);

    // Round trips above take well under a second, so the server would have the text by now.
    tabs.setCurrentIndex(1);
    const QString behindTheTab = QStringLiteral("copied while another tab was in front");
    clipboard->setText(behindTheTab);
    QTest::qWait(1000);
    QCOMPARE(remoteClipboard(), shared);
    tabs.setCurrentIndex(0);
    QCOMPARE(remoteClipboardOnceItIs(behindTheTab), behindTheTab);

    QWidget otherWindow;
    otherWindow.show();
    otherWindow.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&otherWindow));
    const QString inAnotherWindow = QStringLiteral("a password copied in another window");
    clipboard->setText(inAnotherWindow);
    QTest::qWait(1000);
    QCOMPARE(remoteClipboard(), behindTheTab);
    tabs.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&tabs));
    QCOMPARE(remoteClipboardOnceItIs(inAnotherWindow), inAnotherWindow);
}

bool TestRdpXrdp::resizeScreen(QSize size)
{
    screen->setFixedSize(size);
    return QTest::qWaitFor([&] { return view->wanted() == size; }, 2000);
}

void TestRdpXrdp::fitToTabResizesTheRemoteScreenToAnEvenWidth_data()
{
    QTest::addColumn<QSize>("tab");
    QTest::addColumn<QSize>("remote");
    // xrdp also evens an odd width itself; what the client sends is shown by the recorder tests.
    QTest::newRow("odd width") << QSize(1001, 700) << QSize(1000, 700);
    QTest::newRow("even width, odd height") << QSize(640, 481) << QSize(640, 481);
    QTest::newRow("below the smallest") << QSize(150, 100) << QSize(200, 200);
}

void TestRdpXrdp::fitToTabResizesTheRemoteScreenToAnEvenWidth()
{
    QFETCH(QSize, tab);
    QFETCH(QSize, remote);
    QVERIFY(resizeScreen(tab));
    QCOMPARE(remoteAnswer([this] { return server.screenSize(); }, remote), remote);
    // The client follows with a frame of the new size.
    QTRY_COMPARE_WITH_TIMEOUT(view->frameCopy().size(), remote, 10000);
}

void TestRdpXrdp::aBurstOfResizesAsksTheServerOnce()
{
    QVERIFY(resizeScreen(QSize(900, 650)));
    QCOMPARE(remoteAnswer([this] { return server.screenSize(); }, QSize(900, 650)), QSize(900, 650));
    const int before = server.layoutRequests();
    for (int width = 700; width <= 760; width += 20) {
        QVERIFY(resizeScreen(QSize(width, 500)));
        QTest::qWait(50);
    }
    QCOMPARE(remoteAnswer([this] { return server.screenSize(); }, QSize(760, 500)), QSize(760, 500));
    QVERIFY(runPastTimersDueWithin(500));  // past the burst's timer: no second request
    QCOMPARE(server.layoutRequests(), before + 1);
}

// xrdp lets a connection with a wrong password come up and then logs it off; the tab's
// reconnect policy must not retry the stored password against it.
void TestRdpXrdp::aPasswordRefusedAfterConnectingIsNotRetried()
{
    RdpView wrongView;
    wrongView.resize(640, 480);
    RdpTransport wrong(&wrongView);
    QStringList ended;
    wrong.onFinished = [&ended](int, const QString &reason) { ended << reason; };
    wrong.password = server.password + QStringLiteral("-not");
    wrong.start(QJsonObject{{"protocol", "RDP"}, {"host", "127.0.0.1"}, {"port", server.port},
                            {"username", server.user}},
                profile.path(), 80, 24);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
    QVERIFY2(sessionPermanentFailure(ended.first()), qPrintable(ended.first()));
    QVERIFY(!wrong.running);
}

void TestRdpXrdp::keysSentWhileDisconnectedReachTheDesktopAfterTheReconnect()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xterm or xdotool is missing");
    QTemporaryDir folder;
    const QString typed = folder.filePath(QStringLiteral("typed.txt"));
    server.launch("xterm", {"-geometry", "40x5+10+10", "-e", "sh", "-c", "head -n 1 > '" + typed + "'"});
    QByteArray found;
    QTRY_VERIFY_WITH_TIMEOUT(server.run("xdotool", {"search", "--onlyvisible", "--class", "xterm"}, &found), 10000);
    QVERIFY2(server.run("xdotool", {"search", "--onlyvisible", "--class", "xterm", "windowfocus", "--sync"}, &found),
             qPrintable(server.lastError()));

    // As the tab disconnects: the transport stops, the view stays and takes the keys.
    transport->stop();
    for (const quint32 scancode : {0x23u, 0x12u, 0x26u, 0x26u, 0x18u, 0x1Cu}) {  // "hello" and Return
        view->sendKey(scancode, true);
        view->sendKey(scancode, false);
    }
    connectTransport();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(typed).size() > 0, 30000);
    QFile file(typed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("hello\n"));
}

QTEST_MAIN(TestRdpXrdp)
#include "tst_rdp_xrdp.moc"
