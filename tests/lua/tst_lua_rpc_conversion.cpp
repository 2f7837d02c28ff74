// The API client's conversions: Lua requests to the JSON line a server receives, and
// reply lines back to Lua values. The natives run in the test's process against a fake
// server on its own thread.
#include "fake_api_server.h"
#include "lua_state_fixture.h"

#include <QtTest>

namespace {

// Handed to setScriptEnvironment and spliced into the expected request lines, so a row passes only
// if the native sends exactly this text. It holds no quote or backslash, so it can stand inside a
// JSON string without escaping.
const QByteArray token = "{0b9c}{77aa}";

// Put in front of the chunks that use requests from the tables. nest(2, 'x') gives {{'x'}}, and
// nest(0, 'x') is just 'x'. The last line feed must stay, because the test's own statement is
// appended directly behind it.
const QByteArray prelude = "local function nest(levels, leaf)\n"
                           "  local v = leaf\n"
                           "  for _ = 1, levels do v = {v} end\n"
                           "  return v\n"
                           "end\n";

// The JSON twin of the Lua function nest: nestedJson(2, "7") gives [[7]]. The leaf is pasted in as
// JSON text, so a string has to bring its own quotes.
QByteArray nestedJson(int levels, const QByteArray &leaf)
{
    return QByteArray(levels, '[') + leaf + QByteArray(levels, ']');
}

} // namespace

