/*
 * Tests the RDP client from its key and size functions up to whole sessions against a real shadow
 * server. One server and one profile that trusts it are shared; a connection test makes its own
 * view and transport, and a Tab records what the transport reports. connectView() expects success
 * and waits for a picture, while connectAs() accepts either outcome, for tests of questions and
 * refusals. What arrives remotely is checked with programs on the server's display, and what
 * remains locally by counting client threads. Without the server's programs the connection tests
 * are skipped.
 */
#include "rdp/rdp_client.h"
#include "rdp/rdp_transport.h"
#include "rdp/rdp_view.h"
#include "modal_driver.h"
#include "shadow_server.h"

#include <QApplication>
#include <QDirIterator>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Alpha is masked off, so an opaque 0xff3366cc equals rootColour. A null image gives 0, which
// differs from rootColour, so a repeated comparison simply goes on waiting for the first frame.
QRgb centre(const QImage &image)
{
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2) & 0xffffff;
}

// What a session tab sees of one transport.
struct Tab {
    QStringList statuses;
    // A list and not a flag, so a transport that reported its end twice would fail the comparisons
    // with a single entry.
    QStringList endings;
    int code = 0;

    // Must come before start(), which can report an ending before it returns. The callbacks hold
    // the address of this Tab, so they write to this object and not to a later copy.
    void attach(RdpTransport &transport)
    {
        transport.onStatus = [this](const QString &text) { statuses << text; };
        transport.onFinished = [this](int finishedCode, const QString &reason) {
            code = finishedCode;
            endings << reason;
        };
    }
};

}  // namespace

// Qt Test runs these slots in the order of their declaration, and some depend on it. The test that
// renews the certificate also renews the trust line that later tests rely on, and the one that
// kills the server stands last because it does not start it again.
class TestRdp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void aHostThatStartsWithADashEndsAtOnceWithoutAThread_data();
    void aHostThatStartsWithADashEndsAtOnceWithoutAThread();
    void x11KeyCodesMapToRdpScancodes_data();
    void x11KeyCodesMapToRdpScancodes();
    void theDesktopSizeComesFromTheSession_data();
    void theDesktopSizeComesFromTheSession();
    void beforeTheFirstFrameTheScreenIsBlackAndTheFrameNull();

    void theViewShowsTheRemoteColourInItsCentre();
    void aFirstConnectionAsksAndYesRemembersTheCertificateForTheNextOne();
    void answeringNoRefusesTheConnectionAndRemembersNothing();
    void closingTheTabWhileTheQuestionIsOpenIgnoresTheAnswer();
    void aWrongPasswordIsNotAccepted();
    void withoutAPasswordTheLoginQuestionIsAsked_data();
    void withoutAPasswordTheLoginQuestionIsAsked();
    void cancellingTheLoginQuestionEndsTheAttempt();
    void aRenewedCertificateIsRefusedAndTheTrustFileKept();
    void aMouseMoveInAHalfSizedViewReachesTheDoubledRemotePixel();
    void keysTypedIntoTheViewReachAnXterm_data();
    void keysTypedIntoTheViewReachAnXterm();
    void keysTypedWhileDisconnectedArriveAfterTheReconnect();
    void aLockedViewShowsTheLockAndNotTheDesktop();
    void finishingJoinsEveryClientThread();
    void twentyQuickConnectStopCyclesLeaveOneClientThread();
    void killingTheServerEndsTheTransportWithTheLostReason();

private:
    QJsonObject session(const QString &rdpSize = QStringLiteral("Fit to tab")) const;
    void connectView(RdpTransport &transport, Tab &tab, const QString &rdpSize = QStringLiteral("Fit to tab"));
    bool showView(QSize size);
    void connectAs(RdpTransport &transport, Tab &tab, const QString &profileDir, const QString &password);
    static QByteArray fileBytes(const QString &path);
    QString startXtermReadingALine();
    void typeInto(const QString &keys);
    bool pointerAt(int x, int y);

    ShadowServer server;
    QTemporaryDir profile;
    // A member and not a local, so that it outlives the transports a test creates on it; cleanup()
    // destroys it afterwards.
    std::unique_ptr<RdpView> view;
    // Set as the last step of initTestCase(), so true means that the server runs and the shared
    // profile trusts it.
    bool serverUp = false;
};

void TestRdp::initTestCase()
{
    QVERIFY(profile.isValid());
    // A missing program is no failure: returning with serverUp still false lets the tests that
    // need no server run.
    if (const QString missing = ShadowServer::missingProgram(); !missing.isEmpty()) {
        qWarning("%s is not installed: the tests against a real RDP server are skipped", qPrintable(missing));
        return;
    }
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    // Without this line in the profile every connection would first open the certificate question,
    // and most tests have nothing to answer it.
    QVERIFY(server.trustIn(profile.path()));
    serverUp = true;
}

