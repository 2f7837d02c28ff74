// Remote desktop tabs driven over the socket against FreeRDP's shadow server, which
// shares an Xvfb display of a known colour: the frame is captured, keys reach an xterm
// on that display, and a locked tab takes no input and gives no frame.
#include "../rdp/shadow_server.h"
#include "api_client.h"
#include "modal_driver.h"
#include "ssh_login_fixture.h"
#include "rdp/rdp_session_hook.h"
#include "session/session.h"

#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

int clientThreads()
{
    return threadsWhere([](const QByteArray &name) { return name == "rdp_session"; });
}

// Answers the login question with the server's password, as the user would type it.
ModalDriver::Step typePassword()
{
    return ModalDriver::fill<QDialog>([](QDialog &dialog) {
        auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("rdpPassword"));
        if (password)
            password->setText(QLatin1String(ShadowServer::password));
        return password != nullptr;
    });
}

// RDP scancodes, pressed and released: "h", "i", Return.
const QJsonArray typedHi{35, -35, 23, -23, 28, -28};

} // namespace

class TstApiRdp : public QObject {
    Q_OBJECT

    ShadowServer server;
    QString missing;
    QTemporaryDir profile;
    QTemporaryDir work;
    std::unique_ptr<MainWindow> window;

    QJsonObject call(const QJsonObject &request) { return apiCall(*window, request); }
    QJsonObject result(const QJsonObject &request) { return apiResult(*window, request); }

    QJsonObject desk(int port) const
    {
        // The shared display's own size: the shadow server shows only what fits a smaller one.
        return {{"name", "desk"}, {"protocol", "RDP"}, {"host", "127.0.0.1"}, {"port", port},
                {"username", QLatin1String(ShadowServer::user)}, {"rdpSize", "800x600"}};
    }

    // A tab connected to the shadow server, with its first frame; "" on failure.
    QString connectedTab()
    {
        ModalDriver driver({typePassword()});
        const QString tab = result({{"op", "connect"}, {"profile", desk(server.port)}}).value("id").toString();
        if (tab.isEmpty()
            || !QTest::qWaitFor([&] { return result({{"op", "rdp.state"}, {"tab", tab}}).value("width").toInt() > 0; },
                                20000))
            return QString();
        return tab;
    }

