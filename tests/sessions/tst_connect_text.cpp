// Connecting by typed text: saved names first, then host names and URIs, with
// real Telnet and TCP peers on 127.0.0.1 for the connections themselves.
#include "../session/tst_transport_socket_peers.h"
#include "modal_driver.h"
#include "profile_file.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A pre-connect program that cannot start stops a tab before its transport starts,
// so records for made-up hosts open as tabs without touching any network.
bool writeOpenWithoutConnecting(const QString &profile, const QJsonArray &sessions = {})
{
    const QJsonObject defaults{{"preConnect", "/nonexistent/corvaso-no-connect"}, {"username", "fromdefaults"}};
    return writeProfileFile(profile, {{"defaults", defaults}, {"sessions", sessions}});
}

QJsonObject saved(const QString &id, const QString &name, const QString &folder)
{
    return QJsonObject{{"id", id}, {"name", name}, {"folder", folder}, {"protocol", "Telnet"}, {"host", "h" + id}};
}

} // namespace

class ConnectTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aHostOrUriBecomesAOneOffSession_data();
    void aHostOrUriBecomesAOneOffSession();
    void aSavedSessionIsMatchedBeforeAnyUri_data();
    void aSavedSessionIsMatchedBeforeAnyUri();
    void unusableTextIsRefusedWithAReason_data();
    void unusableTextIsRefusedWithAReason();
    void theToolbarFieldReachesARealTelnetServer();
    void anRloginUriHandsItsUserToThePeer();

private:
    QTemporaryDir temp;
};

void ConnectTextTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void ConnectTextTest::aHostOrUriBecomesAOneOffSession_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("username");
    const QString kept = "fromdefaults";
    QTest::newRow("plain host") << "server1" << "SSH2" << "server1" << 22 << kept;
    QTest::newRow("host and port") << "server1:2222" << "SSH2" << "server1" << 2222 << kept;
    QTest::newRow("user at host") << "pat@server1" << "SSH2" << "server1" << 22 << "pat";
    QTest::newRow("blanks around") << " \ttelnet://bbs:2323  " << "Telnet" << "bbs" << 2323 << kept;
    QTest::newRow("telnet default port") << "telnet://bbs" << "Telnet" << "bbs" << 23 << kept;
    QTest::newRow("scheme in capitals") << "RLOGIN://pat@bbs" << "RLogin" << "bbs" << 513 << "pat";
    QTest::newRow("raw default port") << "raw://bbs" << "Raw TCP" << "bbs" << 22 << kept;
    QTest::newRow("tcp with port") << "tcp://bbs:7000" << "Raw TCP" << "bbs" << 7000 << kept;
    QTest::newRow("ssh2") << "ssh2://root@bbs" << "SSH2" << "bbs" << 22 << "root";
    QTest::newRow("sftp") << "sftp://bbs" << "SFTP" << "bbs" << 22 << kept;
    QTest::newRow("rdp") << "rdp://winbox" << "RDP" << "winbox" << 3389 << kept;
    QTest::newRow("password, path and query ignored")
        << "ssh://pat:secret@bbs:2200/home?x=1#top" << "SSH2" << "bbs" << 2200 << "pat";
    QTest::newRow("encoded user decoded") << "ssh://a%40b@bbs" << "SSH2" << "bbs" << 22 << "a@b";
    QTest::newRow("tolerant of a blank in the user") << "ssh://pat smith@bbs" << "SSH2" << "bbs" << 22
                                                      << "pat smith";
}

void ConnectTextTest::aHostOrUriBecomesAOneOffSession()
{
    QFETCH(QString, text);
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, username);
    QVERIFY(writeOpenWithoutConnecting(temp.path()));
    MainWindow window(temp.path(), true);
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes)});
    window.connectText(text);
    QCOMPARE(answers.seen("QMessageBox"), QStringList());
    QVERIFY(window.current());
    const QJsonObject profile = window.current()->profile;
    QCOMPARE(profile.value("protocol").toString(), protocol);
    QCOMPARE(profile.value("host").toString(), host);
    QCOMPARE(profile.value("port").toInt(), port);
    QCOMPARE(profile.value("username").toString(), username);
    QCOMPARE(profile.value("name").toString(), host);
    QVERIFY(window.config.sessions().isEmpty());
}

void ConnectTextTest::aSavedSessionIsMatchedBeforeAnyUri_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");
    QTest::newRow("plain name") << "server1" << "a";
    QTest::newRow("folder and name") << "Home/router" << "c";
    QTest::newRow("shared name takes the first stored") << "router" << "b";
    QTest::newRow("top level by a leading slash") << "/server1" << "a";
    QTest::newRow("a name that looks like a URI") << "telnet://odd" << "d";
    QTest::newRow("trimmed first") << "  Lab/router\t" << "b";
    QTest::newRow("folder case matters") << "lab/router" << "";
}

