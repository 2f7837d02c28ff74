// Network sessions opened by the tab itself, end to end through the terminal.
#include "session_fixture.h"
#include "tst_transport_socket_peers.h"

#include <QFile>
#include <QTest>

class SessionNetworkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTelnetTabTalksToARealServer();
    void aRawTcpTabShowsWhatThePeerSendsAndSendsKeysUnchanged();
    void aRefusedConnectionLeavesTheTabDisconnected();
};

void SessionNetworkTest::aTelnetTabTalksToARealServer()
{
    const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
    if (!QFile::exists(telnetd))
        QSKIP("inetutils-telnetd (/usr/sbin/telnetd) is not installed");
    SocatPeer server;
    START_SOCAT(startListener(QStringLiteral("EXEC:'%1 -h -E /bin/sh'").arg(telnetd)), server);

    TabFixture tab(QJsonObject{{"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", server.listenPort}});
    tab.page->connectSession();
    QTRY_VERIFY(tab.page->transport && tab.page->transport->running);
    tab.page->send("echo $((6 * 7))telnet\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(tab.screen().contains("42telnet"), 10000);
    tab.page->send("exit\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->transport || !tab.page->transport->running, 10000);
}

void SessionNetworkTest::aRawTcpTabShowsWhatThePeerSendsAndSendsKeysUnchanged()
{
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    TabFixture tab(QJsonObject{{"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", peer.port()}});
    tab.page->connectSession();
    QVERIFY2(peer.accept(), qPrintable(peer.lastError()));
    peer.write("\x1b[1mWelcome\x1b[0m to the board\r\n");
    QTRY_VERIFY2(tab.screen().contains("Welcome to the board"), qPrintable(tab.screen()));
    tab.page->send("caf\xc3\xa9\r", false);  // UTF-8 session: the bytes go out as typed
    QVERIFY2(peer.receivedEndsWith("caf\xc3\xa9\r"), peer.received.toHex(' ').constData());
}

void SessionNetworkTest::aRefusedConnectionLeavesTheTabDisconnected()
{
    TabFixture tab(QJsonObject{{"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", peerFreePort()}});
    tab.page->connectSession();
    QTRY_VERIFY(!tab.page->connecting);
    QVERIFY(!tab.page->transport || !tab.page->transport->running);
}

QTEST_MAIN(SessionNetworkTest)
#include "tst_session_network.moc"