void TestRdp::cleanupTestCase()
{
    view.reset();
    server.stop();
    // Client threads may still be ending when their transports are gone, hence the wait. One that
    // stays behind fails the run here.
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 5000);
}

void TestRdp::cleanup()
{
    // Runs after the test function has returned, so its local transports, which point to this
    // view, are already destroyed.
    view.reset();
    server.stopChildren();
}

// Carries no password: that goes separately into transport.password, and leaving it empty is what
// brings up the login question.
QJsonObject TestRdp::session(const QString &rdpSize) const
{
    return QJsonObject{{"protocol", "RDP"},
                       {"host", "127.0.0.1"},
                       {"port", server.port},
                       {"username", QLatin1String(ShadowServer::user)},
                       {"rdpSize", rdpSize}};
}

bool TestRdp::showView(QSize size)
{
    view = std::make_unique<RdpView>();
    view->resize(size);
    view->show();
    return QTest::qWaitForWindowExposed(view.get());
}

// Connects with the right password and returns once there is a picture to look at. It needs an
// existing view and uses the shared profile, so no certificate question comes up.
void TestRdp::connectView(RdpTransport &transport, Tab &tab, const QString &rdpSize)
{
    tab.attach(transport);
    transport.password = QLatin1String(ShadowServer::password);
    transport.start(session(rdpSize), profile.path(), 80, 24);
    QVERIFY(transport.running);
    // Waits for either outcome, so a failed attempt shows at once with its reason instead of after
    // 20 seconds.
    QTRY_VERIFY2_WITH_TIMEOUT(transport.ready || !tab.endings.isEmpty(), qPrintable(tab.statuses.join('|')), 20000);
    QVERIFY2(tab.endings.isEmpty(), qPrintable(tab.endings.join('|') + " / " + tab.statuses.join('|')));
    QCOMPARE(tab.statuses.last(), QStringLiteral("Connected — Remote Desktop 127.0.0.1"));
    // A transport can be ready before its first frame has arrived. Callers read the frame straight
    // after this, so it is waited for separately.
    QTRY_VERIFY_WITH_TIMEOUT(!view->frameCopy().isNull(), 10000);
}

void TestRdp::aHostThatStartsWithADashEndsAtOnceWithoutAThread_data()
{
    // The four hosts must all get the same refusal: spaces in front must not hide a dash, and a
    // host of blanks is treated like an empty one.
    QTest::addColumn<QString>("host");
    QTest::newRow("option") << "-oProxyCommand=x";
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "   ";
    QTest::newRow("dash after spaces") << "  -x";
}

void TestRdp::aHostThatStartsWithADashEndsAtOnceWithoutAThread()
{
    QFETCH(QString, host);
    view = std::make_unique<RdpView>();
    // The count is compared with its own earlier value, so the test does not assume that it starts
    // at zero.
    const int before = rdpClientThreads();
    RdpTransport transport(view.get());
    Tab tab;
    tab.attach(transport);
    transport.start(QJsonObject{{"host", host}}, profile.path(), 80, 24);
    // No event loop runs between start() and this line, so the refusal must have been reported
    // from within start() itself.
    QCOMPARE(tab.endings, QStringList{QStringLiteral("Enter a hostname that does not start with a dash.")});
    QCOMPARE(tab.code, -1);
    QVERIFY(!transport.running);
    QCOMPARE(rdpClientThreads(), before);
}

void TestRdp::x11KeyCodesMapToRdpScancodes_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<quint32>("scancode");
    // In the plain range the scan code is the key code minus 8: 9 gives 1, 38 gives 30 (0x1E) and
    // 96 gives 88 (0x58).
    QTest::newRow("Escape, first of the plain range") << 9u << 0x01u;
    QTest::newRow("a") << 38u << 0x1Eu;
    QTest::newRow("F12, last of the plain range") << 96u << 0x58u;
    // The 0x100 bit marks an extended key. Keypad Enter shares 0x1C with the main Return key, and
    // only this bit tells them apart.
    QTest::newRow("keypad Enter") << 104u << 0x11Cu;
    QTest::newRow("right Alt") << 108u << 0x138u;
    QTest::newRow("End") << 115u << 0x14Fu;
    QTest::newRow("Delete") << 119u << 0x153u;
    // Beyond the plain range the subtraction no longer holds: 125 - 8 would be 117, but the
    // expected code is 0x59, which is 89.
    QTest::newRow("keypad equals") << 125u << 0x59u;
    QTest::newRow("Pause") << 127u << 0x45u;
    QTest::newRow("left Windows") << 133u << 0x15Bu;
    QTest::newRow("Menu") << 135u << 0x15Du;
    // Zero stands for a key without a scan code. 8 and 97 lie directly outside the plain range of
    // 9 to 96, so a range check that is off by one fails here.
    QTest::newRow("below the range") << 8u << 0u;
    QTest::newRow("gap after F12") << 97u << 0u;
    QTest::newRow("unmapped 109") << 109u << 0u;
    QTest::newRow("media key") << 172u << 0u;
}