// Checks both directions of n.rpc by comparing text. Each test starts a fake server, exports its
// socket and the token, and only then runs a Lua chunk, whose results come back as one
// comma-separated line with strings in quotes. Requests are judged by the lines the server
// recorded, replies by giving the server fixed bytes to answer with. A refused or failed call
// shows as nil followed by a message, a good one as its value with a nil message.
class TstLuaRpcConversion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each data row as well as after each plain test, even when a check
    // has returned early. Environment variables belong to the whole process, so one row's socket
    // and token would otherwise still be set for the next.
    void cleanup()
    {
        clearScriptEnvironment();
    }

    // Each request is a Lua expression and each line the exact bytes expected, without the ending
    // line feed. Members stand sorted by name, whatever their order in the script, because a Lua
    // table keeps none: list, then op, then token.
    void requestsBecomeCompactJsonLines_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("operation") << QByteArray("{op = 'version'}") << QByteArray("{\"op\":\"version\",\"token\":\"" + token + "\"}");
        // The client's token overwrites the script's, and the member appears once, not twice.
        QTest::newRow("script's token replaced")
            << QByteArray("{op = 'x', token = 'forged'}") << QByteArray("{\"op\":\"x\",\"token\":\"" + token + "\"}");
        QTest::newRow("dense table is an array")
            << QByteArray("{op = 'x', list = {1, 2, 3}}") << QByteArray("{\"list\":[1,2,3],\"op\":\"x\",\"token\":\"" + token + "\"}");
        // With no keys there is nothing to tell an array from an object, so the choice is fixed
        // here: {} and not [].
        QTest::newRow("empty table is an object")
            << QByteArray("{op = 'x', empty = {}}") << QByteArray("{\"empty\":{},\"op\":\"x\",\"token\":\"" + token + "\"}");
        QTest::newRow("scalars") << QByteArray("{b = true, f = 1.5, i = -7, s = 'd\xc3\xa9j\xc3\xa0'}")
                                 << QByteArray("{\"b\":true,\"f\":1.5,\"i\":-7,\"s\":\"d\xc3\xa9j\xc3\xa0\",\"token\":\"" + token + "\"}");
        // Lua stores no field whose value is nil, so op is not in the table at all when the
        // conversion walks it.
        QTest::newRow("nil elements vanish") << QByteArray("{op = nil, tab = 'active'}")
                                             << QByteArray("{\"tab\":\"active\",\"token\":\"" + token + "\"}");
        QTest::newRow("objects in arrays") << QByteArray("{rows = {{a = 1}, {b = {false}}}}")
                                           << QByteArray("{\"rows\":[{\"a\":1},{\"b\":[false]}],\"token\":\"" + token + "\"}");
        // The request table counts as depth 0 and the value of a as depth 1. The 31 tables of
        // nest(31, 'x') therefore take depths 1 to 31 and the string sits at 32, the deepest place
        // allowed.
        QTest::newRow("value at depth 32")
            << QByteArray("{a = nest(31, 'x')}") << QByteArray("{\"a\":" + nestedJson(31, "\"x\"") + ",\"token\":\"" + token + "\"}");
        // The doubled backslashes leave the escapes to Lua, so its string holds a real line feed
        // and a real zero byte. The line feed has to be escaped because a raw one would end the
        // request line early, and the zero byte must not cut the text short.
        QTest::newRow("control characters escaped") << QByteArray("{s = 'a\\nb\\0'}")
                                                    << QByteArray("{\"s\":\"a\\nb\\u0000\",\"token\":\"" + token + "\"}");
    }
    // Sends one request and compares what the server saw, byte for byte. The server's default
    // answer reaches Lua as a table.
    void requestsBecomeCompactJsonLines()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, line);
        FakeApiServer server;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, token);
        LuaTestState lua;
        // Both results are taken so that a refusal explains itself: the comparison would then show
        // "nil" and the message in place of "table" and nil.
        QCOMPARE(lua.run(prelude + "local r, m = n.rpc(" + request + ")\nreturn type(r), m"),
                 QStringLiteral("\"table\", nil"));
        // Comparing the whole list also proves that the request was sent once and that nothing
        // else came with it.
        QCOMPARE(server.requests(), QList<QByteArray>{line});
        QCOMPARE(server.connections(), 1);
    }

    // Each row is a Lua expression that has no JSON form the client accepts, with the message the
    // script gets instead. The texts are part of what scripts see, so a change of wording has to
    // be made here too.
    void refusedRequestsNeverReachTheServer_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("message");
        const QString keys = QStringLiteral("API tables need string keys or dense one-based array indexes.");
        const QString nested = QStringLiteral("API tables are nested too deeply or contain a cycle.");
        const QString notTable = QStringLiteral("API request must be a table with string keys.");
        const QString utf8 = QStringLiteral("API text must be UTF-8; use Screen:SendBytes for binary data.");
        // The nil leaves keys 1 and 3 without a 2, so the table is not dense.
        QTest::newRow("array with a hole") << QByteArray("{op = 'x', v = {1, nil, 3}}") << keys;
        QTest::newRow("index 1 and a string key") << QByteArray("{op = 'x', v = {1, a = 2}}") << keys;
        // An integer key alone does not make an array: the indexes must start at 1.
        QTest::newRow("number key only") << QByteArray("{op = 'x', v = {[2] = 'b'}}") << keys;
        QTest::newRow("boolean key") << QByteArray("{op = 'x', [true] = 1}") << keys;
        // Following self would never end, so the depth limit has to stop it, and the message names
        // both causes.
        QTest::newRow("table containing itself")
            << QByteArray("(function() local t = {op = 'x'} t.self = t return t end)()") << nested;
        // One level more than the deepest accepted request: 32 tables at depths 1 to 32 put the
        // string at 33.
        QTest::newRow("value at depth 33") << QByteArray("{a = nest(32, 'x')}") << nested;
        // The limit counts tables as well as plain values, so an empty table at depth 33 is
        // refused although it holds nothing.
        QTest::newRow("empty table at depth 33") << QByteArray("{a = nest(32, {})}") << nested;
        // In Lua 0/0 is a float that is not a number. JSON can write neither that nor an infinity.
        QTest::newRow("NaN") << QByteArray("{op = 'x', v = 0/0}") << QStringLiteral("API numbers must be finite.");
        QTest::newRow("infinity") << QByteArray("{op = 'x', v = {-math.huge}}") << QStringLiteral("API numbers must be finite.");
        // Lua reads \255 as the single byte 0xFF, which occurs nowhere in valid UTF-8. The next
        // row shows that keys are checked like values.
        QTest::newRow("byte 255") << QByteArray("{op = 'x', v = '\\255'}") << utf8;
        QTest::newRow("key with byte 255") << QByteArray("{op = 'x', ['\\255'] = 1}") << utf8;
        QTest::newRow("function") << QByteArray("{op = 'x', v = print}")
                                  << QStringLiteral("The API accepts strings, numbers, booleans, nil and tables.");
        QTest::newRow("coroutine") << QByteArray("{op = 'x', v = coroutine.create(print)}")
                                   << QStringLiteral("The API accepts strings, numbers, booleans, nil and tables.");
        // A dense array is fine as a member but not as the request itself, which must be an object
        // to take the token as a member.
        QTest::newRow("array request") << QByteArray("{'version'}") << notTable;
        QTest::newRow("string request") << QByteArray("'version'") << notTable;
        // The empty text makes the call n.rpc(), with no argument at all.
        QTest::newRow("no request") << QByteArray() << notTable;
    }
    // A refusal must come from the conversion, before a socket is opened. The call therefore
    // returns nil and the message while the server counts no connection.
    void refusedRequestsNeverReachTheServer()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, message);
        FakeApiServer server;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, token);
        LuaTestState lua;
        QCOMPARE(lua.run(prelude + "return n.rpc(" + request + ")"), "nil, \"" + message + '"');
        // The server accepts on its own thread, so it is stopped before the count is read. A zero
        // taken earlier could miss a connection still on its way.
        server.stop();
        QCOMPARE(server.connections(), 0);
    }

    // Each flag says whether that variable keeps its value. One alone is not enough to connect.
    void withoutTheScriptEnvironmentNothingConnects_data()
    {
        QTest::addColumn<bool>("socket");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("no token") << true << false;
        QTest::newRow("no socket") << false << true;
        QTest::newRow("neither") << false << false;
    }
    void withoutTheScriptEnvironmentNothingConnects()
    {
        QFETCH(bool, socket);
        QFETCH(bool, withToken);
        FakeApiServer server;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, token);
        // The two are taken away differently: the socket variable stays set but empty, while the
        // token variable is removed. Both ways of having no value must lead to the same message.
        if (!socket)
            qputenv("CORVASO_SOCKET", QByteArray());
        if (!withToken)
            qunsetenv("CORVASO_TOKEN");
        LuaTestState lua;
        QCOMPARE(lua.run("return n.rpc{op = 'version'}"),
                 QStringLiteral("nil, \"Run scripts from Corvaso Terminal's Script menu.\""));
        server.stop();
        QCOMPARE(server.connections(), 0);
    }

    // Each row holds a reply without its line feed, the chunk that looks at it and the printed
    // results. Most chunks start with call, which leaves the value in r and the message in m.
    void repliesBecomeLuaValues_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QString>("expected");
        const QByteArray call = "local r, m = n.rpc{op = 'x'}\n";
        // JSON has a single number type, and it arrives in Lua as a float even when it is whole,
        // so 80 prints as 80.0.
        QTest::newRow("whole number arrives as a float")
            << QByteArray("{\"ok\":true,\"result\":{\"cols\":80}}") << call + "return r.cols, math.type(r.cols), m"
            << "80.0, \"float\", nil";
        QTest::newRow("three arrives as three point zero")
            << QByteArray("{\"ok\":true,\"result\":3}") << call + "return r, math.type(r)" << "3.0, \"float\"";
        // A script that needs an integer can still get one: math.tointeger turns -7.0 into -7.
        QTest::newRow("negative whole number arrives as a float")
            << QByteArray("{\"ok\":true,\"result\":-7}") << call + "return r, math.tointeger(r)" << "-7.0, -7";
        QTest::newRow("fraction stays a float")
            << QByteArray("{\"ok\":true,\"result\":[1.5,-0.25]}") << call + "return r[1], r[2]" << "1.5, -0.25";
        QTest::newRow("huge number stays a float")
            << QByteArray("{\"ok\":true,\"result\":1e300}") << call + "return math.type(r), r == 1e300" << "\"float\", true";
        // 9007199254740993 is 2^53 + 1, which a double cannot hold. It lies halfway between 2^53
        // and 2^53 + 2 and is rounded to the even neighbour, 2^53.
        QTest::newRow("large whole number is the nearest float")
            << QByteArray("{\"ok\":true,\"result\":9007199254740993}") << call + "return math.type(r), r == 2^53"
            << "\"float\", true";
        // The elements behind a null keep their places: 3 stays at index 3 and does not move up to
        // 2.
        QTest::newRow("null element leaves a hole")
            << QByteArray("{\"ok\":true,\"result\":[1,null,3]}") << call + "return r[1], r[2], r[3]" << "1.0, nil, 3.0";
        // Setting a Lua field to nil stores nothing, so pairs finds only b and counts one key.
        QTest::newRow("null member is absent")
            << QByteArray("{\"ok\":true,\"result\":{\"a\":null,\"b\":\"x\"}}")
            << call + "local keys = 0 for _ in pairs(r) do keys = keys + 1 end return keys, r.b" << "1, \"x\"";
        // Success without a value looks like failure in the first result. Only the nil message
        // tells a script that the call went well.
        QTest::newRow("absent result is nil") << QByteArray("{\"ok\":true}") << call + "return r, m" << "nil, nil";
        QTest::newRow("text comes as UTF-8")
            << QByteArray("{\"ok\":true,\"result\":{\"text\":\"\\u00e9\\u20ac\"}}") << call + "return r.text"
            << QString::fromUtf8("\"é€\"");
        QTest::newRow("booleans") << QByteArray("{\"ok\":true,\"result\":[true,false]}") << call + "return r[1], r[2]"
                                  << "true, false";
        // Replies may nest deeper than requests: 64 arrays around the 7 pass, and the loop takes
        // off one per step until it reaches the number. One array more gives nil and a message.
        QTest::newRow("depth 64") << QByteArray("{\"ok\":true,\"result\":" + nestedJson(64, "7") + "}")
                                  << call + "for _ = 1, 64 do r = r[1] end return r" << "7.0";
        QTest::newRow("depth 65") << QByteArray("{\"ok\":true,\"result\":" + nestedJson(65, "7") + "}")
                                  << call + "return r, m" << "nil, \"Application reply is nested too deeply for Lua.\"";
        // The text stands in two places here. The refused token row at the end has only the outer
        // error member, and its message still arrives.
        QTest::newRow("failure with its message")
            << QByteArray("{\"ok\":false,\"result\":{\"error\":\"No such tab\"},\"error\":\"No such tab\"}")
            << call + "return r, m" << "nil, \"No such tab\"";
        QTest::newRow("failure without message")
            << QByteArray("{\"ok\":false}") << call + "return r, m" << "nil, \"Application request failed.\"";
        QTest::newRow("error that is no text")
            << QByteArray("{\"ok\":false,\"error\":5}") << call + "return r, m" << "nil, \"Application request failed.\"";
        // Only the JSON value true means success. The string "true" does not, even with a result
        // beside it.
        QTest::newRow("ok as a string is a failure")
            << QByteArray("{\"ok\":\"true\",\"result\":1}") << call + "return r, m" << "nil, \"Application request failed.\"";
        // This parses as JSON but has no ok member, so it counts as a failed request, unlike the
        // next two rows, which are no JSON at all.
        QTest::newRow("document that is no object")
            << QByteArray("[true]") << call + "return r, m" << "nil, \"Application request failed.\"";
        QTest::newRow("not JSON") << QByteArray("ok") << call + "return r, m" << "nil, \"Invalid application API reply.\"";
        QTest::newRow("empty line") << QByteArray() << call + "return r, m" << "nil, \"Invalid application API reply.\"";
        QTest::newRow("refused token")
            << QByteArray("{\"ok\":false,\"error\":\"Invalid request or authentication\"}") << call + "return r, m"
            << "nil, \"Invalid request or authentication\"";
    }
    void repliesBecomeLuaValues()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, chunk);
        QFETCH(QString, expected);
        // The line feed that ends a reply is added here, so the "empty line" row sends a lone line
        // feed.
        FakeApiServer server(FakeApiServer::fixed({reply + '\n'}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, token);
        LuaTestState lua;
        QCOMPARE(lua.run(chunk), expected);
    }

    void bytesAfterTheReplyLineAreIgnored()
    {
        // Three lines are sent at once and the client must stop at the first line feed. Had the
        // second line been used, the result would be nil with a failure message.
        FakeApiServer server(FakeApiServer::fixed({"{\"ok\":true,\"result\":1}\n{\"ok\":false}\ngarbage", 0, false}));
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, token);
        LuaTestState lua;
        QCOMPARE(lua.run("return n.rpc{op = 'x'}"), QStringLiteral("1.0, nil"));
    }

    void aReplyInSmallPiecesIsJoined()
    {
        // A socket can hand over more than 300,000 bytes in several reads, so the client has to go
        // on collecting until the line feed arrives.
        FakeApiServer server([](const QByteArray &) {
            return FakeReply{"{\"ok\":true,\"result\":\"" + QByteArray(300000, 'z') + "\"}\n"};
        });
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, token);
        LuaTestState lua;
        // The length shows lost or doubled pieces, and the comparison shows wrong bytes inside a
        // text of the right length.
        QCOMPARE(lua.run("local r = n.rpc{op = 'x'} return #r, r == string.rep('z', 300000)"), QStringLiteral("300000, true"));
    }

    void eachCallUsesAConnectionOfItsOwn()
    {
        FakeApiServer server;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        setScriptEnvironment(server, token);
        LuaTestState lua;
        // The default server's answer carries the op of its request, so a mix-up of the two
        // replies would show here.
        QCOMPARE(lua.run("local a = n.rpc{op = 'one'} local b = n.rpc{op = 'two'} return a.op, b.op"),
                 QStringLiteral("\"one\", \"two\""));
        QCOMPARE(server.connections(), 2);
    }
};

// Starts only a core application, so the tests need no display. The moc file must be included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TstLuaRpcConversion)
#include "tst_lua_rpc_conversion.moc"
