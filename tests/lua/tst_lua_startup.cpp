// Start-up of the real corvaso-lua program: command line, script loading, exit codes
// and the messages a user sees.
#include "lua_process.h"

#include <lua.hpp>

#include <QtTest>

// Runs the built runner as a child process and judges it from outside by exit code, standard
// output and error output. Scripts are written into a ScriptFolder and started with its run
// method, or with runLua where the command line or the working directory matters. Each test checks
// finished before the other fields, because a run that did not end has no exit code to compare.
// Exit code 2 stands for a wrong command line, and 1 for a script that could not be loaded or that
// failed.
class TstLuaStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // When this check fails, Qt Test runs none of the tests, so a missing program is reported
    // once, with its path, and not as a row of puzzling failures.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(luaRunnerProgram()), qPrintable(luaRunnerProgram()));
    }

    void versionAlonePrintsOneLine()
    {
        const LuaRun run = runLua({QStringLiteral("--version")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // LUA_RELEASE comes from the Lua headers and is joined to its neighbours at compile time,
        // so the expected line follows the Lua version this test is built with.
        QCOMPARE(run.out, QByteArray("Corvaso Lua 0.6.0 (" LUA_RELEASE ")\n"));
        QCOMPARE(run.err, QByteArray());
    }

    // The usage goes to the error output, leaving standard output empty for callers that read it.
    void noArgumentPrintsTheUsageAndExitsTwo()
    {
        const LuaRun run = runLua({});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, QByteArray("Usage: corvaso-lua script.lua [arguments...]\n"));
        QCOMPARE(run.out, QByteArray());
    }

    void versionWithAnotherArgumentIsAScriptPath()
    {
        ScriptFolder folder;
        // The option counts only when it stands alone. With a second argument the name is opened
        // as a file, and the fresh folder used as working directory has none of that name.
        const LuaRun run = runLua({QStringLiteral("--version"), QStringLiteral("x")}, luaCleanEnvironment(),
                                  folder.path(QString()));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QByteArray("No such file or directory\n"));
        QCOMPARE(run.out, QByteArray());
    }

    // The limit is inclusive: 16 * 1024 * 1024 = 16777216 bytes still run, and 16777217 are
    // refused without running the first line.
    void scriptSizeIsCheckedBeforeReading_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("exactly 16 MiB runs") << qsizetype(16777216) << 0 << QByteArray("ran\n") << QByteArray();
        QTest::newRow("one byte more is refused")
            << qsizetype(16777217) << 1 << QByteArray() << QByteArray("Lua script exceeds 16 MB.\n");
    }
    void scriptSizeIsCheckedBeforeReading()
    {
        QFETCH(qsizetype, size);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // The open comment at the end swallows the filler, so the script stays valid Lua at
        // whatever size.
        const QByteArray head = "print('ran')\n--";
        // The head has 15 bytes and the last line feed takes one, so 16777216 bytes need 16777200
        // letters between them.
        QByteArray script = head + QByteArray(size - head.size() - 1, 'x') + '\n';
        // Guards the sum above: one byte too few or too many would test the wrong side of the
        // limit.
        QCOMPARE(script.size(), size);
        ScriptFolder folder;
        const LuaRun run = folder.run(script);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, err);
    }

    // The mark is the three bytes EF BB BF that may open a UTF-8 file. An empty errorStart means
    // that the error output must be empty, otherwise it is what follows the script's path there.
    void headerLinesAreStrippedWithoutShiftingLines_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("errorStart");
        QTest::newRow("mark and #! line, error on line 3")
            << QByteArray("\xEF\xBB\xBF#!/usr/bin/env corvaso-lua\nprint('two')\nerror('three')\n") << 1
            << QByteArray("two\n") << QByteArray(":3: three\nstack traceback:\n");
        // The header is the whole file and has no line end to search for. What remains is an empty
        // script, which succeeds.
        QTest::newRow("#! line only, no line feed") << QByteArray("#!/usr/bin/env corvaso-lua") << 0 << QByteArray()
                                                    << QByteArray();
        QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBFprint('x')") << 0 << QByteArray("x\n") << QByteArray();
        QTest::newRow("#! after a blank line is Lua") << QByteArray("\n#!x\n") << 1 << QByteArray()
                                                      << QByteArray(":2: unexpected symbol near '#'\n");
    }
    void headerLinesAreStrippedWithoutShiftingLines()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, errorStart);
        ScriptFolder folder;
        const LuaRun run = folder.run(script);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out, out);
        const QByteArray scriptPath = folder.path(QStringLiteral("script.lua")).toUtf8();
        // Only the start is compared, because the traceback below it names places inside the
        // runner. An empty errorStart needs the exact comparison, since a prefix test cannot prove
        // silence.
        if (errorStart.isEmpty())
            QCOMPARE(run.err, QByteArray());
        else
            QVERIFY2(run.err.startsWith(scriptPath + errorStart), run.err.constData());
    }

    void argumentsReachArgAndTheChunk()
    {
        ScriptFolder folder;
        // Prints the arguments in both forms a script may use, the arg table and the dots of the
        // main chunk. Nothing stands at arg[-1], where a script might look for the interpreter's
        // name.
        folder.write(QStringLiteral("sub/args.lua"),
                     "print(arg[0])\n"
                     "print(#arg, arg[1], arg[2], arg[-1])\n"
                     "print(select('#', ...), ...)\n");
        // The path is given relative to the working directory, yet arg[0] is expected as the full
        // path under the folder. The accented argument checks that the text survives the way
        // through the command line as UTF-8.
        const LuaRun run = runLua({QStringLiteral("sub/args.lua"), QStringLiteral("one"), QString::fromUtf8("d\xc3\xa9j\xc3\xa0")},
                                  luaCleanEnvironment(), folder.path(QString()));
        QVERIFY(run.finished);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, folder.path(QStringLiteral("sub/args.lua")).toUtf8() + "\n"
                              "2\tone\td\xc3\xa9j\xc3\xa0\tnil\n"
                              "2\tone\td\xc3\xa9j\xc3\xa0\n");
    }

    void modulesBesideTheScriptComeFirst()
    {
        ScriptFolder folder;
        // The two files named m differ only in what they return, so the output tells which folder
        // was searched first. The second module checks the form with a folder and an init.lua.
        folder.write(QStringLiteral("scripts/m.lua"), "return 'beside m'");
        folder.write(QStringLiteral("scripts/pkg/init.lua"), "return 'beside pkg'");
        folder.write(QStringLiteral("m.lua"), "return 'working directory m'");
        // In Lua 5.4 require returns a second value, the place where the module was found. The
        // extra parentheses keep just the first, or print would add a path that changes with each
        // run.
        folder.write(QStringLiteral("scripts/main.lua"), "print(require('m'), (require('pkg')))");
        const LuaRun run = runLua({QStringLiteral("scripts/main.lua")}, luaCleanEnvironment(), folder.path(QString()));
        QVERIFY(run.finished);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, QByteArray("beside m\tbeside pkg\n"));
    }

    // PATH stands for the script's full path, which is known only once the folder exists. The last
    // column says whether a traceback must follow the message.
    void failuresExitOneWithTheirMessage_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("errorStart");
        QTest::addColumn<bool>("traceback");
        QTest::newRow("string error") << QByteArray("local function f() error('x') end\nf()") << QByteArray("PATH:1: x\n")
                                      << true;
        // Level 0 tells error to add no position, so the message stands alone.
        QTest::newRow("error without position") << QByteArray("error('plain', 0)") << QByteArray("plain\n") << true;
        QTest::newRow("number error") << QByteArray("error(42)") << QByteArray("42\n") << true;
        // A table has no text to show, so a fixed message takes its place and no traceback
        // follows.
        QTest::newRow("table error") << QByteArray("error({})") << QByteArray("Lua error (non-text value)\n") << false;
        QTest::newRow("compile error") << QByteArray("local = 1") << QByteArray("PATH:1: ") << false;
        // Removing the natives first makes the module load as it would in a plain Lua interpreter,
        // where it must explain itself.
        QTest::newRow("automation module without the runner's natives")
            << QByteArray("__corvaso_native = nil require('corvaso')")
            << QByteArray("Use Corvaso Terminal's bundled Lua runner\n") << true;
        // Outside the terminal program the compatibility module cannot find its tab.
        QTest::newRow("SyncTERM module without the program")
            << QByteArray("require('syncterm')") << QByteArray("syncterm.lua:") << true;
    }
    void failuresExitOneWithTheirMessage()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, errorStart);
        QFETCH(bool, traceback);
        ScriptFolder folder;
        const LuaRun run = folder.run("print('before')\n" + script);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // The rows count lines from their own text, so ":1:" becomes ":2:" to allow for the line
        // put in front. Rows without the placeholder stay as they are.
        errorStart.replace("PATH:1:", folder.path(QStringLiteral("script.lua")).toUtf8() + ":2:");
        QVERIFY2(run.err.startsWith(errorStart), run.err.constData());
        QCOMPARE(run.err.contains("\nstack traceback:\n"), traceback);
        QVERIFY(run.err.endsWith('\n'));
        // A compile error runs nothing; a run-time error ran the line before it.
        QCOMPARE(run.out, script.startsWith("local =") ? QByteArray() : QByteArray("before\n"));
    }

    void aPrecompiledChunkIsRefused()
    {
        ScriptFolder folder;
        const QString binary = folder.path(QStringLiteral("compiled.luac"));
        // The binary file is made by the same runner that must refuse it, so the refusal cannot
        // come from a different Lua version. The dumped function would print "ran" if it were
        // loaded and called.
        const LuaRun dump = folder.run("local f = assert(io.open(arg[1], 'wb'))\n"
                                       "f:write(string.dump(function() print('ran') end)) f:close()",
                                       {binary});
        QVERIFY(dump.finished);
        QCOMPARE(dump.exitCode, 0);
        const LuaRun run = runLua({binary});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.contains("attempt to load a binary chunk"), run.err.constData());
    }

    // Returned values do not reach the exit code, even false or 7; only os.exit sets it. In Lua
    // os.exit(false) means the system's failure code, 1 here.
    void exitCodesFollowTheScript_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("results are ignored") << QByteArray("return false, 7") << 0;
        QTest::newRow("os.exit with a code") << QByteArray("io.write('x') os.exit(3)") << 3;
        QTest::newRow("os.exit false") << QByteArray("os.exit(false)") << 1;
        QTest::newRow("empty script") << QByteArray() << 0;
    }
    void exitCodesFollowTheScript()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, exitCode);
        ScriptFolder folder;
        const LuaRun run = folder.run(script);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.err, QByteArray());
        // The x has no line feed and the script leaves through os.exit, so this shows that
        // buffered output is still written on that way out.
        if (script.contains("io.write"))
            QCOMPARE(run.out, QByteArray("x"));
    }

    void scriptsFindEveryStandardLibraryAndTheNatives()
    {
        ScriptFolder folder;
        // The names are sorted because pairs has no fixed order. The list is compared as a whole,
        // so adding or removing a native means changing the expected text below.
        const LuaRun run = folder.run(
            "local libs = {}\n"
            "for _, name in ipairs{'coroutine', 'table', 'io', 'os', 'string', 'math', 'utf8', 'debug', 'package'} do\n"
            "  libs[#libs + 1] = type(_G[name])\n"
            "end\n"
            "local names = {}\n"
            "for name, value in pairs(__corvaso_native) do names[#names + 1] = name .. ':' .. type(value) end\n"
            "table.sort(names)\n"
            "print(table.concat(libs, ','))\n"
            "print(table.concat(names, ','))\n");
        QVERIFY(run.finished);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, QByteArray("table,table,table,table,table,table,table,table,table\n"
                                     "base64:function,find:function,now:function,read_file:function,"
                                     "regex_find:function,rpc:function,sleep:function,strip:function,"
                                     "write_file:function\n"));
    }
};

QTEST_GUILESS_MAIN(TstLuaStartup)
#include "tst_lua_startup.moc"
