/*
 * Checks the writing of desktop launchers that open a saved session, from the escaping of one
 * string up to a real launch. The two text helpers are compared with tables of exact results, then
 * writeSessionShortcut is judged by the bytes and mode of the file it writes, and by its message
 * and the missing file when it refuses. Two outside tools, desktop-file-validate and gio, give a
 * second opinion where installed. The tests share one temporary folder, and the program file made
 * in it before the first test runs.
 */
#include "app/launch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

// Records its arguments, NUL-separated, beside itself; renamed into place so a
// reader never sees half a file.
const QByteArray recorder = "#!/bin/sh\n"
                            "out=\"$(dirname \"$0\")/argv\"\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\n"
                            "mv \"$out.part\" \"$out\"\n";

// One string holding a blank, both quotes, a dollar, backticks, a backslash, percent signs, a
// semicolon and an equals sign, so a single round trip covers them together.
const QString hostile = QStringLiteral("a b\"c$HOME`id`\\d%f%%e'f;g=h");

// A file that cannot be opened reads as empty, so a check that some text is absent proves nothing
// unless another check shows the file was there.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask drops the file type bits and keeps permissions plus setuid, setgid and sticky. A failed
// stat gives 0, which cannot pass for 0700.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class LauncherTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString program;  // an existing regular file