    // An xterm on the shared display writing its first typed line to a file.
    QString startXterm()
    {
        const QString typed = work.filePath(QStringLiteral("typed.txt"));
        QFile::remove(typed);
        server.launch("xterm", {"-geometry", "40x5+0+0", "-e", "sh", "-c", "head -n 1 > '" + typed + "'"});
        QByteArray found;
        if (!QTest::qWaitFor([&] { return server.run("xdotool", {"search", "--onlyvisible", "--class", "xterm"}, &found); },
                             10000))
            return QString();
        return typed;
    }

    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        missing = ShadowServer::missingProgram();
        if (missing.isEmpty() && QStandardPaths::findExecutable("xterm").isEmpty())
            missing = QStringLiteral("xterm");
        if (missing.isEmpty() && QStandardPaths::findExecutable("xdotool").isEmpty())
            missing = QStringLiteral("xdotool");
        if (!missing.isEmpty())
            return;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        QVERIFY(server.trustIn(profile.path()));
        rdpInstallSessionHook();
    }

    void init()
    {
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + " is not installed"));
        window = std::make_unique<MainWindow>(profile.path(), true);
        window->resize(1000, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        if (window) {
            for (SessionPage *page : window->sessions())
                window->closeSession(page, true);
            window.reset();
        }
        server.stopChildren();
        QTRY_COMPARE_WITH_TIMEOUT(clientThreads(), 0, 10000);
    }

    void cleanupTestCase() { server.stop(); }

    void theFrameIsCapturedAndKeysReachTheDesktop()
    {
        const QString typed = startXterm();
        QVERIFY(!typed.isEmpty());
        const QString tab = connectedTab();
        QVERIFY(!tab.isEmpty());
        const QString picture = work.filePath("frame.png");
        // The first frame may come before the whole desktop has been drawn into it.
        QTRY_COMPARE_WITH_TIMEOUT(result({{"op", "rdp.state"}, {"tab", tab}, {"save", picture}}),
                                  (QJsonObject{{"connected", true},
                                               {"width", ShadowServer::width},
                                               {"height", ShadowServer::height},
                                               {"center", "#3366cc"}}),
                                  10000);
        const QImage saved(picture);
        QCOMPARE(saved.size(), QSize(ShadowServer::width, ShadowServer::height));
        QCOMPARE(saved.pixel(ShadowServer::width / 2, ShadowServer::height / 2) & 0xffffff, ShadowServer::rootColour);

        // Without a window manager the keyboard follows the pointer: put it over the xterm.
        QCOMPARE(result({{"op", "rdp.mouse"}, {"tab", tab}, {"x", 30}, {"y", 30}, {"button", 1}}),
                 (QJsonObject{{"sent", true}}));
        QCOMPARE(result({{"op", "rdp.keys"}, {"tab", tab}, {"keys", typedHi}}), (QJsonObject{{"sent", true}}));
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(typed), QByteArray("hi\n"), 10000);
    }

    void aLockedTabRefusesInputAndCaptureUntilUnlocked()
    {
        const QString typed = startXterm();
        QVERIFY(!typed.isEmpty());
        const QString tab = connectedTab();
        QVERIFY(!tab.isEmpty());
        QCOMPARE(result({{"op", "rdp.mouse"}, {"tab", tab}, {"x", 30}, {"y", 30}, {"button", 1}}),
                 (QJsonObject{{"sent", true}}));
        QCOMPARE(result({{"op", "lock"}, {"tab", tab}, {"password", "pw"}}), (QJsonObject{{"locked", true}}));

        const QString picture = work.filePath("locked.png");
        for (const QJsonObject &request :
             {QJsonObject{{"op", "rdp.keys"}, {"keys", QJsonArray{45, -45}}}, QJsonObject{{"op", "rdp.state"}, {"save", picture}},
              QJsonObject{{"op", "rdp.mouse"}, {"x", 5}, {"y", 5}, {"button", 1}}, QJsonObject{{"op", "rdp.ctrlaltdel"}}}) {
            QJsonObject addressed = request;
            addressed.insert("tab", tab);
            QCOMPARE(apiErrorText(call(addressed)), QStringLiteral("Session is locked"));
        }
        QVERIFY(!QFile::exists(picture));
        // Nor does a key typed at this desk: X11 key code 52 is "z".
        QWidget *screen = window->findChild<QWidget *>(QStringLiteral("rdpScreen"));
        QVERIFY(screen);
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Z, Qt::NoModifier, 52, 0, 0, QStringLiteral("z"));
            QApplication::sendEvent(screen, &key);
        }
        // Had the "z" been queued, it would reach the xterm ahead of the "hi" below.

        QCOMPARE(result({{"op", "unlock"}, {"tab", tab}, {"password", "pw"}}), (QJsonObject{{"unlocked", true}}));
        QCOMPARE(result({{"op", "rdp.keys"}, {"tab", tab}, {"keys", typedHi}}), (QJsonObject{{"sent", true}}));
        // The "x" and "z" refused while locked never reached the xterm.
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(typed), QByteArray("hi\n"), 10000);
    }

    void onlyARemoteDesktopTabNamedByItsIdIsDriven()
    {
        // A tab whose server is not there: its view is made, but no frame ever comes.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const int closedPort = probe.serverPort();
        probe.close();
        ModalDriver driver({}, {typePassword()});
        const QString tab = result({{"op", "connect"}, {"profile", desk(closedPort)}}).value("id").toString();
        QVERIFY(!tab.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(result({{"op", "rdp.state"}, {"tab", tab}}),
                                  (QJsonObject{{"connected", false}, {"width", 0}, {"height", 0}}), 20000);
        QCOMPARE(apiErrorText(call({{"op", "rdp.zoom"}, {"tab", tab}})), QStringLiteral("Unknown RDP request"));
        QCOMPARE(apiErrorText(call({{"op", "rdp.state"}, {"tab", "active"}})), QStringLiteral("No such RDP tab"));
        QCOMPARE(apiErrorText(call({{"op", "rdp.state"}})), QStringLiteral("No such RDP tab"));

        const QJsonObject shell{{"name", "Shell"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"}, {"shellArgs", ""}};
        const QString terminalTab = result({{"op", "connect"}, {"profile", shell}}).value("id").toString();
        QVERIFY(!terminalTab.isEmpty());
        QCOMPARE(apiErrorText(call({{"op", "rdp.keys"}, {"tab", terminalTab}, {"keys", typedHi}})),
                 QStringLiteral("No such RDP tab"));
    }
};

QTEST_MAIN(TstApiRdp)
#include "tst_api_rdp.moc"
