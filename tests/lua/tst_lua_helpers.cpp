// The native helpers of corvaso-lua, called from Lua in the test's own process.
#include "lua_state_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Table-driven tests of the native helpers: a _data function lists Lua chunks with the text
// LuaTestState::run should show for them, and the test body hands each row to checkChunk. Tests
// that need files, timing or their own setup drive a Lua state themselves.
class TstLuaHelpers : public QObject {
    Q_OBJECT

private:
    // Rows of a Lua chunk and how its results show.
    static void chunkColumns()
    {
        // QFETCH in checkChunk looks the columns up by these names and types, so both places must
        // change together.
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QString>("expected");
    }

    // Builds a new Lua state for each row, so globals set by one chunk cannot reach the next.
    static void checkChunk()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QString, expected);
        LuaTestState lua;
        QCOMPARE(lua.run(chunk), expected);
    }

    // Shared by all tests of this object, so files stay until the end of the run. Each test uses
    // file names of its own for that reason.
    QTemporaryDir dir;

    // Wraps the path in double quotes as a Lua string literal. Nothing is escaped, so names must
    // not contain quotes or backslashes.
    QByteArray luaPath(const QString &name) const
    {
        return '"' + dir.filePath(name).toUtf8() + '"';
    }

    // Creates or overwrites a file with `size` copies of `fill`; size 0 leaves an empty file. The
    // file is closed on return, so Lua then reads the complete content.
    void writeBytes(const QString &name, qsizetype size, char fill = 'a') const
    {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, fill)), size);
    }