private Q_SLOTS:
    // Qt Test runs this once, before the other slots. The file gets no execute permission, yet
    // launchers are written for it below: an existing regular file is enough.
    void initTestCase()
    {
        program = dir.filePath("prog");
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }

    void argumentsAreQuotedThenEscaped_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "abc" << "\"abc\"";
        QTest::newRow("blank") << "a b" << "\"a b\"";
        // Two passes add up here: quoting turns a"b into a\"b, then escaping the value doubles
        // that backslash, giving a\\"b in the file.
        QTest::newRow("double quote") << "a\"b" << "\"a\\\\\"b\"";
        QTest::newRow("dollar") << "$x" << "\"\\\\$x\"";
        QTest::newRow("backtick") << "`x`" << "\"\\\\`x\\\\`\"";
        // One backslash becomes two by quoting and four by escaping the value.
        QTest::newRow("backslash") << "a\\b" << "\"a\\\\\\\\b\"";
        QTest::newRow("percent") << "100%f" << "\"100%%f\"";
        // Only the value pass touches these, so each ends up with a single backslash in the file,
        // not two.
        QTest::newRow("newline, return, tab") << "a\nb\rc\td" << "\"a\\nb\\rc\\td\"";
        QTest::newRow("single quote and semicolon") << "it's;x=y" << "\"it's;x=y\"";
        QTest::newRow("empty") << "" << "\"\"";
    }

    void argumentsAreQuotedThenEscaped()
    {
        QFETCH(QString, argument);
        QFETCH(QString, written);
        QCOMPARE(desktopArgument(argument), written);
    }

    void valuesEscapeOnlyFourCharacters()
    {
        // The four are backslash, tab, return and newline; the leading blank and the rest stay as
        // they are. A backslash followed by n in the input gets a doubled backslash, which keeps
        // it distinct from a real newline, written as \n.
        QCOMPARE(desktopValue(" lead\\n\t\"$%;=\r\n"), QString(" lead\\\\n\\t\"$%;=\\r\\n"));
    }

    void launcherHasNineLinesAndMode0700_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("open umask") << 0;
        QTest::newRow("strict umask") << 077;
        QTest::newRow("usual umask") << 022;
    }

    void launcherHasNineLinesAndMode0700()
    {
        QFETCH(int, mask);
        // The number is printed in decimal, so mask 077 gives l63.desktop; each row gets a file of
        // its own.
        const QString file = dir.filePath(QString("l%1.desktop").arg(mask));
        // The umask belongs to the whole process. It is put back before the first check, because a
        // failing QVERIFY2 returns at once and would leave it set for later tests.
        const mode_t old = ::umask(mode_t(mask));
        QString error;
        const bool ok = writeSessionShortcut(file, program, "/profile dir", "the-id", " Lead\tTab\nLine", error);
        ::umask(old);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(modeOf(file), mode_t(0700));
        const QByteArray bytes = readAll(file);
        QVERIFY(bytes.endsWith("Categories=Network;TerminalEmulator;\n"));
        // Without dropping the final newline, split would yield a tenth, empty piece.
        const QList<QByteArray> lines = bytes.chopped(1).split('\n');
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.at(0), QByteArray("[Desktop Entry]"));
        QCOMPARE(lines.at(1), QByteArray("Type=Application"));
        QCOMPARE(lines.at(2), QByteArray("Version=1.0"));
        QCOMPARE(lines.at(3), QByteArray("Name= Lead\\tTab\\nLine"));
        QCOMPARE(lines.at(4), QByteArray("Comment=Open a saved Corvaso Terminal session"));
        // Looked up rather than written out, since the folder holding env differs between systems.
        const QString env = QStandardPaths::findExecutable("env");
        QCOMPARE(QString::fromUtf8(lines.at(5)), "Exec=\"" + env + "\" \"" + program
                                                     + "\" --config \"/profile dir\" --open-session \"the-id\"");
        QCOMPARE(lines.at(6), QByteArray("Icon=corvaso-terminal"));
        QCOMPARE(lines.at(7), QByteArray("Terminal=false"));
        QVERIFY(!bytes.contains('\r'));
    }

    void refusesWhatCannotBeLaunched_data()
    {
        QTest::addColumn<QString>("programPath");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        const QString choose = "Choose an existing application and saved session.";
        // The program is valid in this row, so the empty id alone must cause the refusal.
        QTest::newRow("empty id") << "prog" << "" << choose;
        QTest::newRow("program is a folder") << "." << "id" << choose;
        QTest::newRow("program missing") << "nothing-here" << "id" << choose;
    }

    void refusesWhatCannotBeLaunched()
    {
        QFETCH(QString, programPath);
        QFETCH(QString, id);
        QFETCH(QString, error);
        const QString file = dir.filePath("refused.desktop");
        QString actual;
        QVERIFY(!writeSessionShortcut(file, dir.filePath(programPath), "/p", id, "n", actual));
        QCOMPARE(actual, error);
        QVERIFY(!QFile::exists(file));
    }

    void withoutEnvNoFileIsWritten()
    {
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        // The PATH now names only an empty folder, so no env can be found. It is restored before
        // the checks, as later tests look up their tools through it.
        qputenv("PATH", QFile::encodeName(empty.path()));
        QString error;
        const QString file = dir.filePath("noenv.desktop");
        const bool ok = writeSessionShortcut(file, program, "/p", "id", "n", error);
        qputenv("PATH", path);
        QVERIFY(!ok);
        QCOMPARE(error, QString("The system env utility is required for desktop shortcuts."));
        QVERIFY(!QFile::exists(file));
    }

    void anExistingLauncherIsReplaced()
    {
        const QString file = dir.filePath("replace.desktop");
        QString error;
        QVERIFY(writeSessionShortcut(file, program, "/p", "first", "n", error));
        QVERIFY(writeSessionShortcut(file, program, "/p", "second", "n", error));
        QVERIFY(readAll(file).contains("\"second\""));
        QVERIFY(!readAll(file).contains("\"first\""));
    }

    void unwritableTargetFailsWithTheFilesText()
    {
        QString error;
        // The parent in this path is a regular file, so creating anything below it fails whatever
        // the user's permissions, even for root.
        QVERIFY(!writeSessionShortcut(dir.filePath("prog/inside.desktop"), program, "/p", "id", "n", error));
        QVERIFY(!error.isEmpty());
    }

    void desktopFileValidateAcceptsAHostileLauncher()
    {
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty())
            QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
        const QString file = dir.filePath("valid.desktop");
        QString error;
        // A newline written raw in the name would start a second Exec line, and the trailing
        // backslash could run into the line's end.
        QVERIFY2(writeSessionShortcut(file, program, dir.filePath(hostile), hostile,
                                      hostile + "\nExec=/bin/false\r\tx\\", error),
                 qPrintable(error));
        QProcess process;
        process.start(validator, {file});
        QVERIFY(process.waitForFinished(30000));
        const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
        // Warnings alone pass; a nonzero exit code or an "error:" in either stream fails.
        QVERIFY2(process.exitCode() == 0 && !output.contains("error:"), output.constData());
    }

    // gio parses the Exec line the way desktops do and starts it: the recorder
    // must see exactly the intended arguments, and no shell must ever run them.
    void execLineParsesBackToTheIntendedArguments()
    {
        const QString gio = QStandardPaths::findExecutable("gio");
        if (gio.isEmpty())
            QSKIP("gio (libglib2.0-bin) is not installed");
        // Not the whole hostile text: env takes a first argument holding "=" for
        // a variable assignment, so a program path must not contain one.
        const QString folder = dir.filePath(QString("bin " + hostile).remove('='));
        QVERIFY(QDir().mkpath(folder));
        const QString script = folder + "/record";
        {
            // The block closes the script before it is launched: until then its text may sit in
            // the buffer, and Linux refuses to execute a file open for writing.
            QFile file(script);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(recorder);
        }
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // The equals sign can stay here, because env stops looking for assignments once it has met
        // the program.
        const QString profile = dir.filePath("profile " + hostile);
        const QString id = "id " + hostile + " $(touch pwned) ; touch pwned2";
        const QString name = "name " + hostile + "\nExec=/bin/sh -c 'touch pwned3'";
        const QString file = dir.filePath("launch.desktop");
        QString error;
        QVERIFY2(writeSessionShortcut(file, script, profile, id, name, error), qPrintable(error));

        QProcess process;
        // The touch commands name relative files, so if one ran it would leave its trace in this
        // folder, where the last loop looks.
        process.setWorkingDirectory(dir.path());
        process.start(gio, {"launch", file});
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        const QString argvFile = folder + "/argv";
        // gio may exit before the program it started has finished, so the result is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argvFile), 20000);
        QList<QByteArray> argv = readAll(argvFile).split('\0');
        // Each argument ends in a NUL, so four arguments split into five pieces, the last one
        // empty.
        QCOMPARE(argv.takeLast(), QByteArray());
        QStringList arguments;
        for (const QByteArray &argument : argv)
            arguments.append(QString::fromUtf8(argument));
        QCOMPARE(arguments, QStringList({"--config", profile, "--open-session", id}));
        for (const char *trace : {"pwned", "pwned2", "pwned3"})
            QVERIFY(!QFile::exists(dir.filePath(QLatin1String(trace))));
    }
};

// No window is needed, so the tests run without a display.
QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
