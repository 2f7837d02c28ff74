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

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class TestRdpTab : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void withoutTheRemoteDesktopSubsystemTheTabSaysSo();
    void theTabShowsTheViewAndTheServersRefusal();

private:
    ShadowServer server;
    QTemporaryDir profile;
    bool serverUp = false;

    QJsonObject session() const
    {
        return QJsonObject{{"name", "desk"}, {"protocol", "RDP"}, {"host", "127.0.0.1"}, {"port", server.port},
                           {"username", QLatin1String(ShadowServer::user)}};
    }
};

void TestRdpTab::initTestCase()
{
    if (const QString missing = ShadowServer::missingProgram(); !missing.isEmpty())
        return;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(server.trustIn(profile.path()));
    serverUp = true;
}

void TestRdpTab::cleanupTestCase()
{
    server.stop();
}

void TestRdpTab::withoutTheRemoteDesktopSubsystemTheTabSaysSo()
{
    SessionPage::makeRdpTransport = nullptr;
    Config config(profile.path());
    QVERIFY2(config.load(), qPrintable(config.error));
    SessionPage page(&config, config.effective(session()));
    page.connectSession();
    QCOMPARE(page.statusText, QStringLiteral("Remote desktop sessions are not available yet."));
    QVERIFY(!page.rdpView);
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
    ModalDriver driver({ModalDriver::cancel()});
    page.connectSession();
    QVERIFY(page.rdpView);
    QVERIFY(page.rdpView->isVisible());
    QVERIFY(!page.terminal->isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT(page.statusText.startsWith(QStringLiteral("Could not connect: ")),
                              qPrintable(page.statusText), 20000);
    QVERIFY(!page.transport->running);
    QCOMPARE(driver.seen(), QStringList{QStringLiteral("Remote Desktop login")});
    page.disconnectSession();
    SessionPage::makeRdpTransport = nullptr;
}

QTEST_MAIN(TestRdpTab)
#include "tst_rdp_tab.moc"