void TestRdp::x11KeyCodesMapToRdpScancodes()
{
    QFETCH(quint32, code);
    QFETCH(quint32, scancode);
    QCOMPARE(rdpScancode(code), scancode);
}

void TestRdp::theDesktopSizeComesFromTheSession_data()
{
    QTest::addColumn<QString>("rdpSize");
    // The size the tab offers. It counts only for "Fit to tab": the fixed row yields 1920x1080
    // although the tab has 500x500.
    QTest::addColumn<QSize>("fit");
    QTest::addColumn<QSize>("size");
    QTest::newRow("fixed") << "1920x1080" << QSize(500, 500) << QSize(1920, 1080);
    // An unusable size is neither raised to a minimum nor replaced by the tab's size: 100x100,
    // "abc" and a lone 1920 all give 1024x768.
    QTest::newRow("too small") << "100x100" << QSize(500, 500) << QSize(1024, 768);
    QTest::newRow("not a size") << "abc" << QSize(500, 500) << QSize(1024, 768);
    QTest::newRow("one number") << "1920" << QSize(500, 500) << QSize(1024, 768);
    // The odd width has to come through unchanged, without rounding to an even number.
    QTest::newRow("fit to tab") << "Fit to tab" << QSize(1001, 700) << QSize(1001, 700);
    // The same fallback applies when the tab itself is too small to be a desktop.
    QTest::newRow("tiny tab") << "Fit to tab" << QSize(150, 100) << QSize(1024, 768);
}

void TestRdp::theDesktopSizeComesFromTheSession()
{
    QFETCH(QString, rdpSize);
    QFETCH(QSize, fit);
    QFETCH(QSize, size);
    QCOMPARE(rdpDesktopSize(rdpSize, fit), size);
}

void TestRdp::beforeTheFirstFrameTheScreenIsBlackAndTheFrameNull()
{
    QVERIFY(showView(QSize(320, 240)));
    QVERIFY(view->frameCopy().isNull());
    QVERIFY(view->placed().isEmpty());
    // The desktop is painted by a child widget, which also takes the mouse and key events. The
    // tests find it by this object name, so renaming it breaks them.
    auto *screen = view->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    QVERIFY(screen);
    const QImage shown = screen->grab().toImage();
    QCOMPARE(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(0, 0, 0));
}

void TestRdp::theViewShowsTheRemoteColourInItsCentre()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    QVERIFY(showView(QSize(640, 520)));
    RdpTransport transport(view.get());
    Tab tab;
    connectView(transport, tab);
    auto *screen = view->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    // The shadow server keeps its own screen size and resizes the client's desktop to it.
    QTRY_COMPARE_WITH_TIMEOUT(view->frameCopy().size(), QSize(ShadowServer::width, ShadowServer::height), 5000);
    // First the received frame, then what the widget paints from it. If only the second comparison
    // fails, the fault lies in the painting and not in the connection.
    QTRY_COMPARE_WITH_TIMEOUT(centre(view->frameCopy()), ShadowServer::rootColour, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(centre(screen->grab().toImage()), ShadowServer::rootColour, 5000);
}

// A file that is missing or unreadable gives the same empty result as an empty one, so tests that
// expect no file ask QFile::exists() instead.
QByteArray TestRdp::fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns when the session is ready or has ended and leaves the verdict to the caller. The wait
// keeps the event loop running, which the certificate and login questions need.
void TestRdp::connectAs(RdpTransport &transport, Tab &tab, const QString &profileDir, const QString &password)
{
    tab.attach(transport);
    transport.password = password;
    transport.start(session(), profileDir, 80, 24);
    QTRY_VERIFY2_WITH_TIMEOUT(transport.ready || !tab.endings.isEmpty(), qPrintable(tab.statuses.join('|')), 20000);
}

