// An "RDP" session tab: the remote desktop's view takes the terminal's place, and the
// connection's end reaches the tab's status line.
#include "modal_driver.h"
#include "shadow_server.h"

#include "app/config.h"
#include "rdp/rdp_session_hook.h"
#include "rdp/rdp_view.h"
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The share of the screen area's pixels that have the colour.
double shareOf(QWidget *screen, QRgb colour)
{
    // grab() paints the widget into a pixmap, so the share is of what the screen itself draws,
    // whatever other windows cover it.
    const QImage shown = screen->grab().toImage();
    qint64 matching = 0;
    for (int y = 0; y < shown.height(); ++y) {
        // The mask drops the alpha byte, so opaque black 0xff000000 matches the colour 0. The
        // colour itself is not masked: one passed with its alpha byte set would match no pixel.
        for (int x = 0; x < shown.width(); ++x)
            matching += (shown.pixel(x, y) & 0xffffff) == colour;
    }
    // An empty grab divides 0 by 1 and gives 0.0.
    return double(matching) / double(qMax(1, shown.width() * shown.height()));
}

}  // namespace

// The tests share one server and one profile that already trusts its certificate. Those that
// connect skip when the server is not up, install the session hook first and put makeRdpTransport
// back to null at their end, since that pointer is static and outlives the page.
class TestRdpTab : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void withoutTheRemoteDesktopSubsystemTheTabSaysSo();
    void theTabShowsTheViewAndTheServersRefusal();
    void aLockedTabShowsItsLockAndClosingTheTabEndsItsThread();
    void theTabsQuestionsAreItsOwnAndEndWithIt_data();
    void theTabsQuestionsAreItsOwnAndEndWithIt();

private:
    ShadowServer server;
    QTemporaryDir profile;
    // Stays false when a program is missing, which the connecting tests turn into a skip of their
    // own.
    bool serverUp = false;

    // Holds no password, so a connection has to ask for one. The port is read at each call, so the
    // object has to be built after the server has started to name the right one.
    QJsonObject session() const
    {
        return QJsonObject{{"name", "desk"}, {"protocol", "RDP"}, {"host", "127.0.0.1"}, {"port", server.port},
                           {"username", QLatin1String(ShadowServer::user)}};
    }
};

void TestRdpTab::initTestCase()
{
    // A plain return, not QSKIP: a skip here would skip the whole class, with it the test that
    // needs no server.
    if (const QString missing = ShadowServer::missingProgram(); !missing.isEmpty())
        return;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(server.trustIn(profile.path()));
    serverUp = true;
}

void TestRdpTab::cleanupTestCase()
{
    // Also reached when initTestCase() returned before start().
    server.stop();
}

void TestRdpTab::withoutTheRemoteDesktopSubsystemTheTabSaysSo()
{
    // Set here too, so that the outcome does not depend on which test ran before.
    SessionPage::makeRdpTransport = nullptr;
    Config config(profile.path());
    QVERIFY2(config.load(), qPrintable(config.error));
    SessionPage page(&config, config.effective(session()));
    page.connectSession();
    QCOMPARE(page.statusText, QStringLiteral("Remote desktop sessions are not available yet."));
    QVERIFY(!page.rdpView());
}