private Q_SLOTS:
    // The results are the start and end of the match, counted from 0 with the end exclusive, and
    // the text before it. For 'login: ' and ': ' that is 5, 7 and "login". No match gives -1, -1
    // and an empty text.
    void findSearchesTextInUtf16Units_data()
    {
        chunkColumns();
        QTest::newRow("empty needle") << QByteArray("return n.find('abc', '')") << "0, 0, \"\"";
        QTest::newRow("absent") << QByteArray("return n.find('abc', 'x')") << "-1, -1, \"\"";
        QTest::newRow("plain") << QByteArray("return n.find('login: ', ': ')") << "5, 7, \"login\"";
        QTest::newRow("first of two") << QByteArray("return n.find('a-b-c', '-')") << "1, 2, \"a\"";
        // Five bytes stand before the x, but they form two characters of one UTF-16 unit each, so
        // the match starts at 2.
        QTest::newRow("two-byte and three-byte characters")
            << QByteArray("return n.find('\xc3\xa9\xe2\x82\xacx', 'x')") << QString::fromUtf8("2, 3, \"é€\"");
        // One character of four UTF-8 bytes takes a surrogate pair in UTF-16, so the x is again at
        // 2.
        QTest::newRow("outside the BMP counts two")
            << QByteArray("return n.find('\xf0\x9f\x98\x80x', 'x')") << QString::fromUtf8("2, 3, \"\xf0\x9f\x98\x80\"");
        QTest::newRow("ignoring case") << QByteArray("return n.find('ABC', 'b', true)") << "1, 2, \"A\"";
        QTest::newRow("case counts by default") << QByteArray("return n.find('ABC', 'b')") << "-1, -1, \"\"";
        QTest::newRow("false keeps case") << QByteArray("return n.find('ABC', 'b', false)") << "-1, -1, \"\"";
        // Lua's \255 is a single byte that cannot occur in UTF-8. It counts as one U+FFFD, which
        // also appears in the returned text.
        QTest::newRow("invalid UTF-8 is one replacement unit")
            << QByteArray("return n.find('\\255x', 'x')") << QString::fromUtf8("1, 2, \"\xef\xbf\xbd\"");
        // Lua's own string functions would turn 12 into '12'; this helper insists on real strings
        // for both arguments.
        QTest::newRow("number text refused")
            << QByteArray("return n.find(12, '1')") << "nil, \"Prompt matching requires UTF-8 strings.\"";
        QTest::newRow("number needle refused")
            << QByteArray("return n.find('12', 1)") << "nil, \"Prompt matching requires UTF-8 strings.\"";
    }
    void findSearchesTextInUtf16Units() { checkChunk(); }

    void stripRemovesCsiAndFinishedOscSequences_data()
    {
        chunkColumns();
        QTest::newRow("colour") << QByteArray("return n.strip('\\27[1;31mred\\27[0m')") << "\"red\"";
        QTest::newRow("private mode") << QByteArray("return n.strip('a\\27[?25lb')") << "\"ab\"";
        // The space before the q is an intermediate byte of the CSI sequence and has to go with
        // it.
        QTest::newRow("intermediate byte") << QByteArray("return n.strip('a\\27[2 qb')") << "\"ab\"";
        QTest::newRow("title ended by BEL") << QByteArray("return n.strip('a\\27]0;title\\7b')") << "\"ab\"";
        // After C++ and Lua unescaping this is ESC, a backslash and then the letter b, so the b
        // belongs to the text that stays.
        QTest::newRow("title ended by ESC backslash")
            << QByteArray("return n.strip('a\\27]2;title\\27\\\\b')") << "\"ab\"";
        // Without a terminator the end of the title is unknown, so everything from the ESC on is
        // kept. The fixture shows ESC as \x1b.
        QTest::newRow("unfinished OSC stays")
            << QByteArray("return n.strip('a\\27]0;tit')") << "\"a\\x1b]0;tit\"";
        // ESC ( B is neither CSI nor OSC, and the last ESC has nothing after it; both pass through
        // unchanged.
        QTest::newRow("other escapes stay") << QByteArray("return n.strip('a\\27(Bb\\27')") << "\"a\\x1b(Bb\\x1b\"";
        QTest::newRow("text keeps its characters")
            << QByteArray("return n.strip('\\27[1m\xc3\xa9t\xc3\xa9')") << QString::fromUtf8("\"été\"");
        QTest::newRow("number refused") << QByteArray("return n.strip(12)") << "nil, \"Capture must be text.\"";
    }
    void stripRemovesCsiAndFinishedOscSequences() { checkChunk(); }

    // Positions are bytes counted from 1 with an inclusive end, as in Lua's string.find, followed
    // by the captures. No match gives a single nil. This differs from n.find, which counts UTF-16
    // units from 0.
    void regexFindWorksOnBytes_data()
    {
        chunkColumns();
        QTest::newRow("plain") << QByteArray("return n.regex_find('abc', 'b')") << "2, 2";
        // false holds the place of a group that did not take part, so later captures keep their
        // position and a nil cannot cut the list short.
        QTest::newRow("group that took no part") << QByteArray("return n.regex_find('abc', '(x)?b')") << "2, 2, false";
        QTest::newRow("captures") << QByteArray("return n.regex_find('key=val', '(\\\\w+)=(\\\\w+)')")
                                  << "1, 7, \"key\", \"val\"";
        QTest::newRow("from init past the match") << QByteArray("return n.regex_find('abc', 'b', 3)") << "nil";
        // Zero and negative values count back from the end as length + init + 1: -1 gives 3 here,
        // and 0 gives 4, just past the last byte. Results below 1 are raised to 1.
        QTest::newRow("negative init") << QByteArray("return n.regex_find('abc', 'c', -1)") << "3, 3";
        QTest::newRow("far negative init starts at 1") << QByteArray("return n.regex_find('abc', 'a', -10)") << "1, 1";
        // An empty match has an end one below its start, so a match at position 4 shows as 4, 3.
        QTest::newRow("empty pattern at the end") << QByteArray("return n.regex_find('abc', '', 0)") << "4, 3";
        // Length + 1 is the last start allowed, where an empty match is still possible. Starting
        // at 5 finds nothing, even with an empty pattern.
        QTest::newRow("init just past the end") << QByteArray("return n.regex_find('abc', '$', 4)") << "4, 3";
        QTest::newRow("init beyond the end") << QByteArray("return n.regex_find('abc', '', 5)") << "nil";
        QTest::newRow("no match") << QByteArray("return n.regex_find('abc', 'z')") << "nil";
        QTest::newRow("case-sensitive") << QByteArray("return n.regex_find('ABC', 'b')") << "nil";
        QTest::newRow("dot does not cross lines") << QByteArray("return n.regex_find('a\\nb', 'a.b')") << "nil";
        QTest::newRow("anchors are not per line") << QByteArray("return n.regex_find('a\\nb', '^b')") << "nil";
        // The two invalid bytes in front count one each and do not stop the search; the two bytes
        // of é are then 3 and 4.
        QTest::newRow("UTF-8 bytes among invalid ones")
            << QByteArray("return n.regex_find('\\255\\254\xc3\xa9!', '\xc3\xa9')") << "3, 4";
        // Each dot takes one raw byte, including the zero byte, which must not end the text early.
        QTest::newRow("captures keep raw bytes")
            << QByteArray("return n.regex_find('x\\255\\0y', 'x(..)y')") << "1, 4, \"\\xff\\x00\"";
        // Unlike n.find, this helper accepts numbers and searches '12345' for '34'.
        QTest::newRow("numbers are converted") << QByteArray("return n.regex_find(12345, 34)") << "3, 4";
        // A pattern that does not compile raises an error instead of returning nil and a message.
        // Only the first 13 characters are compared, because the reason that follows is the regex
        // library's own wording.
        QTest::newRow("bad pattern raises")
            << QByteArray("local ok, m = pcall(n.regex_find, 'abc', '('); return ok, m:sub(1, 13)")
            << "false, \"bad regex (: \"";
        QTest::newRow("table text raises")
            << QByteArray("local ok, m = pcall(n.regex_find, {}, 'a'); return ok, m:match('bad argument #1') ~= nil")
            << "false, true";
        // 1.5 has no integer form, so the third argument is rejected rather than rounded.
        QTest::newRow("fractional init raises")
            << QByteArray("local ok, m = pcall(n.regex_find, 'abc', 'a', 1.5); return ok, m:match('#3') ~= nil")
            << "false, true";
    }
    void regexFindWorksOnBytes() { checkChunk(); }

    void regexFindKeepsWorkingPastItsCacheBound()
    {
        LuaTestState lua;
        // Every pass uses two new patterns, 2400 in all. The end is 'id', the digits and ';': for
        // i = 42 that is 2 + 3 = 5. A wrong result returns i or -i, which tells the failing pass
        // and call. The last line repeats a pattern from pass 7, which must still work after all
        // the others.
        QCOMPARE(lua.run("for i = 1, 1200 do\n"
                         "  local s, e = n.regex_find('id' .. i .. ';', 'id(' .. i .. ');')\n"
                         "  if s ~= 1 or e ~= #tostring(i) + 3 then return i end\n"
                         "  if n.regex_find('x', 'id' .. i) ~= nil then return -i end\n"
                         "end\n"
                         "return n.regex_find('id7;', 'id(7);')"),
                 QStringLiteral("1, 4, \"7\""));
    }

    void base64EncodesBytes_data()
    {
        chunkColumns();
        QTest::newRow("empty") << QByteArray("return n.base64('')") << "\"\"";
        QTest::newRow("padding") << QByteArray("return n.base64('hi')") << "\"aGk=\"";
        // The bits of 00 FF FE split into 0, 15, 63 and 62, so this row covers both / and + of the
        // standard alphabet.
        QTest::newRow("binary") << QByteArray("return n.base64('\\0\\255\\254')") << "\"AP/+\"";
        // 300 bytes become 400 characters, well past the 64 or 76 at which some encoders break
        // lines.
        QTest::newRow("no line breaks") << QByteArray("return n.base64(string.rep('a', 300)):find('\\n') == nil")
                                        << "true";
        QTest::newRow("number refused") << QByteArray("return n.base64(12)") << "nil, \"Binary data must be a Lua string.\"";
        QTest::newRow("nil refused") << QByteArray("return n.base64()") << "nil, \"Binary data must be a Lua string.\"";
    }
    void base64EncodesBytes() { checkChunk(); }

    void sleepTakesWholeMilliseconds_data()
    {
        chunkColumns();
        const QString refused = QStringLiteral("nil, \"Sleep requires milliseconds between 0 and 2147483647.\"");
        // Shows only that a fraction is accepted; sleepBlocksForItsTime measures the rounding.
        QTest::newRow("fraction rounds up") << QByteArray("return n.sleep(0.2)") << "true";
        QTest::newRow("zero") << QByteArray("return n.sleep(0)") << "true";
        QTest::newRow("numeric string") << QByteArray("return n.sleep('5')") << "true";
        QTest::newRow("negative") << QByteArray("return n.sleep(-1)") << refused;
        // One more than the largest 32-bit signed integer, 2147483647, which is still allowed.
        QTest::newRow("too long") << QByteArray("return n.sleep(2147483648)") << refused;
        // NaN compares false with everything, so a check that only looked for values below 0 or
        // above the maximum would let it through.
        QTest::newRow("NaN") << QByteArray("return n.sleep(0/0)") << refused;
        QTest::newRow("infinity") << QByteArray("return n.sleep(math.huge)") << refused;
        QTest::newRow("text") << QByteArray("return n.sleep('soon')") << refused;
        QTest::newRow("nothing") << QByteArray("return n.sleep()") << refused;
    }
    void sleepTakesWholeMilliseconds() { checkChunk(); }

    void sleepBlocksForItsTime()
    {
        LuaTestState lua;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(lua.run("return n.sleep(120.5)"), QStringLiteral("true"));
        // 120.5 rounds up to 121, so waking after 120 ms is an error. The upper bound is wide to
        // leave room for a busy machine.
        QVERIFY2(clock.elapsed() >= 121, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void nowCountsSecondsFromTheProgramStart()
    {
        LuaNativeOptions options;
        // The clock starts 150 ms before the Lua state exists, so the first n.now() must already
        // be at least 0.15. LuaTestState starts its own clock in its constructor, which is why
        // this test sets up the state by hand.
        options.clockStarted.start();
        QTest::qWait(150);
        lua_State *state = luaL_newstate();
        luaL_openlibs(state);
        luaOpenNatives(state, options);
        QVERIFY(luaL_dostring(state, "local n = __corvaso_native\n"
                                     "local a = n.now(); n.sleep(30); local b = n.now()\n"
                                     "return math.type(a), a, b - a") == LUA_OK);
        QCOMPARE(QString::fromUtf8(lua_tostring(state, 1)), QStringLiteral("float"));
        QVERIFY2(lua_tonumber(state, 2) >= 0.15 && lua_tonumber(state, 2) < 10, qPrintable(QString::number(lua_tonumber(state, 2))));
        QVERIFY2(lua_tonumber(state, 3) >= 0.03, qPrintable(QString::number(lua_tonumber(state, 3))));
        lua_close(state);
    }

    void readFileReturnsBytesUpToTheLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "empty" << qsizetype(0) << "0";
        // 16 * 1024 * 1024 bytes are still allowed; the limit is inclusive.
        QTest::newRow("exactly 16 MiB") << "limit" << qsizetype(16777216) << "16777216";
        QTest::newRow("one byte more") << "over" << qsizetype(16777217)
                                       << "nil, \"Lua file helpers are limited to 16 MB.\"";
    }
    void readFileReturnsBytesUpToTheLimit()
    {
        QFETCH(QString, name);
        QFETCH(qsizetype, size);
        QFETCH(QString, expected);
        writeBytes(name, size);
        LuaTestState lua;
        // Compares inside Lua and returns only the length and a flag, so a 16 MB text never has to
        // be shown. Accepted sizes therefore expect ", true" after the length, while the refused
        // size shows nil and the message.
        QCOMPARE(lua.run("local s, m = n.read_file(" + luaPath(name) + ")\n"
                         "if s then return #s, s == string.rep('a', #s) end return s, m"),
                 size <= 16777216 ? expected + QStringLiteral(", true") : expected);
    }

    void readFileRefusesBadPaths_data()
    {
        chunkColumns();
        QTest::newRow("missing file") << QByteArray("return n.read_file('/nonexistent/corvaso/x')")
                                      << "nil, \"No such file or directory\"";
        QTest::newRow("number path") << QByteArray("return n.read_file(12)") << "nil, \"File path must be UTF-8 text.\"";
        QTest::newRow("table path") << QByteArray("return n.read_file({'x'})") << "nil, \"File path must be UTF-8 text.\"";
        QTest::newRow("invalid UTF-8 path") << QByteArray("return n.read_file('/tmp/\\255')")
                                            << "nil, \"File path must be UTF-8 text.\"";
        // The device reports no useful size and never ends, so the limit has to hold while
        // reading, not just against the size known beforehand.
        QTest::newRow("endless device") << QByteArray("return n.read_file('/dev/zero')")
                                        << "nil, \"Lua file helpers are limited to 16 MB.\"";
    }
    void readFileRefusesBadPaths() { checkChunk(); }

    void readFileKeepsBinaryBytes()
    {
        QFile file(dir.filePath(QStringLiteral("binary")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the data starts with a zero byte. The \r\n pair must come
        // back as it is, without line-end conversion.
        file.write(QByteArray("\0\xff\r\n", 4));
        file.close();
        LuaTestState lua;
        QCOMPARE(lua.run("return n.read_file(" + luaPath(QStringLiteral("binary")) + ")"),
                 QStringLiteral("\"\\x00\\xff\\x0d\\x0a\""));
    }

    void writeFileReplacesTheFileWhole()
    {
        // The old content is longer than the new, so any of its bytes left after the end would
        // show up in the comparison.
        writeBytes(QStringLiteral("target"), 100, 'o');
        LuaTestState lua;
        const QByteArray target = luaPath(QStringLiteral("target"));
        QCOMPARE(lua.run("return n.write_file(" + target + ", 'new\\0bytes')"), QStringLiteral("true"));
        QFile file(dir.filePath(QStringLiteral("target")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Three letters, a zero byte and five letters make 9; without the length the expected
        // value would end at the zero byte.
        QCOMPARE(file.readAll(), QByteArray("new\0bytes", 9));
        QCOMPARE(lua.run("return n.write_file(" + luaPath(QStringLiteral("fresh")) + ", '')"), QStringLiteral("true"));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("fresh"))));
    }

    // TARGET, MISSING and FOLDER stand for paths that are known only once the test body has made
    // its temporary folder, which replaces them there.
    void writeFileRefusalsLeaveTheTargetAlone_data()
    {
        chunkColumns();
        const QString arguments = QStringLiteral("nil, \"write_file requires a UTF-8 path and a byte string.\"");
        QTest::newRow("over the limit") << QByteArray("return n.write_file(TARGET, string.rep('x', 16777217))")
                                        << "nil, \"Lua file helpers are limited to 16 MB.\"";
        QTest::newRow("number bytes") << QByteArray("return n.write_file(TARGET, 12)") << arguments;
        QTest::newRow("no bytes") << QByteArray("return n.write_file(TARGET)") << arguments;
        QTest::newRow("number path") << QByteArray("return n.write_file(12, 'x')") << arguments;
        QTest::newRow("invalid UTF-8 path") << QByteArray("return n.write_file('\\255', 'x')") << arguments;
        QTest::newRow("missing folder") << QByteArray("return n.write_file(MISSING, 'x')")
                                        << "nil, \"No such file or directory\"";
        // FAILS is no literal result: the test then accepts nil with whatever message came back,
        // as long as it is not empty.
        QTest::newRow("a folder as target") << QByteArray("return n.write_file(FOLDER, 'x')") << "FAILS";
    }
    void writeFileRefusalsLeaveTheTargetAlone()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QString, expected);
        // A new folder for each row, so the final listing sees only what this row's call left
        // behind.
        QTemporaryDir local;
        const auto path = [&](const char *name) { return '"' + local.filePath(QLatin1String(name)).toUtf8() + '"'; };
        QFile kept(local.filePath(QStringLiteral("kept")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write(QByteArray(10, 'k'));
        kept.close();
        QVERIFY(QDir(local.path()).mkpath(QStringLiteral("folder")));
        chunk.replace("TARGET", path("kept"));
        // The parent folder is not created, so the write fails for lack of a place to put the
        // file.
        chunk.replace("MISSING", path("missing/kept"));
        chunk.replace("FOLDER", path("folder"));
        LuaTestState lua;
        const QString shown = lua.run(chunk);
        // nil, a comma, a space and two quotes take 7 characters, so a longer result has a message
        // with at least one character.
        if (expected == QLatin1String("FAILS"))
            QVERIFY2(shown.startsWith(QLatin1String("nil, \"")) && shown.size() > 7, qPrintable(shown));
        else
            QCOMPARE(shown, expected);
        // Checked for every row, also where the call named another path: the ten k bytes must be
        // unchanged.
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray(10, 'k'));
        QVERIFY(QFileInfo(local.filePath(QStringLiteral("folder"))).isDir());
        // No temporary file of the failed write is left behind either.
        QCOMPARE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept")});
    }
};

QTEST_GUILESS_MAIN(TstLuaHelpers)
#include "tst_lua_helpers.moc"