void TestRdp::aFirstConnectionAsksAndYesRemembersTheCertificateForTheNextOne()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    // A fresh profile has no trust file, which makes the server unknown; the shared profile would
    // suppress the question.
    QTemporaryDir stranger;
    const QString trust = stranger.filePath(QStringLiteral("known_rdp_certificates"));
    view = std::make_unique<RdpView>();
    {
        // The driver has to exist before connectAs(), since the question opens during its wait.
        // The inner scope destroys this driver and the transport, so the second connection can
        // rely only on what was written to the file.
        ModalDriver driver({ModalDriver::press(QMessageBox::Yes)});
        RdpTransport transport(view.get());
        Tab tab;
        connectAs(transport, tab, stranger.path(), QLatin1String(ShadowServer::password));
        QVERIFY2(transport.ready, qPrintable(tab.endings.join('|')));
        QCOMPARE(driver.shown.size(), 1);
        QCOMPARE(driver.shown.first().title, QStringLiteral("Remote Desktop certificate"));
        // Name, subject and issuer are the server's own texts as FreeRDP reads them.
        const QRegularExpression question(
            QStringLiteral("^The certificate of 127\\.0\\.0\\.1 \\(port %1\\) is not known yet\\.\n\nName: .+\n"
                           "Subject: .+\nIssuer: .+\nFingerprint: %2\n\nCheck the fingerprint with the server's "
                           "administrator\\. Accept and remember this certificate\\?$")
                .arg(server.port)
                .arg(server.fingerprint()));
        QVERIFY2(question.match(driver.shown.first().text).hasMatch(), qPrintable(driver.shown.first().text));
    }
    // The whole file is compared, so the client must write exactly one line, in the same form that
    // rdpPeerTrust() uses for the other tests.
    QCOMPARE(fileBytes(trust), QStringLiteral("127.0.0.1:%1 %2\n").arg(server.port).arg(server.fingerprint()).toUtf8());
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(trust).constData(), &status), 0);
    // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600, which lets
    // only the owner read and write the file.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));

    // Every dialog the driver meets is recorded, so the second connection must show none.
    ModalDriver driver;
    RdpTransport again(view.get());
    Tab tab;
    connectAs(again, tab, stranger.path(), QLatin1String(ShadowServer::password));
    QVERIFY2(again.ready, qPrintable(tab.endings.join('|')));
    QVERIFY2(driver.shown.isEmpty(), qPrintable(driver.seen().join('|')));
    // A connection that finds its certificate known must not add the line again.
    QCOMPARE(fileBytes(trust).count('\n'), 1);
}

void TestRdp::answeringNoRefusesTheConnectionAndRemembersNothing()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    QTemporaryDir stranger;
    view = std::make_unique<RdpView>();
    ModalDriver driver({ModalDriver::press(QMessageBox::No)});
    RdpTransport transport(view.get());
    Tab tab;
    connectAs(transport, tab, stranger.path(), QLatin1String(ShadowServer::password));
    QCOMPARE(tab.endings, QStringList{QStringLiteral("Could not connect: the server's certificate was refused.")});
    QCOMPARE(driver.shown.size(), 1);
    QVERIFY(!transport.ready);
    // The refusal must not even leave an empty file behind.
    QVERIFY(!QFile::exists(stranger.filePath(QStringLiteral("known_rdp_certificates"))));
}

void TestRdp::closingTheTabWhileTheQuestionIsOpenIgnoresTheAnswer()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    QTemporaryDir stranger;
    view = std::make_unique<RdpView>();
    // Held by a pointer so that the driver's handler can destroy it while the question is still
    // open.
    auto transport = std::make_unique<RdpTransport>(view.get());
    Tab tab;
    ModalDriver driver({ModalDriver::on<QMessageBox>([&transport](QMessageBox &box) {
        // The order is the point of the test: the transport goes first, so the Yes that follows is
        // an answer nobody is waiting for any more.
        transport.reset();
        box.button(QMessageBox::Yes)->click();
    })});
    tab.attach(*transport);
    transport->password = QLatin1String(ShadowServer::password);
    transport->start(session(), stranger.path(), 80, 24);
    // The pointer becomes null only inside the handler, so this also proves that the question did
    // open.
    QTRY_VERIFY_WITH_TIMEOUT(!transport, 20000);
    // The client thread had asked the question and must end too, although its transport no longer
    // exists.
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 10000);
    QCOMPARE(driver.shown.size(), 1);
    // A closed tab gets no ending reported, and the Yes must not have stored the certificate
    // either.
    QVERIFY2(tab.endings.isEmpty(), qPrintable(tab.endings.join('|')));
    QVERIFY(!QFile::exists(stranger.filePath(QStringLiteral("known_rdp_certificates"))));
}