void ConnectTextTest::aSavedSessionIsMatchedBeforeAnyUri()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    QVERIFY(writeOpenWithoutConnecting(temp.path(), {saved("a", "server1", ""), saved("b", "router", "Lab"),
                                                     saved("c", "router", "Home"), saved("d", "telnet://odd", "")}));
    MainWindow window(temp.path(), true);
    window.connectText(text);
    QVERIFY(window.current());
    const QJsonObject profile = window.current()->profile;
    if (id.isEmpty()) {
        // No saved match: "lab/router" reads as ssh://lab/router, host "lab".
        QCOMPARE(profile.value("host").toString(), QString("lab"));
        QCOMPARE(profile.value("protocol").toString(), QString("SSH2"));
    } else {
        QCOMPARE(profile.value("id").toString(), id);
        QCOMPARE(profile.value("host").toString(), "h" + id);
    }
}

void ConnectTextTest::unusableTextIsRefusedWithAReason_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");
    const QString hint = "Connect|Enter a hostname or a supported URI such as ssh://user@host:22.";
    QTest::newRow("blank") << " \t " << "";
    const QString schemes = "\" is not one of ssh, ssh2, sftp, telnet, rlogin, tcp, raw, rdp.";
    QTest::newRow("web scheme") << "http://example.org" << "Connect|Unsupported protocol URI. \"http" + schemes;
    QTest::newRow("file scheme with a host") << "file://server/share"
                                             << "Connect|Unsupported protocol URI. \"file" + schemes;
    QTest::newRow("scheme with nothing behind it") << "ssh://" << hint;
    QTest::newRow("user but no host") << "telnet://pat@" << hint;
    QTest::newRow("port beyond the URI range") << "telnet://bbs:70000"
                                               << "Connect|The port \"70000\" is not a number from 1 to 65535.";
    QTest::newRow("port not a number") << "bbs:notaport"
                                       << "Connect|The port \"notaport\" is not a number from 1 to 65535.";
    QTest::newRow("port zero fails validation") << "telnet://bbs:0"
                                                << "Connection details|Port must be between 1 and 65535.";
}

void ConnectTextTest::unusableTextIsRefusedWithAReason()
{
    QFETCH(QString, text);
    QFETCH(QString, box);
    QVERIFY(writeOpenWithoutConnecting(temp.path()));
    MainWindow window(temp.path(), true);
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes)});
    window.connectText(text);
    QVERIFY(answeredAll(answers));
    QCOMPARE(answers.seen("QMessageBox"), box.isEmpty() ? QStringList() : QStringList(box));
    QVERIFY(window.sessions().isEmpty());
}

// inetutils telnetd behind socat: the remote shell answers through the typed URI's tab.
void ConnectTextTest::theToolbarFieldReachesARealTelnetServer()
{
    const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
    if (!QFile::exists(telnetd))
        QSKIP("inetutils-telnetd (/usr/sbin/telnetd) is not installed");
    SocatPeer server;
    START_SOCAT(startListener(QStringLiteral("EXEC:'%1 -h -E /bin/sh'").arg(telnetd)), server);

    MainWindow window(temp.path(), true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString uri = QStringLiteral("telnet://127.0.0.1:%1").arg(server.listenPort);
    window.quickConnectEdit->setText(uri);
    QTest::keyClick(window.quickConnectEdit, Qt::Key_Return);
    SessionPage *page = window.current();
    QVERIFY(page);
    QCOMPARE(page->profile.value("protocol").toString(), QString("Telnet"));
    QTRY_VERIFY_WITH_TIMEOUT(page->transport && page->transport->running, 10000);
    page->send("echo $((6 * 7))typed\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(page->terminal->screenText(false).contains("42typed"), 10000);
    QCOMPARE(window.quickConnectEdit->text(), uri);
}

// RLogin names the remote user in its first bytes, so the peer sees the URI's user.
void ConnectTextTest::anRloginUriHandsItsUserToThePeer()
{
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    window.show();  // the terminal gets its grid from the shown tab
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.connectText(QStringLiteral("rlogin://pat@127.0.0.1:%1").arg(peer.port()));
    QVERIFY2(peer.accept(), qPrintable(peer.lastError()));
    QTRY_VERIFY2(peer.received.contains(QByteArray("\0pat\0", 5)), peer.received.toHex(' ').constData());
    peer.write(QByteArray("\0welcome from the peer\r\n", 24));
    QTRY_VERIFY(window.current()->terminal->screenText(false).contains("welcome from the peer"));
}

QTEST_MAIN(ConnectTextTest)
#include "tst_connect_text.moc"
