// The end of a connection: the reason shown, the reconnect policy with its back-off,
// closing and clearing on disconnect, and a user disconnect that always wins.
#include "session_fixture.h"
#include "session/session_reconnect.h"
#include "timer_barrier.h"
#include "tst_transport_socket_peers.h"

#include <QElapsedTimer>
#include <QTest>

#include <climits>

namespace {

// Builds the profile of a tab that runs `script` through /bin/sh. The script is placed between
// double quotes, so shell("exit 0") gives the arguments -c "exit 0", and a script must not contain
// double quotes itself.
QJsonObject shell(const QString &script, const QJsonObject &overrides = {})
{
    QJsonObject session{{"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                        {"shellArgs", QStringLiteral("-c \"%1\"").arg(script)}};
    // Overrides go in last and replace a default of the same name.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        session.insert(it.key(), it.value());
    return session;
}

// Every status text the tab showed, in order, and how often it asked to be closed.
struct Watch {
    // A status equal to the one before it is not added again, as onChanged may fire with the text
    // unchanged. Finding the same text twice therefore means that another status was shown in
    // between.
    QStringList statuses;
    int closeRequests = 0;

    void attach(SessionPage *page)
    {
        // Takes the place of any callback the page had here. Both lambdas keep the address of this
        // Watch, so it must not be copied or moved once attached.
        page->onChanged = [this, page] {
            if (statuses.isEmpty() || statuses.last() != page->statusText)
                statuses << page->statusText;
        };
        page->onCloseRequest = [this](SessionPage *) { ++closeRequests; };
    }
    bool saw(const QString &status) const { return statuses.contains(status); }
};

// Ends the tab's connection the way its transport reports an end: the tab put its
// own callbacks on the transport when it connected.
void endAsTheTransport(Transport *wire, bool wasReady, int code, const QString &reason)
{
    // The flags must be set before the callback, because the page picks its status during that
    // call and an end without a login is treated differently from one after it.
    wire->ready = wasReady;
    wire->running = false;
    wire->onFinished(code, reason);
}

} // namespace

// The first two tests call the policy functions directly with tables of values; the rest let a tab
// live through the end of a connection.
class ReconnectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theDelayDoublesUpToItsCeiling_data();
    void theDelayDoublesUpToItsCeiling();
    void someReasonsAreNotWorthAnotherAttempt_data();
    void someReasonsAreNotWorthAnotherAttempt();
    void theEndOfAConnectionFollowsThePolicy_data();
    void theEndOfAConnectionFollowsThePolicy();
    void aShellThatFailsIsStartedAgainAfterTheDelay();
    void aShellThatExitsCleanlyAsksToCloseItsTab();
    void aTabWhoseFirstConnectFailsStaysOpen();
    void theScreenIsClearedOnlyWhenAsked_data();
    void theScreenIsClearedOnlyWhenAsked();
    void aUserDisconnectCancelsAPendingReconnect();
    void failedReconnectsBackOffAndASuccessResetsTheDelay();
};

void ReconnectTest::theDelayDoublesUpToItsCeiling_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("seconds");

    // The delay is the base doubled once for each failed attempt: base 5 gives 5, 10, 20, 40, 80
    // and 160 seconds. The next step would be 320 and is cut to 300.
    QTest::newRow("first") << 5 << 0 << 5;
    QTest::newRow("second") << 5 << 1 << 10;
    QTest::newRow("sixth") << 5 << 5 << 160;
    QTest::newRow("capped at 300") << 5 << 6 << 300;
    QTest::newRow("stays capped") << 5 << 40 << 300;
    // A base below 1 is raised to 1 before doubling, so 0 with 3 attempts gives 1 * 8 = 8, and -3
    // with 2 attempts gives 1 * 4 = 4.
    QTest::newRow("zero base counts as one") << 0 << 3 << 8;
    QTest::newRow("negative base counts as one") << -3 << 2 << 4;
    QTest::newRow("negative attempts count as none") << 5 << -2 << 5;
    // The ceiling never shortens a delay the user set: a base above 300 is used as it is and does
    // not grow.
    QTest::newRow("base above the cap is the delay") << 1000 << 1 << 1000;
    QTest::newRow("shift stops at 16") << 1 << 30 << 300;
    // INT_MAX doubled 16 times does not fit in an int, so the calculation must not wrap round to a
    // small or negative delay.
    QTest::newRow("no overflow") << INT_MAX << 16 << INT_MAX;
}