void TestRdp::aRenewedCertificateIsRefusedAndTheTrustFileKept()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    const QString trust = profile.filePath(QStringLiteral("known_rdp_certificates"));
    // Read before the renewal, which deletes the file it is computed from.
    const QString saved = server.fingerprint();
    QVERIFY2(server.renewCertificate(), qPrintable(server.lastError()));
    const QString renewed = server.fingerprint();
    // If the server came back with its old certificate, the checks below would prove nothing.
    QVERIFY(renewed != saved);
    const QByteArray before = fileBytes(trust);

    view = std::make_unique<RdpView>();
    ModalDriver driver({ModalDriver::press(QMessageBox::Ok)});
    RdpTransport transport(view.get());
    Tab tab;
    connectAs(transport, tab, profile.path(), QLatin1String(ShadowServer::password));
    QVERIFY(!transport.ready);
    QVERIFY2(tab.statuses.contains(QStringLiteral("Certificate refused: it changed")), qPrintable(tab.statuses.join('|')));
    QCOMPARE(tab.endings, QStringList{QStringLiteral("Could not connect: the server's certificate was refused.")});
    // The message box may appear after the ending has been reported, so it gets a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(driver.shown.size(), 1, 5000);
    QCOMPARE(driver.shown.first().title, QStringLiteral("Remote Desktop certificate changed"));
    QVERIFY2(driver.shown.first().text.contains(QStringLiteral("\nSaved: ") + saved + QStringLiteral("\nNow:   ") + renewed),
             qPrintable(driver.shown.first().text));
    // Ok only closes the message. The file must still hold the old fingerprint, so the next
    // attempt would be refused as well.
    QCOMPARE(fileBytes(trust), before);
    QVERIFY(server.trustIn(profile.path()));  // the later tests connect to the renewed server
}

void TestRdp::aWrongPasswordIsNotAccepted()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    view = std::make_unique<RdpView>();
    RdpTransport transport(view.get());
    Tab tab;
    tab.attach(transport);
    transport.password = QStringLiteral("not-the-password");
    // The shared profile trusts the server, so no certificate question gets in the way and the
    // login is what decides the outcome.
    transport.start(session(), profile.path(), 80, 24);
    QTRY_VERIFY_WITH_TIMEOUT(!tab.endings.isEmpty(), 20000);
    QCOMPARE(tab.endings, QStringList{QStringLiteral("The user name or password was not accepted.")});
    QCOMPARE(tab.code, -1);
    QVERIFY(!transport.running);
}

void TestRdp::withoutAPasswordTheLoginQuestionIsAsked_data()
{
    QTest::addColumn<QString>("typedUser");
    // An empty value means that the name already in the field is left alone.
    QTest::newRow("the user name as filled in") << QString();
    // The server knows only "tester", so the login must also succeed with a domain typed in front
    // of the name.
    QTest::newRow("a domain written before the user name") << QStringLiteral("CORP\\tester");
}

void TestRdp::withoutAPasswordTheLoginQuestionIsAsked()
{
    QFETCH(QString, typedUser);
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    view = std::make_unique<RdpView>();
    // Filled while the dialog is open and compared after the connection, because the dialog and
    // its fields are gone by then.
    QString label, shownUser, shownDomain, placeholder;
    bool hidden = false, passwordFocused = false;
    ModalDriver driver({ModalDriver::fill<QDialog>([&](QDialog &dialog) {
        auto *user = dialog.findChild<QLineEdit *>(QStringLiteral("rdpUser"));
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("rdpPassword"));
        auto *domain = dialog.findChild<QLineEdit *>(QStringLiteral("rdpDomain"));
        if (!user || !password || !domain)
            return false;
        label = dialog.findChild<QLabel *>()->text();
        shownUser = user->text();
        shownDomain = domain->text();
        placeholder = domain->placeholderText();
        hidden = password->echoMode() == QLineEdit::Password;
        // The user name is already filled in, so the cursor should wait in the one field that
        // still needs typing.
        passwordFocused = dialog.focusWidget() == password;
        if (!typedUser.isEmpty())
            user->setText(typedUser);
        password->setText(QLatin1String(ShadowServer::password));
        return true;
    })});
    RdpTransport transport(view.get());
    Tab tab;
    // The empty password is what makes the transport ask.
    connectAs(transport, tab, profile.path(), QString());
    QVERIFY2(transport.ready, qPrintable(tab.endings.join('|')));
    QCOMPARE(driver.seen(), QStringList{QStringLiteral("Remote Desktop login")});
    QCOMPARE(label, QStringLiteral("Log in to 127.0.0.1"));
    QCOMPARE(shownUser, QLatin1String(ShadowServer::user));
    QCOMPARE(shownDomain, QString());
    QCOMPARE(placeholder, QStringLiteral("blank if none"));
    QVERIFY(hidden);
    QVERIFY(passwordFocused);
}