// No credential names a password, so the login question comes up; cancelling it ends
// the connection: enough to see the whole road from the tab to the server and back.
void TestRdpTab::theTabShowsTheViewAndTheServersRefusal()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    rdpInstallSessionHook();
    Config config(profile.path());
    QVERIFY2(config.load(), qPrintable(config.error));
    SessionPage page(&config, config.effective(session()));
    page.resize(800, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The driver has to exist before the connection starts, because the question comes up while
    // the waits below run the event loop.
    ModalDriver driver({ModalDriver::cancel()});
    page.connectSession();
    QVERIFY(page.rdpView());
    QVERIFY(page.rdpView()->isVisible());
    QVERIFY(!page.terminal->isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(page.statusText.startsWith(QStringLiteral("Could not connect: ")),
                              qPrintable(page.statusText), 20000);
    QVERIFY(!page.transport->running);
    // Exactly one question: the profile's trust file spares the certificate question, and a
    // cancelled login is not asked again.
    QCOMPARE(driver.seen(), QStringList{QStringLiteral("Remote Desktop login")});
    page.disconnectSession();
    SessionPage::makeRdpTransport = nullptr;
}

void TestRdpTab::aLockedTabShowsItsLockAndClosingTheTabEndsItsThread()
{
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    rdpInstallSessionHook();
    Config config(profile.path());
    QVERIFY2(config.load(), qPrintable(config.error));
    // On the heap, so that the test picks the moment the tab dies and can still count threads
    // afterwards.
    auto page = std::make_unique<SessionPage>(&config, config.effective(session()));
    page->resize(800, 600);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    // The password field is found by its object name; renaming it in the form would make
    // findChild() return null here.
    ModalDriver driver({ModalDriver::fill<QDialog>([](QDialog &login) {
        login.findChild<QLineEdit *>(QStringLiteral("rdpPassword"))->setText(QLatin1String(ShadowServer::password));
        return true;
    })});
    page->connectSession();
    auto *screen = page->rdpView()->findChild<QWidget *>(QStringLiteral("rdpScreen"));
    QVERIFY(screen);
    // The first frames arrive some time after the login, so this polls. Of a 100 by 100 screen
    // more than 5000 pixels must have the root colour, which leaves room for anything else drawn
    // on it.
    QTRY_VERIFY2_WITH_TIMEOUT(shareOf(screen, ShadowServer::rootColour) > 0.5, qPrintable(page->statusText), 20000);

    page->lock(QStringLiteral("desk-lock"));
    // Exactly zero: not one pixel of the desktop may show through, and the lock has to hold at the
    // very next paint, as nothing waits in between.
    QCOMPARE(shareOf(screen, ShadowServer::rootColour), 0.0);
    QVERIFY(shareOf(screen, 0) < 1.0);  // the lock's words are drawn
    QVERIFY(page->unlock(QStringLiteral("desk-lock")));
    // Checked without waiting for the server, so unlocking must bring the desktop back at once.
    QVERIFY(shareOf(screen, ShadowServer::rootColour) > 0.5);

    // Without a thread counted here, the zero awaited below would prove nothing.
    QVERIFY(rdpClientThreads() > 0);
    page.reset();
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 10000);
    SessionPage::makeRdpTransport = nullptr;
}