void ReconnectTest::theDelayDoublesUpToItsCeiling()
{
    QFETCH(int, base);
    QFETCH(int, attempts);
    QFETCH(int, seconds);
    QCOMPARE(sessionReconnectDelaySeconds(base, attempts), seconds);
}

void ReconnectTest::someReasonsAreNotWorthAnotherAttempt_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("permanent");

    // A known phrase counts wherever it stands in a longer message and in any letter case. These
    // are failures that trying again with the same settings would only repeat.
    QTest::newRow("refused key") << "root@h: Permission denied (publickey)." << true;
    QTest::newRow("any letter case") << "PERMISSION DENIED" << true;
    QTest::newRow("host key") << "Host key verification failed." << true;
    QTest::newRow("changed host key") << "WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!" << true;
    QTest::newRow("too many") << "Received disconnect: Too many authentication failures" << true;
    QTest::newRow("no client") << "OpenSSH client not found. Install openssh-client or provide tools/ssh.exe." << true;
    QTest::newRow("bad options") << "SSH options require Key=Value per line." << true;
    QTest::newRow("bad host") << "Enter a hostname that does not start with a dash." << true;
    QTest::newRow("algorithms") << "FIPS: empty algorithm list" << true;
    QTest::newRow("jump host") << "Invalid jump host 'x'" << true;
    QTest::newRow("remote desktop login") << "The user name or password was not accepted." << true;
    QTest::newRow("remote desktop certificate")
        << "Could not connect: the server's certificate was refused." << true;
    // From here on the reasons may pass by themselves. A text that is not recognised, even an
    // empty one, counts as worth another attempt.
    QTest::newRow("remote desktop lost") << "Remote Desktop connection lost: transport failed" << false;
    QTest::newRow("refused connection") << "Connection refused" << false;
    QTest::newRow("remote close") << "Remote endpoint closed the connection." << false;
    QTest::newRow("process end") << "Process exited" << false;
    QTest::newRow("nothing") << "" << false;
}

void ReconnectTest::someReasonsAreNotWorthAnotherAttempt()
{
    QFETCH(QString, reason);
    QFETCH(bool, permanent);
    QCOMPARE(sessionPermanentFailure(reason), permanent);
}

void ReconnectTest::theEndOfAConnectionFollowsThePolicy_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("autoReconnect");
    QTest::addColumn<bool>("wasReady");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("reconnects");
    QTest::addColumn<bool>("closes");

    // These endings must match the page's status texts exactly, dash and spaces included.
    const QString fix = QStringLiteral(" — not reconnecting automatically: fix the login or host key and reconnect");
    const QString never = QStringLiteral(" — not reconnecting automatically: the connection never succeeded");
    // An end with code 0 still reconnects here, as it is the remote side that closed. Only
    // "Process exited" with code 0 from a shell or SSH client, as in two rows further down, is a
    // final end.
    QTest::newRow("remote close after login")
        << "Raw TCP" << true << true << 0 << "Closed." << "Closed. — reconnecting in 1 seconds" << true << false;
    QTest::newRow("error after login")
        << "Telnet" << true << true << -1 << "Reset." << "Reset. — reconnecting in 1 seconds" << true << false;
    // A permanent reason wins even though the login had worked before. The positive code is shown
    // in brackets, while 0 and -1 are not, and the reconnecting texts leave the code out
    // altogether.
    QTest::newRow("permanent after login")
        << "SSH2" << true << true << 255 << "Permission denied" << "Permission denied (255)" + fix << false << false;
    // Neither this end nor the permanent one asks to close the tab, although closeOnDisconnect is
    // on in every row.
    QTest::newRow("never succeeded")
        << "Raw TCP" << true << false << -1 << "Connection refused" << "Connection refused" + never << false << false;
    QTest::newRow("reconnect off")
        << "Local Shell" << false << true << 3 << "Process exited" << "Process exited (3)" << false << true;
    // Automatic reconnect is on, but a clean end takes precedence over it, and the tab asks to be
    // closed instead.
    QTest::newRow("clean shell end is final")
        << "Local Shell" << true << true << 0 << "Process exited" << "Process exited" << false << true;
    QTest::newRow("clean ssh end is final")
        << "SSH2" << true << true << 0 << "Process exited" << "Process exited" << false << true;
    // The reason is not one of the permanent ones, so the code 255 alone does not stop a
    // reconnect.
    QTest::newRow("failed ssh client is not clean")
        << "SSH2" << true << true << 255 << "Connection reset" << "Connection reset — reconnecting in 1 seconds"
        << true << false;
}