void TestRdp::cancellingTheLoginQuestionEndsTheAttempt()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    view = std::make_unique<RdpView>();
    ModalDriver driver({ModalDriver::cancel()});
    RdpTransport transport(view.get());
    Tab tab;
    connectAs(transport, tab, profile.path(), QString());
    QVERIFY(!transport.ready);
    QCOMPARE(driver.seen(), QStringList{QStringLiteral("Remote Desktop login")});
    QCOMPARE(tab.endings.size(), 1);
    // Only the start of the message is fixed here; what follows the colon may vary.
    QVERIFY2(tab.endings.first().startsWith(QStringLiteral("Could not connect: ")), qPrintable(tab.endings.first()));
}

void TestRdp::aMouseMoveInAHalfSizedViewReachesTheDoubledRemotePixel()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is missing");
    view = std::make_unique<RdpView>();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    auto *screen = view->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    // Half of 800x600 is 400x300, so one pixel of the widget covers exactly two remote pixels in
    // each direction.
    screen->setFixedSize(ShadowServer::width / 2, ShadowServer::height / 2);
    RdpTransport transport(view.get());
    Tab tab;
    connectView(transport, tab, QStringLiteral("800x600"));
    QCOMPARE(view->frameCopy().size(), QSize(800, 600));
    // The picture fills the widget from its corner. With a margin around it, the expected
    // positions below would have to include an offset.
    QCOMPARE(view->placed(), QRect(0, 0, ShadowServer::width / 2, ShadowServer::height / 2));

    // The event is built by hand and sent straight to the widget, so the test does not depend on
    // where the real pointer is.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 50), screen->mapToGlobal(QPointF(100, 50)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(screen, &move);
    QByteArray where;
    // (100, 50) doubled is (200, 100). The blank at the end closes the number, so y:1000 would not
    // pass for y:100. The query is repeated because the move takes time to reach the server.
    QTRY_VERIFY_WITH_TIMEOUT(server.run("xdotool", {"getmouselocation"}, &where) && where.startsWith("x:200 y:100 "),
                             5000);
    // This call takes remote pixels, so (10, 20) arrives as it is and is not doubled.
    view->sendMouse(10, 20, 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.run("xdotool", {"getmouselocation"}, &where) && where.startsWith("x:10 y:20 "),
                             5000);
}

void TestRdp::keysTypedIntoTheViewReachAnXterm_data()
{
    // X11 key codes as the xcb platform reports them; "+" press, "-" release, "*" both,
    // "E" End pressed and released with Ctrl+Alt held.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QByteArray>("line");
    // On a US layout the codes are h, e, l, l, o and Return. The double l shows that a repeated
    // key is not swallowed.
    QTest::newRow("text, in order") << "*43 *26 *46 *46 *32 *36" << QByteArray("hello\n");
    // 37 is left Ctrl and 64 left Alt. An xterm reports Delete as 3 and the modifiers as 1 + 2 for
    // Alt + 4 for Ctrl = 7, so the line shows that End arrived as Delete with both keys held.
    QTest::newRow("ctrl alt end is delete") << "+37 +64 E -64 -37 *36" << QByteArray("\x1b[3;7~\n");
}

// An xterm at the top left of the shadowed display that writes the first line typed
// into it to the returned file; empty (and the test skipped) without xterm or xdotool.
QString TestRdp::startXtermReadingALine()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QString();
    const QString typed = server.path(QStringLiteral("typed.txt"));
    // Each data row uses the same path, so the line of the row before must not be taken for a new
    // one.
    QFile::remove(typed);
    // The shell creates the file as soon as it starts, still empty, and head fills it when Return
    // arrives. That is why callers wait for a size above zero and not just for the file. The
    // window sits in the corner, where the tests put the pointer.
    server.launch("xterm", {"-geometry", "40x5+0+0", "-e", "sh", "-c", "head -n 1 > '" + typed + "'"});
    QByteArray found;
    // xdotool exits with an error while no window matches, so a false from run() means "not yet"
    // here.
    if (!QTest::qWaitFor([&] { return server.run("xdotool", {"search", "--onlyvisible", "--class", "xterm"}, &found); },
                         10000))
        return QString();
    return typed;
}

