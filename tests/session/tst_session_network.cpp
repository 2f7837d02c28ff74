// Network sessions opened by the tab itself, end to end through the terminal.
#include "session_fixture.h"
#include "tst_transport_socket_peers.h"

#include <QFile>
#include <QTest>

class SessionNetworkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTelnetTabTalksToARealServer();
    void aFlushInATelnetTabDrawsNoStrayCharacter_data() { telnetFlushRows(); }
    void aFlushInATelnetTabDrawsNoStrayCharacter();
    void aRawTcpTabShowsWhatThePeerSendsAndSendsKeysUnchanged();
    void aRefusedConnectionLeavesTheTabDisconnected();
};

void SessionNetworkTest::aTelnetTabTalksToARealServer()
{
    const QString telnetd = QStringLiteral("/usr/sbin/telnetd");
    if (!QFile::exists(telnetd))
        QSKIP("inetutils-telnetd (/usr/sbin/telnetd) is not installed");
    SocatPeer server;
    START_SOCAT(startTelnetd(QStringLiteral("/bin/sh")), server);

    TabFixture tab(QJsonObject{{"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", server.listenPort}});
    tab.page->connectSession();
    QTRY_VERIFY(tab.page->transport && tab.page->transport->running);
    // The shell has to work out 42 itself: the echo of the typed line holds "$((6 * 7))telnet", so
    // only real output can match "42telnet".
    tab.page->send("echo $((6 * 7))telnet\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(tab.screen().contains("42telnet"), 10000);
    tab.page->send("exit\r", false);
    // The page may drop its transport or keep a stopped one; either counts as ended, and the null
    // test has to come first.
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->transport || !tab.page->transport->running, 10000);
}

// A flush of the terminal's output makes telnetd discard what it holds and send IAC DM
// as urgent data: the screen shows the shell's words and its prompt, drawn in its
// colours, with nothing between them.
void SessionNetworkTest::aFlushInATelnetTabDrawsNoStrayCharacter()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, key);
    SocatPeer server;
    START_TELNETD_BASH(server);

    TabFixture tab(QJsonObject{{"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", server.listenPort}});
    tab.page->connectSession();
    QTRY_VERIFY(tab.page->transport && tab.page->transport->running);
    // The backslash escapes are typed as text, so the echo holds no ESC byte and cannot pass for
    // the drawn prompt. The clear wipes that echo, whose "[7m" would fail the check for a stray
    // bracket below.
    tab.page->send("PS1=$'\\e[7mP\\e[0m> '; clear; " + command + '\r', false);
    QTRY_VERIFY_WITH_TIMEOUT(tab.screen().contains("READY\n"), 10000);
    if (!key.isEmpty())
        tab.page->send(key, false);
    QTRY_VERIFY_WITH_TIMEOUT(tab.page->terminal->rawCapture().endsWith("\x1b[7mP\x1b[0m> "), 10000);
    const QString screen = tab.screen();
    // bash echoes an interrupt as ^C.
    const QString shown = key.isEmpty() ? QStringLiteral("READY\nP>") : QStringLiteral("READY\n^C\nP>");
    QVERIFY2(screen.contains(shown), qPrintable(screen));
    // A bracket left on the screen means a colour sequence lost its ESC; U+FFFD below means a byte
    // was taken for broken UTF-8.
    QVERIFY2(!screen.contains(QLatin1Char('[')), qPrintable(screen));
    QVERIFY2(!screen.contains(QChar(0xfffd)), qPrintable(screen));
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
    // Waits for the attempt to end, as a transport that is not running says nothing while the tab
    // is still connecting.
    QTRY_VERIFY(!tab.page->connecting);
    QVERIFY(!tab.page->transport || !tab.page->transport->running);
}

QTEST_MAIN(SessionNetworkTest)
#include "tst_session_network.moc"