void ReconnectTest::theEndOfAConnectionFollowsThePolicy()
{
    QFETCH(QString, protocol);
    QFETCH(bool, autoReconnect);
    QFETCH(bool, wasReady);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(QString, status);
    QFETCH(bool, reconnects);
    QFETCH(bool, closes);

    // A shell carries the connection; the end is told as one of `protocol` would tell it.
    TabFixture tab(shell("sleep 30", {{"autoReconnect", autoReconnect}, {"reconnectSeconds", 1},
                                      {"closeOnDisconnect", true}}));
    Watch watch;
    watch.attach(tab.page.get());
    tab.page->connectSession();
    QVERIFY(tab.page->transport && tab.page->transport->running);
    // Changed only after connecting, so that a local shell does the work while the end is judged
    // by the rules of the protocol in the row.
    tab.page->profile["protocol"] = protocol;
    endAsTheTransport(tab.page->transport, wasReady, code, reason);
    // A reconnect says so with its delay: the base, as no attempt failed yet.
    QCOMPARE(tab.page->statusText, status);
    QCOMPARE(tab.page->statusText.contains(" — reconnecting in "), reconnects);
    QCOMPARE(watch.closeRequests, 0);  // never from inside the transport's own call
    // The close request is queued during the end and delivered by the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(watch.closeRequests, closes ? 1 : 0);
}

void ReconnectTest::aShellThatFailsIsStartedAgainAfterTheDelay()
{
    TabFixture tab(shell("echo run-$$; exit 3", {{"autoReconnect", true}, {"reconnectSeconds", 1}}));
    Watch watch;
    watch.attach(tab.page.get());
    tab.page->connectSession();
    // Kept only for comparison: the tab holding a different transport is the sign that a new
    // connection was started.
    Transport *first = tab.page->transport;
    QTRY_VERIFY(watch.saw("Process exited — reconnecting in 1 seconds"));
    QTRY_VERIFY_WITH_TIMEOUT(tab.page->transport != first, 5000);
    // The screen is not cleared between connections here, so the output of both runs stands on it
    // together.
    QTRY_COMPARE_WITH_TIMEOUT(tab.screen().count("run-"), 2, 5000);
    // A reconnect is no user connect: its end reconnects again.
    QTRY_COMPARE_WITH_TIMEOUT(watch.statuses.count("Process exited — reconnecting in 1 seconds"), 2, 5000);
    // The script fails each time and would be started again and again; this ends the cycle.
    tab.page->disconnectSession();
}

void ReconnectTest::aShellThatExitsCleanlyAsksToCloseItsTab()
{
    TabFixture tab(shell("exit 0", {{"autoReconnect", true}, {"reconnectSeconds", 1}, {"closeOnDisconnect", true}}));
    Watch watch;
    watch.attach(tab.page.get());
    tab.page->connectSession();
    QTRY_COMPARE(watch.closeRequests, 1);
    QCOMPARE(tab.page->statusText, QStringLiteral("Process exited"));
    // If the reconnect timer had been started despite the clean end, the tab would hold another
    // transport after the wait.
    Transport *ended = tab.page->transport;
    QVERIFY(runPastTimersDueWithin(1300));  // past the reconnect delay: no new connection
    QCOMPARE(tab.page->transport, ended);
}

void ReconnectTest::aTabWhoseFirstConnectFailsStaysOpen()
{
    // Nothing listens on the chosen port, so the very first attempt is refused.
    TabFixture tab(QJsonObject{{"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", peerFreePort()},
                               {"autoReconnect", true}, {"reconnectSeconds", 1}, {"closeOnDisconnect", true}});
    Watch watch;
    watch.attach(tab.page.get());
    tab.page->connectSession();
    QTRY_VERIFY(!tab.page->connecting);
    // Only the end of the text is compared, as the part before the colon is not what this test is
    // about.
    QVERIFY2(tab.page->statusText.endsWith(": Connection refused — not reconnecting automatically: the connection never succeeded"),
             qPrintable(tab.page->statusText));
    QCoreApplication::processEvents();
    // The queued events have run by now, so a request to close would have been counted. The tab
    // must stay open although closeOnDisconnect is set.
    QCOMPARE(watch.closeRequests, 0);
}