// X11 key codes as the xcb platform reports them; "+" press, "-" release, "*" both,
// "E" End pressed and released with Ctrl+Alt held.
void TestRdp::typeInto(const QString &keys)
{
    auto *screen = view->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    // The X11 key code travels as the event's native scan code. Apart from "E", the steps send 0
    // as the Qt key, so the client has to work from that code alone.
    const auto deliver = [screen](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 code) {
        QKeyEvent event(type, key, modifiers, code, 0, 0);
        QApplication::sendEvent(screen, &event);
    };
    for (const QString &step : keys.split(' ')) {
        // "+37" gives 37. For "E" nothing follows the letter, so this is 0 and goes unused, as
        // that case has its own code, 115.
        const quint32 code = step.mid(1).toUInt();
        switch (step.at(0).toLatin1()) {
        case '+': deliver(QEvent::KeyPress, 0, Qt::NoModifier, code); break;
        case '-': deliver(QEvent::KeyRelease, 0, Qt::NoModifier, code); break;
        case 'E':
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                deliver(type, Qt::Key_End, Qt::ControlModifier | Qt::AltModifier, 115);
            break;
        default:
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                deliver(type, 0, Qt::NoModifier, code);
        }
    }
}

// The shadowed display's pointer is at (x, y).
bool TestRdp::pointerAt(int x, int y)
{
    QByteArray location;
    // A failed xdotool call counts as "not there", so a caller that polls simply tries again.
    return server.run("xdotool", {"getmouselocation"}, &location)
        && location.startsWith("x:" + QByteArray::number(x) + " y:" + QByteArray::number(y) + ' ');
}

void TestRdp::keysTypedIntoTheViewReachAnXterm()
{
    QFETCH(QString, keys);
    QFETCH(QByteArray, line);
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    // The xterm must be on the display before any key is sent, so it starts ahead of the
    // connection.
    const QString typed = startXtermReadingALine();
    if (typed.isEmpty())
        QSKIP("xterm or xdotool is missing, or xterm did not show");

    QVERIFY(showView(QSize(900, 700)));
    RdpTransport transport(view.get());
    Tab tab;
    connectView(transport, tab);
    // Without a window manager the keyboard follows the pointer: put it over the xterm.
    view->sendMouse(30, 30, 1);
    typeInto(keys);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed) && QFileInfo(typed).size() > 0, 10000);
    // An exact comparison: a lost, doubled or swapped key changes the line.
    QCOMPARE(fileBytes(typed), line);
}

void TestRdp::keysTypedWhileDisconnectedArriveAfterTheReconnect()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    const QString typed = startXtermReadingALine();
    if (typed.isEmpty())
        QSKIP("xterm or xdotool is missing, or xterm did not show");
    QVERIFY(showView(QSize(900, 700)));
    // Kept by pointer because the test needs it stopped but still alive, and then destroyed at a
    // chosen moment.
    auto first = std::make_unique<RdpTransport>(view.get());
    Tab firstTab;
    connectView(*first, firstTab);
    view->sendMouse(31, 32, 0);
    // The pointer must have arrived over the xterm before the connection ends. It stays there in
    // between, so the keys of the second connection go to the same window.
    QTRY_VERIFY_WITH_TIMEOUT(pointerAt(31, 32), 10000);
    // As the tab disconnects: its transport is stopped and kept until the next connect.
    first->stop();
    // With no client thread left, nothing can carry the keys typed next to the server.
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 5000);

    // These keys can arrive only if they are kept on the client side and handed in order to the
    // next connection.
    typeInto(QStringLiteral("*43 *26 *46 *46 *32 *36"));  // "hello" and Return

    RdpTransport second(view.get());
    // The old transport goes while the new one is already attached to the same view. Its
    // destruction must neither drop the waiting keys nor cut the new transport off.
    first.reset();
    Tab secondTab;
    connectView(second, secondTab);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed) && QFileInfo(typed).size() > 0, 10000);
    QCOMPARE(fileBytes(typed), QByteArray("hello\n"));
}