namespace {

// A window of its own, so QWidget::isAncestorOf() does not see it.
bool childOf(const QObject *owner, const QObject *dialog)
{
    // Starts at the dialog's parent, so an object is not its own child, and a null dialog gives
    // false. QObject parents are followed across window borders.
    for (const QObject *up = dialog ? dialog->parent() : nullptr; up; up = up->parent()) {
        if (up == owner)
            return true;
    }
    return false;
}

// A file that is missing and one that is empty both read as no bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestRdpTab::theTabsQuestionsAreItsOwnAndEndWithIt_data()
{
    QTest::addColumn<bool>("known");      // the certificate is trusted, so the first question is the login form
    QTest::addColumn<QString>("ending");  // "close" the tab, "disconnect" it, or "yes" to every question
    QTest::newRow("certificate, tab closed") << false << "close";
    QTest::newRow("login form, tab closed") << true << "close";
    QTest::newRow("certificate, tab disconnected") << false << "disconnect";
    QTest::newRow("login form, tab disconnected") << true << "disconnect";
    // Only an untrusted certificate brings both questions, so the "yes" ending has no row with a
    // known one.
    QTest::newRow("certificate Yes, then the login") << false << "yes";
}

// The certificate question and the login form are window-modal over their own tab, and
// the connection's thread waits for them without holding the window. A tab closed or
// disconnected under one takes it away: the thread ends, nothing is stored.
void TestRdpTab::theTabsQuestionsAreItsOwnAndEndWithIt()
{
    QFETCH(bool, known);
    QFETCH(QString, ending);
    if (!serverUp)
        QSKIP("freerdp-shadow-cli3, winpr-hash3, Xvfb or xsetroot is missing");
    rdpInstallSessionHook();
    // A new directory for each row: the shared profile would hide the certificate question, and a
    // Yes stored by one row would spare it in the next.
    QTemporaryDir stranger;
    const QString trust = stranger.filePath(QStringLiteral("known_rdp_certificates"));
    if (known)
        QVERIFY(server.trustIn(stranger.path()));
    // Taken after the trust is set up and before connecting: the server's entry in the known rows,
    // nothing in the others.
    const QByteArray trusted = fileBytes(trust);
    Config config(stranger.path());
    QVERIFY2(config.load(), qPrintable(config.error));
    auto page = std::make_unique<SessionPage>(&config, config.effective(session()));
    page->resize(800, 600);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));

    QStringList owned;  // each question's title, if it is a window-modal child of the tab
    // Holds the page by reference and reads it at each call. A dialog with another parent or
    // modality leaves its title out, and the comparison of titles then fails.
    const auto look = [&owned, &page](QDialog &dialog) {
        if (childOf(page.get(), &dialog) && dialog.windowModality() == Qt::WindowModal)
            owned << dialog.windowTitle();
    };
    // Turns null when the dialog is destroyed, which is how the test sees it go.
    QPointer<QDialog> asked;
    QList<ModalDriver::Step> steps;
    QList<ModalDriver::Step> leave;
    if (ending == QLatin1String("yes")) {
        steps << ModalDriver::on<QMessageBox>([look](QMessageBox &box) {
            look(box);
            box.button(QMessageBox::Yes)->click();
        }) << ModalDriver::fill<QDialog>([look](QDialog &login) {
            look(login);
            login.findChild<QLineEdit *>(QStringLiteral("rdpPassword"))->setText(QLatin1String(ShadowServer::password));
            return true;
        });
    } else {
        // The title is noted only while no dialog is held, so a further call for the same open
        // dialog does not list it twice.
        leave << ModalDriver::leaveOpen<QDialog>([&asked, look](QDialog &dialog) {
            if (!asked)
                look(dialog);
            asked = &dialog;
        });
    }
    ModalDriver driver(steps, leave);
    page->connectSession();

    if (ending == QLatin1String("yes")) {
        auto *screen = page->rdpView()->findChild<QWidget *>(QStringLiteral("rdpScreen"));
        QTRY_VERIFY2_WITH_TIMEOUT(shareOf(screen, ShadowServer::rootColour) > 0.5, qPrintable(page->statusText), 20000);
        QCOMPARE(owned, (QStringList{"Remote Desktop certificate", "Remote Desktop login"}));
        QCOMPARE(fileBytes(trust), QStringLiteral("127.0.0.1:%1 %2\n").arg(server.port).arg(server.fingerprint()).toUtf8());
        page.reset();
        QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 10000);
        SessionPage::makeRdpTransport = nullptr;
        // The checks below expect a question left open, which this row has not.
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(asked, 20000);
    QCOMPARE(owned, QStringList{known ? "Remote Desktop login" : "Remote Desktop certificate"});
    if (ending == QLatin1String("close")) {
        // No event loop runs between this and the check, so the dialog must be destroyed along
        // with the page, not by a deferred delete.
        page.reset();
        QVERIFY(!asked);  // it went with its tab
    } else {
        page->disconnectSession();
        // Here the page lives on and the dialog may go in a later round of the event loop, hence
        // the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!asked, 10000);
    }
    // The thread was waiting for an answer nobody gave, so it ends in time only if closing or
    // disconnecting releases that wait.
    QTRY_COMPARE_WITH_TIMEOUT(rdpClientThreads(), 0, 10000);
    QCOMPARE(fileBytes(trust), trusted);
    QCOMPARE(dialogsLeft(), 0);
    SessionPage::makeRdpTransport = nullptr;
}

// The moc file is included below because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_MAIN(TestRdpTab)
#include "tst_rdp_tab.moc"
