// The API client's time budget, shortened for the test: the natives run in the test's
// process with a one-second budget against a fake server on its own thread.
#include "fake_api_server.h"
#include "lua_state_fixture.h"

#include <QtTest>

namespace {

constexpr int budgetMs = 1000;
// The budget itself is the lower bound. Above it, a loaded machine spends seconds
// building a 4 MB request before the budget's clock starts; a call that ignores the
// budget waits for the 60 s default or longer.
constexpr int slackMs = 12000;
// In the form LuaTestState::run gives. A closed connection and a spent budget share this message,
// so the tests tell them apart by the elapsed time.
const QString closedOrTimedOut = QStringLiteral("nil, \"Application API closed or timed out before replying.\"");

} // namespace

class TstLuaRpcBudget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and data row, failed ones included, because the
    // variables belong to the whole process and would reach the next test.
    void cleanup()
    {
        clearScriptEnvironment();
    }

    void repliesAreAwaitedWithinTheBudget_data()
    {
        QTest::addColumn<QByteArray>("op");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");
        // The earliest time the call may return: the server's delay where the reply is awaited,
        // the budget where the call gives up. A reply after 3000 ms with a budget of 1000 ms must
        // fail, but not before 1000 ms.
        QTest::addColumn<int>("minimumMs");
        QTest::newRow("prompt reply within the budget") << QByteArray("version") << 100 << "\"done\", nil" << 100;
        QTest::newRow("late reply") << QByteArray("version") << 3000 << closedOrTimedOut << budgetMs;
        // The reply comes 1500 ms after the budget has run out and must still arrive, so this
        // operation is not held to the budget.
        QTest::newRow("dialog reply after the budget") << QByteArray("dialog.prompt") << 2500 << "\"done\", nil" << 2500;
        QTest::newRow("dialog prefix is case-sensitive") << QByteArray("Dialog.prompt") << 3000 << closedOrTimedOut << budgetMs;
        QTest::newRow("dialog only as a prefix") << QByteArray("tab.dialog.prompt") << 3000 << closedOrTimedOut << budgetMs;
        // Connecting or saving a board may ask how to log in, and waits for the answer too.
        QTest::newRow("board connect after the budget") << QByteArray("bbsdir.connect") << 2500 << "\"done\", nil" << 2500;
        QTest::newRow("board save after the budget") << QByteArray("bbsdir.save") << 2500 << "\"done\", nil" << 2500;
        QTest::newRow("other board requests keep the budget") << QByteArray("bbsdir.state") << 3000 << closedOrTimedOut
                                                              << budgetMs;
    }
    void repliesAreAwaitedWithinTheBudget()
    {
        QFETCH(QByteArray, op);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        QFETCH(int, minimumMs);
        FakeApiServer server(FakeApiServer::fixed({"{\"ok\":true,\"result\":\"done\"}\n", delayMs}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, "token");
        LuaTestState lua(budgetMs);
        QElapsedTimer clock;
        // Started before the call, so the measured time cannot be shorter than the wait inside it.
        clock.start();
        QCOMPARE(lua.run("return n.rpc{op = '" + op + "'}"), expected);
        QVERIFY2(clock.elapsed() >= minimumMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < minimumMs + slackMs, qPrintable(QString::number(clock.elapsed())));
    }

    void aSilentServerEndsTheCallWhenTheBudgetIsSpent()
    {
        // An empty reply on a connection that stays open: neither data nor a close can end the
        // wait, only the budget.
        FakeApiServer server(FakeApiServer::fixed({QByteArray(), 0, false}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, "token");
        LuaTestState lua(budgetMs);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(lua.run("return n.rpc{op = 'version'}"), closedOrTimedOut);
        QVERIFY2(clock.elapsed() >= budgetMs && clock.elapsed() < budgetMs + slackMs, qPrintable(QString::number(clock.elapsed())));
    }

    void aPartialLineThenCloseFailsAtOnce()
    {
        FakeApiServer server(FakeApiServer::fixed({"{\"ok\":true,\"res"}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, "token");
        // With a 60 s budget and a dialog operation, which may wait even longer, only the closed
        // connection can end the call within 5 s.
        LuaTestState lua(60000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(lua.run("return n.rpc{op = 'dialog.prompt'}"), closedOrTimedOut);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void aServerThatDoesNotReadEndsTheWrite()
    {
        FakeApiServer server;
        server.setStalled(true);
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, "token");
        LuaTestState lua(budgetMs);
        QElapsedTimer clock;
        clock.start();
        // 4000000 characters stay below the 4194304-byte request limit, so the call is not refused
        // for its size and gets as far as writing. The message must name the write, not the
        // missing reply.
        QCOMPARE(lua.run("return n.rpc{op = 'x', pad = string.rep('p', 4000000)}"),
                 QStringLiteral("nil, \"Application API write timed out.\""));
        QVERIFY2(clock.elapsed() >= budgetMs && clock.elapsed() < budgetMs + slackMs, qPrintable(QString::number(clock.elapsed())));
    }

    void aMissingServerNamesTheSocketError()
    {
        // Set directly because there is no server object to take a name from; cleanup() runs after
        // this test as well.
        qputenv("CORVASO_SOCKET", "corvaso-lua-test-nobody-listens");
        qputenv("CORVASO_TOKEN", "token");
        LuaTestState lua(budgetMs);
        const QString shown = lua.run("return n.rpc{op = 'version'}");
        // The fixed part and the closing quote take 24 characters, so this asks for at least three
        // more from the socket error, whose wording is left open.
        QVERIFY2(shown.startsWith(QLatin1String("nil, \"Application API: ")) && shown.size() > 26, qPrintable(shown));
    }
};

QTEST_GUILESS_MAIN(TstLuaRpcBudget)
#include "tst_lua_rpc_budget.moc"
