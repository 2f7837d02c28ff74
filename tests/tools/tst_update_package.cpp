// The Debian package that an installed copy updates to: built by CPack from this build
// and unpacked into a scratch root, never installed.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Merges both output channels and fills `output` on failure too, so callers can pass it to
// QVERIFY2 as the message. A program that can't start, outlives `timeoutMs`, crashes or exits
// non-zero gives false.
bool run(const QString &program, const QStringList &arguments, QByteArray &output, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        // Kill and reap before reading, so what a hung program printed up to then still reaches
        // `output`.
        process.kill();
        process.waitForFinished(5000);
    }
    output = process.readAll();
    // The exit code means something only after a normal exit, so the status is tested first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

// Qt Test calls initTestCase() before the other slots. It fills `deb`, `root` and `files`, which
// the tests then only read, so they don't depend on each other's order. A skip or failure there
// keeps them all from running.
class TestUpdatePackage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void thePackageHoldsBothProgramsTheirLauncherIconAndHelp();
    void theDesktopFileIsValidAndNamesWhatThePackageInstalls();
    void anInstalledPackageIsWhatTheInstallKindLooksFor();

private:
    // Deletes its folder when the test object goes, taking the built package and the unpacked root
    // with it.
    QTemporaryDir scratch;
    QString deb;
    QString root;
    QStringList files;  // the package's paths as dpkg lists them once installed
};

void TestUpdatePackage::initTestCase()
{
    for (const char *tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is missing").arg(QLatin1String(tool))));
    }
    QByteArray output;
    // Building gets five minutes instead of run()'s default of one.
    QVERIFY2(run(QStringLiteral("cpack"),
                 {"-G", "DEB", "--config", CORVASO_BINARY_DIR "/CPackConfig.cmake", "-B", scratch.filePath("out")},
                 output, 300000),
             output.constData());
    const QStringList built = QDir(scratch.filePath("out")).entryList({"*.deb"}, QDir::Files);
    // Exactly one package must come out: first() below needs a non-empty list, and a second
    // package would make the choice arbitrary.
    QCOMPARE(built.size(), 1);
    deb = scratch.filePath("out/") + built.first();
    QVERIFY2(run("dpkg-deb", {"--contents", deb}, output), output.constData());
    for (const QString &line : QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts)) {
        // The path is the last space-separated column of the listing. "./usr/bin/" becomes
        // "/usr/bin/" and then "/usr/bin"; the entry "./" becomes "/", which the size check keeps
        // from being chopped to nothing.
        QString path = line.section(' ', -1);
        if (path.startsWith("./"))
            path = path.mid(1);
        if (path.endsWith('/') && path.size() > 1)
            path.chop(1);
        files << path;
    }
    root = scratch.filePath("root");
    QVERIFY2(run("dpkg-deb", {"-x", deb, root}, output), output.constData());
}

void TestUpdatePackage::thePackageHoldsBothProgramsTheirLauncherIconAndHelp()
{
    QByteArray output;
    // Asked for several fields, dpkg-deb prints "Name: value" lines. The newline in each expected
    // string rejects a longer value that merely starts the same.
    QVERIFY2(run("dpkg-deb", {"--field", deb, "Package", "Version", "Architecture"}, output), output.constData());
    QVERIFY2(output.contains("Package: corvaso-terminal\n"), output.constData());
    QVERIFY2(output.contains("Version: " CORVASO_VERSION "\n"), output.constData());
    for (const char *path : {"/usr/bin/corvaso-terminal", "/usr/bin/corvaso-lua",
                                "/usr/share/applications/corvaso-terminal.desktop",
                                "/usr/share/icons/hicolor/scalable/apps/corvaso-terminal.svg"})
        QVERIFY2(files.contains(path), qPrintable(path + QStringLiteral(" is not in the package")));
    // The Help menu looks beside the program: <bindir>/../share/corvaso-terminal/docs.
    for (const char *name : {"USER-GUIDE.md", "SCRIPTING-GUIDE.md", "LUA-SCRIPTING.md", "CAPABILITIES.md", "BUILDING.md"}) {
        const QFileInfo document(root + "/usr/bin/../share/corvaso-terminal/docs/" + name);
        QVERIFY2(document.isFile() && document.size() > 0, qPrintable(name));
    }
    // Runs the unpacked binary itself, so one that can't load or start on this machine fails here.
    QVERIFY2(run(root + "/usr/bin/corvaso-terminal", {"--version"}, output), output.constData());
    QVERIFY2(output.contains(CORVASO_VERSION), output.constData());
    QVERIFY(QFileInfo(root + "/usr/bin/corvaso-lua").isExecutable());
}

void TestUpdatePackage::theDesktopFileIsValidAndNamesWhatThePackageInstalls()
{
    const QString desktop = root + "/usr/share/applications/corvaso-terminal.desktop";
    QByteArray output;
    QVERIFY2(run("desktop-file-validate", {desktop}, output), output.constData());
    // The validator can print warnings and still exit with 0, so its silence is required as well.
    QVERIFY2(output.trimmed().isEmpty(), output.constData());
    QFile file(desktop);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Newlines on both sides demand the whole line: a TryExec key or an added argument doesn't
    // match.
    QVERIFY(text.contains("\nExec=corvaso-terminal\n"));
    QVERIFY(text.contains("\nIcon=corvaso-terminal\n"));
    QVERIFY(files.contains("/usr/share/icons/hicolor/scalable/apps/corvaso-terminal.svg"));
}

void TestUpdatePackage::anInstalledPackageIsWhatTheInstallKindLooksFor()
{
    // dpkg keeps an installed package's file list in /var/lib/dpkg/info/<Package>.list:
    // the install kind finds the package's program at exactly this path.
    QByteArray output;
    // For a single field dpkg-deb prints the bare value without its name, hence the direct
    // comparison.
    QVERIFY2(run("dpkg-deb", {"--field", deb, "Package"}, output), output.constData());
    QCOMPARE(output.trimmed(), QByteArray("corvaso-terminal"));
    QVERIFY(files.contains("/usr/bin/corvaso-terminal"));
    QVERIFY(QFileInfo(root + "/usr/bin/corvaso-terminal").isExecutable());
}

QTEST_MAIN(TestUpdatePackage)
#include "tst_update_package.moc"