void ReconnectTest::theScreenIsClearedOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("cleared") << true;
    QTest::newRow("kept") << false;
}

void ReconnectTest::theScreenIsClearedOnlyWhenAsked()
{
    QFETCH(bool, clear);
    // The short sleep keeps the shell alive long enough for the words to be seen on the screen
    // before the end may clear them.
    TabFixture tab(shell("echo last-words; sleep 0.3", {{"clearOnDisconnect", clear}}));
    tab.page->connectSession();
    QTRY_VERIFY(tab.screen().contains("last-words"));
    QTRY_VERIFY(!tab.page->connecting);
    QCOMPARE(tab.screen().contains("last-words"), !clear);
}

void ReconnectTest::aUserDisconnectCancelsAPendingReconnect()
{
    // A code other than 0 is needed, as a clean exit would not schedule the reconnect that is to
    // be cancelled.
    TabFixture tab(shell("exit 7", {{"autoReconnect", true}, {"reconnectSeconds", 1}}));
    tab.page->connectSession();
    // The disconnect must come while the timer is pending, so the test waits for the announcement
    // first.
    QTRY_VERIFY(tab.page->statusText.contains(" — reconnecting in 1 seconds"));
    Transport *ended = tab.page->transport;
    tab.page->disconnectSession();
    QCOMPARE(tab.page->statusText, QStringLiteral("Disconnected"));
    QVERIFY(runPastTimersDueWithin(1300));  // past the reconnect delay
    QCOMPARE(tab.page->transport, ended);
    QCOMPARE(tab.page->statusText, QStringLiteral("Disconnected"));
}

// The server's clock tells when the tab came back: one failed attempt in between
// doubles the delay, and the next success starts the series over at the base.
void ReconnectTest::failedReconnectsBackOffAndASuccessResetsTheDelay()
{
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    // Remembered because the peer stops listening and must come back on the same port for the tab
    // to find it.
    const quint16 port = peer.port();
    TabFixture tab(QJsonObject{{"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", port},
                               {"autoReconnect", true}, {"reconnectSeconds", 1}});
    Watch watch;
    watch.attach(tab.page.get());
    tab.page->connectSession();
    QVERIFY2(peer.accept(), qPrintable(peer.lastError()));
    // The connection must count as a success before it is closed; otherwise the tab would say it
    // never succeeded and would not try again.
    QTRY_VERIFY(tab.page->transport->ready);

    // Close and stop listening: the reconnect after 1 s is refused, the next waits 2 s.
    QElapsedTimer serverClock;
    // The listener has to go before the client is dropped, or the first reconnect could still be
    // accepted and no attempt would fail.
    peer.server.close();
    peer.client->disconnectFromHost();
    serverClock.start();
    // This text appears once the reconnect after 1 s has been refused. Listening again any earlier
    // could let that attempt through.
    QTRY_VERIFY2_WITH_TIMEOUT(!watch.statuses.filter(" — reconnecting in 2 seconds").isEmpty(),
                              qPrintable(watch.statuses.join('|')), 5000);
    QVERIFY(peer.server.listen(QHostAddress::LocalHost, port));
    QVERIFY2(peer.accept(10000), qPrintable(peer.lastError()));
    const qint64 backedOff = serverClock.elapsed();
    // The two waits add up to 1 + 2 = 3 s. The lower bound allows for timers that fire early, the
    // upper one for a slow machine.
    QVERIFY2(backedOff >= 2700 && backedOff < 9000, qPrintable(QString::number(backedOff)));

    QTRY_VERIFY(tab.page->transport->ready);
    peer.client->disconnectFromHost();
    serverClock.restart();
    QVERIFY2(peer.accept(10000), qPrintable(peer.lastError()));
    const qint64 reset = serverClock.elapsed();
    // Back at the base, the delay is 1 s. Had the series gone on after the success, the next wait
    // would have been 4 s, which the upper bound rules out.
    QVERIFY2(reset >= 800 && reset < 4000, qPrintable(QString::number(reset)));
    // One announcement follows each of the two closes by the peer. The wait of 2 s lies between
    // them, so Watch records both.
    QCOMPARE(watch.statuses.filter(" — reconnecting in 1 seconds").size(), 2);
    tab.page->disconnectSession();
}

QTEST_MAIN(ReconnectTest)
#include "tst_reconnect.moc"