void TestRdp::aLockedViewShowsTheLockAndNotTheDesktop()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    QVERIFY(showView(QSize(640, 520)));
    bool locked = false;
    // The view asks this function for its state, so changing the local variable is enough to lock
    // and unlock it.
    view->inputLocked = [&locked] { return locked; };
    RdpTransport transport(view.get());
    Tab tab;
    connectView(transport, tab);
    auto *screen = view->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    const auto shownCentre = [screen] { return screen->grab().toImage().pixel(screen->width() / 2, screen->height() / 2) & 0xffffff; };
    QTRY_COMPARE_WITH_TIMEOUT(shownCentre(), ShadowServer::rootColour, 10000);

    locked = true;
    screen->update();
    const QImage lockScreen = screen->grab().toImage();
    // The whole widget is searched, not only its centre, because a strip of the desktop left at an
    // edge would also give it away.
    int desktopPixels = 0;
    int textPixels = 0;
    for (int y = 0; y < lockScreen.height(); ++y) {
        for (int x = 0; x < lockScreen.width(); ++x) {
            const QRgb pixel = lockScreen.pixel(x, y) & 0xffffff;
            desktopPixels += pixel == ShadowServer::rootColour;
            // Whatever is not black counts, since the lock screen's background is black.
            textPixels += pixel != 0;
        }
    }
    QCOMPARE(desktopPixels, 0);
    QVERIFY(textPixels > 0);  // the lock's words
    // The desktop goes on behind the lock, and comes back with the unlock.
    QCOMPARE(centre(view->frameCopy()), ShadowServer::rootColour);
    locked = false;
    // No wait is needed: grab() paints the widget anew, and the frame has been current all along.
    QCOMPARE(shownCentre(), ShadowServer::rootColour);
}

void TestRdp::finishingJoinsEveryClientThread()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    QVERIFY(showView(QSize(640, 520)));
    RdpTransport transport(view.get());
    Tab tab;
    connectView(transport, tab);
    // Makes sure there is something to join; otherwise the zero below would mean little.
    QVERIFY(rdpClientThreads() > 0);
    QVERIFY(rdpClientsFinish(10000));
    // Joined, not only asked to end: nothing of the connection runs any more.
    QCOMPARE(rdpClientThreads(), 0);
    // Finishing the clients this way is not reported to the tab as the end of a session.
    QVERIFY(tab.endings.isEmpty());
}

void TestRdp::twentyQuickConnectStopCyclesLeaveOneClientThread()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    // The count below is taken as that of one connection, so threads left from earlier tests must
    // be gone first.
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 5000);
    QVERIFY(showView(QSize(640, 520)));
    // FreeRDP's own threads inherit the client thread's name: one connection's count
    // is the yardstick.
    int oneConnection = 0;
    {
        RdpTransport single(view.get());
        Tab tab;
        connectView(single, tab);
        oneConnection = rdpClientThreads();
        QVERIFY(oneConnection >= 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 5000);
    // As the tab does it: every connect makes a new transport and drops the old one.
    std::unique_ptr<RdpTransport> transport;
    Tab tab;
    for (int cycle = 0; cycle < 20; ++cycle) {
        // The new transport is built before the assignment destroys the old one, so for a moment
        // both are attached to the view.
        transport = std::make_unique<RdpTransport>(view.get());
        tab.attach(*transport);
        transport->password = QLatin1String(ShadowServer::password);
        transport->start(session(), profile.path(), 80, 24);
        // Pauses of 0, 20, 40, 60 and 80 ms in turn (cycle 7 waits 2 * 20 = 40) drop the
        // transports at different stages of connecting.
        QTest::qWait(cycle % 5 * 20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(transport->ready || !tab.endings.isEmpty(), 20000);
    // One Tab listens to all twenty transports, so this also shows that none of the dropped ones
    // reported an ending.
    QVERIFY2(tab.endings.isEmpty(), qPrintable(tab.endings.join('|')));
    // Only the last connection may remain; the threads of the dropped ones get up to 10 seconds to
    // end.
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), oneConnection, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(centre(view->frameCopy()), ShadowServer::rootColour, 10000);
    transport.reset();
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 5000);
    // Dropping a connected transport has to be as silent as dropping one that is still connecting.
    QVERIFY2(tab.endings.isEmpty(), qPrintable(tab.endings.join('|')));
}

void TestRdp::killingTheServerEndsTheTransportWithTheLostReason()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    view = std::make_unique<RdpView>();
    RdpTransport transport(view.get());
    Tab tab;
    connectView(transport, tab);
    // The process is killed outright and cannot end the session in an orderly way, so the client
    // learns of it only from the broken connection.
    server.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!tab.endings.isEmpty(), 10000);
    QCOMPARE(tab.code, -1);
    // The text after the colon is FreeRDP's (a failed transport layer).
    QVERIFY2(tab.endings.first().startsWith(QStringLiteral("Remote Desktop connection lost: ")),
             qPrintable(tab.endings.first()));
    // A lost connection must clear this flag without the tab calling stop(), and its threads must
    // end on their own too.
    QVERIFY(!transport.running);
    QVERIFY(transport.ready);  // the tab still knows it had been connected
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 5000);
}

QTEST_MAIN(TestRdp)
#include "tst_rdp.moc"
