// Scripts run by the real corvaso-lua program against a fake API server: what goes over
// the socket, what comes back to the script, and the client's size limits.
#include "fake_api_server.h"
#include "lua_process.h"

#include <QtTest>

namespace {

// The same bytes go into the script's environment and into the request lines the tests expect, and
// their length counts towards the frame size in the request limit test.
const QByteArray token = "{5e1f0c2a-0000-4000-8000-000000000001}{5e1f0c2a-0000-4000-8000-000000000002}";

// Built on the clean environment, so a socket or token set in the shell that runs the tests is
// replaced by this server's. The tests here call it after server.start().
QProcessEnvironment scriptEnvironment(const FakeApiServer &server)
{
    QProcessEnvironment environment = luaCleanEnvironment();
    environment.insert(QStringLiteral("CORVASO_SOCKET"), server.serverName());
    environment.insert(QStringLiteral("CORVASO_TOKEN"), QString::fromLatin1(token));
    return environment;
}

} // namespace

class TstLuaApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests if it fails, so a program that was not
    // built shows up once, with the path that was tried.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(luaRunnerProgram()), qPrintable(luaRunnerProgram()));
    }

    void aScriptTalksToTheServerOneConnectionPerRequest()
    {
        // Only the info request gets a canned result; anything else is echoed back as its own
        // result, which lets the script see what was really sent.
        FakeApiServer server([](const QByteArray &line) {
            if (line.contains("\"op\":\"info\""))
                return FakeReply{"{\"ok\":true,\"result\":{\"cols\":80,\"rows\":25,\"scale\":1.5,\"title\":\"bbs\"}}\n"};
            return FakeApiServer::echo(line);
        });
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        ScriptFolder folder;
        // Numbers in a reply reach Lua as floats, so 80 prints as 80.0. The script's own token
        // 'mine' must lose to the one from the environment, which the echo confirms.
        const LuaRun run = folder.run("local n = __corvaso_native\n"
                                      "local info = assert(n.rpc{op = 'info', tab = arg[1]})\n"
                                      "print(info.cols, info.rows, math.type(info.cols), info.scale, info.title)\n"
                                      "local echo = assert(n.rpc{op = 'send', tab = arg[1], text = 'ls\\r', token = 'mine'})\n"
                                      "print(echo.op, echo.tab, echo.text == 'ls\\r', echo.token == os.getenv('CORVASO_TOKEN'))\n",
                                      {QStringLiteral("tab-7")}, scriptEnvironment(server));
        QVERIFY(run.finished);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("80.0\t25.0\tfloat\t1.5\tbbs\n"
                                     "send\ttab-7\ttrue\ttrue\n"));
        // The keys are expected in alphabetical order, whatever order the Lua table had, and the
        // recorded lines carry no line feed.
        QCOMPARE(server.requests(),
                 (QList<QByteArray>{"{\"op\":\"info\",\"tab\":\"tab-7\",\"token\":\"" + token + "\"}",
                                    "{\"op\":\"send\",\"tab\":\"tab-7\",\"text\":\"ls\\r\",\"token\":\"" + token + "\"}"}));
        QCOMPARE(server.connections(), 2);
    }

    void aFailedRequestRaisedByTheScriptExitsOne()
    {
        FakeApiServer server(FakeApiServer::fixed({"{\"ok\":false,\"result\":{\"error\":\"Unknown op\"},\"error\":\"Unknown op\"}\n"}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        ScriptFolder folder;
        const LuaRun run = folder.run("assert(__corvaso_native.rpc{op = 'nonsense'})", {}, scriptEnvironment(server));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // Standard Lua's assert adds no position to its message, so the script path and line in
        // front of it are something the runner has to supply.
        QVERIFY2(run.err.startsWith(folder.path(QStringLiteral("script.lua")).toUtf8() + ":1: Unknown op\nstack traceback:\n"),
                 run.err.constData());
    }

    void theRequestLineIsLimitedToFourMebibytes_data()
    {
        QTest::addColumn<qsizetype>("lineSize");
        QTest::addColumn<QByteArray>("out");
        // The limit counts the whole line with its line feed: 4 * 1024 * 1024 = 4194304.
        QTest::newRow("exactly 4 MiB is sent") << qsizetype(4194304) << QByteArray("sent\n");
        QTest::newRow("one byte more is refused") << qsizetype(4194305) << QByteArray("API request exceeds 4 MB.\n");
    }
    void theRequestLineIsLimitedToFourMebibytes()
    {
        QFETCH(qsizetype, lineSize);
        QFETCH(QByteArray, out);
        FakeApiServer server(FakeApiServer::fixed({"{\"ok\":true,\"result\":{}}\n"}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        // The request as it looks with an empty pad, line feed included. It is 107 bytes, so a pad
        // of 4194304 - 107 = 4194197 characters gives a line of exactly 4 MiB. A change to the
        // script's fields must be made here too.
        const QByteArray frame = "{\"op\":\"x\",\"pad\":\"\",\"token\":\"" + token + "\"}\n";
        ScriptFolder folder;
        const LuaRun run = folder.run("local r, m = __corvaso_native.rpc{op = 'x', pad = string.rep('p', tonumber(arg[1]))}\n"
                                      "print(r and 'sent' or m)",
                                      {QString::number(lineSize - frame.size())}, scriptEnvironment(server));
        QVERIFY(run.finished);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, out);
        const QList<QByteArray> requests = server.requests();
        if (lineSize <= 4194304) {
            QCOMPARE(requests.size(), 1);
            // The server records the line without its line feed, hence the added one.
            QCOMPARE(requests.first().size() + 1, lineSize);
        } else {
            // An oversized request has to be refused before the client connects at all.
            QCOMPARE(server.connections(), 0);
        }
    }

    void repliesAreLimitedToSixteenMebibytesBeforeTheirLineFeed_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("out");
        const QByteArray head = "{\"ok\":true,\"result\":\"";
        const QByteArray tail = "\"}";
        // Head and tail take 21 + 2 bytes, which leaves 16777216 - 23 = 16777193 characters for
        // the result. That is the length the script prints in the first row.
        const QByteArray filled = head + QByteArray(16777216 - head.size() - tail.size(), 'r') + tail;
        // The line feed is byte 16777217 and must not count against the limit. In the next row
        // that byte is an ordinary character, so the client has to give up without waiting for the
        // line to end.
        QTest::newRow("16 MiB and a line feed") << filled + '\n' << QByteArray("16777193\n");
        QTest::newRow("one byte more without a line feed")
            << filled + 'x' << QByteArray("Application API reply exceeds 16 MB.\n");
    }
    void repliesAreLimitedToSixteenMebibytesBeforeTheirLineFeed()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, out);
        // The connection stays open, so only the size can end the wait before the budget.
        FakeApiServer server(FakeApiServer::fixed({reply, 0, false}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        ScriptFolder folder;
        QElapsedTimer clock;
        clock.start();
        const LuaRun run = folder.run("local r, m = __corvaso_native.rpc{op = 'screen'}\n"
                                      "print(r and #r or m)",
                                      {}, scriptEnvironment(server));
        QVERIFY(run.finished);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, out);
        // Well before the call's 60 s budget, which a loaded machine still leaves room under.
        QVERIFY2(clock.elapsed() < 50000, qPrintable(QString::number(clock.elapsed())));
    }

    void aServerThatHangsUpMidLineIsReported()
    {
        // The reply breaks off inside a word and the server then closes the connection. The script
        // gets nil and a message, not a raised error, so it still exits with 0.
        FakeApiServer server(FakeApiServer::fixed({"{\"ok\":tr"}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        ScriptFolder folder;
        const LuaRun run = folder.run("print(__corvaso_native.rpc{op = 'version'})", {}, scriptEnvironment(server));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("nil\tApplication API closed or timed out before replying.\n"));
    }

    void withoutTheScriptEnvironmentTheScriptIsToldWhereToRunIt()
    {
        ScriptFolder folder;
        // Uses the default clean environment, so neither socket nor token is set. The call returns
        // nil and the hint as ordinary values, and the script ends normally.
        const LuaRun run = folder.run("print(__corvaso_native.rpc{op = 'version'})");
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QByteArray("nil\tRun scripts from Corvaso Terminal's Script menu.\n"));
    }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstLuaApi)
#include "tst_lua_api.moc"
