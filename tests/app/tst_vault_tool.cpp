/*
 * Checks how the vault functions drive the external tool: what they pass as arguments and standard
 * input, how they turn exit codes and messages into errors, and what happens on a hang or an early
 * end of the caller. init() puts a private bin folder first on PATH, and each test that needs a
 * tool writes its own shell script there. The script leaves its arguments, input or process id in
 * files of the same temporary folder, and recorded() reads them back. cleanup() restores PATH and
 * removes the script, so the next test starts without one.
 */
#include "app/vault.h"
#include "vault_read.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Cases a real Secret Service cannot be made to produce on demand (a hang, odd
// exit codes, a tool that cannot start) run against a stand-in `secret-tool`
// placed first on PATH. The stand-in records its arguments and standard input.

namespace {

// Both texts are compared word for word with what the vault functions report, so a change of
// wording there has to be made here too.
const QString missingToolText = QStringLiteral(
    "System credential storage requires secret-tool (libsecret-tools) and an unlocked Secret Service wallet.");
const QString hangText = QStringLiteral("Credential wallet did not respond. Unlock the desktop wallet and retry.");

enum class Call { Store, Read, Remove };

} // namespace

// Lets Call be used as a column type in the test tables. It has to stand outside the unnamed
// namespace, as it specialises a template of Qt's.
Q_DECLARE_METATYPE(Call)

class TstVaultTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void theSecretTravelsOnStandardInputNeverInTheArguments();
    void readAndRemoveSendTheAttributesAndNoInput_data();
    void readAndRemoveSendTheAttributesAndNoInput();
    void anEmptySecretStillClosesStandardInput();
    void aFailingToolReportsItsMessageOrExitCode_data();
    void aFailingToolReportsItsMessageOrExitCode();
    void aFailedReadStillReturnsTheTrimmedOutput();
    void withoutTheToolEveryCallFailsAtOnce();
    void aToolThatCannotStartReportsWhy();
    void aHangingToolIsKilledAfterFiveSeconds();
    void aSlowWalletAnswersLaterWhileTheEventLoopTurns();
    void aCallerThatGoesFirstGetsNoAnswerAndEndsTheTool();
    void anEarlierErrorTextMakesStoreAndRemoveFail();

private:
    bool installStandIn(const QByteArray &body);
    QByteArray recorded(const char *name) const;

    QTemporaryDir dir;
    QByteArray savedPath;
};

bool TstVaultTool::installStandIn(const QByteArray &body)
{
    // Writes a script that first records its arguments, one per line, and then runs the given
    // body. With "$@" in quotes an argument that contains blanks stays on one line, such as the
    // label with its two words and the id.
    QFile tool(dir.filePath("bin/secret-tool"));
    if (!tool.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    tool.write("#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > \"" + dir.filePath("args").toUtf8() + "\"\n" + body + "\n");
    // The file must be closed before it is run: the data has to be on disk, and Linux refuses to
    // execute a file that is still open for writing.
    tool.close();
    return tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray TstVaultTool::recorded(const char *name) const
{
    QFile file(dir.filePath(QLatin1String(name)));
    // A missing file gives a marker text and not an empty array, so a comparison with empty input
    // proves that the tool ran and read nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not written>");
}

void TstVaultTool::init()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("bin"));
    // The folder is shared by all tests of the class. Without these removals a test could read
    // what an earlier script recorded.
    QFile::remove(dir.filePath("args"));
    QFile::remove(dir.filePath("input"));
    QFile::remove(dir.filePath("pid"));
    savedPath = qgetenv("PATH");
    // The system folders stay behind the private one because the scripts call cat and sleep.
    qputenv("PATH", dir.filePath("bin").toUtf8() + ":/usr/bin:/bin");
}

void TstVaultTool::cleanup()
{
    qputenv("PATH", savedPath);
    QFile::remove(dir.filePath("bin/secret-tool"));
}

void TstVaultTool::theSecretTravelsOnStandardInputNeverInTheArguments()
{
    QVERIFY(installStandIn("cat > \"" + dir.filePath("input").toUtf8() + "\""));
    QString error;
    QVERIFY2(vaultStore("4f1c-id", QString::fromUtf8("s3cr\xc3\xa9t\n"), error), qPrintable(error));
    QCOMPARE(recorded("args"), QByteArray("store\n--label=Corvaso Terminal 4f1c-id\napplication\n"
                                          "corvaso-terminal\ncredential\n4f1c-id\n"));
    // The final line break must arrive too: storing passes the secret unchanged, and trimming
    // belongs to reading.
    QCOMPARE(recorded("input"), QByteArray("s3cr\xc3\xa9t\n"));
}

void TstVaultTool::readAndRemoveSendTheAttributesAndNoInput_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("arguments");

    QTest::newRow("read") << Call::Read << QByteArray("lookup\napplication\ncorvaso-terminal\ncredential\nid-7\n");
    QTest::newRow("remove") << Call::Remove << QByteArray("clear\napplication\ncorvaso-terminal\ncredential\nid-7\n");
}

void TstVaultTool::readAndRemoveSendTheAttributesAndNoInput()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, arguments);
    // cat ends at end of input, so the echo is reached only if the caller closes the channel. The
    // blanks around the text check that a read trims it to "from the tool".
    QVERIFY(installStandIn("cat > \"" + dir.filePath("input").toUtf8() + "\"; echo '  from the tool '"));
    QString error;
    if (call == Call::Read) {
        const VaultAnswer read = readFromVault("id-7");
        QCOMPARE(read.secret, QStringLiteral("from the tool"));
        error = read.error;
    } else {
        QVERIFY(vaultRemove("id-7", error));
    }
    QCOMPARE(error, QString());
    QCOMPARE(recorded("args"), arguments);
    QCOMPARE(recorded("input"), QByteArray());
}

void TstVaultTool::anEmptySecretStillClosesStandardInput()
{
    // `cat` ends only at end of input: without the close this would run into the time limit.
    QVERIFY(installStandIn("cat > \"" + dir.filePath("input").toUtf8() + "\"; exit 0"));
    QString error;
    QVERIFY2(vaultStore("id", QString(), error), qPrintable(error));
    QCOMPARE(recorded("input"), QByteArray());
}

void TstVaultTool::aFailingToolReportsItsMessageOrExitCode_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    // Without a message on standard error the exit code makes the text; with one, the trimmed
    // message does. A message of blanks alone trims to nothing and so falls back to the code.
    QTest::newRow("store, code 3, silent") << Call::Store << QByteArray("exit 3")
                                           << "secret-tool failed (exit code 3).";
    QTest::newRow("remove, code 1, silent") << Call::Remove << QByteArray("exit 1")
                                            << "secret-tool failed (exit code 1).";
    QTest::newRow("store, message with line break")
        << Call::Store << QByteArray("cat >/dev/null; printf 'Cannot create an item in a locked collection\\n' >&2; exit 1")
        << "Cannot create an item in a locked collection";
    QTest::newRow("remove, blank message counts as none")
        << Call::Remove << QByteArray("printf '  \\n' >&2; exit 4") << "secret-tool failed (exit code 4).";
    QTest::newRow("store, tool exits without reading the secret")
        << Call::Store << QByteArray("exit 2") << "secret-tool failed (exit code 2).";
}

void TstVaultTool::aFailingToolReportsItsMessageOrExitCode()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QVERIFY(installStandIn(body));
    QString got;
    // 4096 characters give the tool something real to leave unread. In the row where it exits at
    // once, the reported error must still be the exit code and not a failed write.
    const bool ok = call == Call::Store ? vaultStore("id", QString(4096, QLatin1Char('x')), got)
                                        : vaultRemove("id", got);
    QVERIFY(!ok);
    QCOMPARE(got, error);
}

void TstVaultTool::aFailedReadStillReturnsTheTrimmedOutput()
{
    // Output and failure can come together: the read hands over both, the output trimmed to
    // "partial" and the message as the error.
    QVERIFY(installStandIn("printf '\\n partial \\n'; echo 'locked' >&2; exit 1"));
    const VaultAnswer read = readFromVault("id");
    QCOMPARE(read.secret, QStringLiteral("partial"));
    QCOMPARE(read.error, QStringLiteral("locked"));
}

void TstVaultTool::withoutTheToolEveryCallFailsAtOnce()
{
    // Leaves out the system folders as well, so a secret-tool installed on this machine is not
    // found either.
    qputenv("PATH", dir.filePath("bin").toUtf8());  // holds no secret-tool
    QString error;
    QVERIFY(!vaultStore("id", "secret", error));
    QCOMPARE(error, missingToolText);
    const VaultAnswer read = readFromVault("id");
    QVERIFY(read.answered && !read.answeredAtOnce);
    QCOMPARE(read.secret, QString());
    QCOMPARE(read.error, missingToolText);
    // The failed store left its text in error. Left there, it would make the removal fail by
    // itself and the check below would prove nothing.
    error.clear();
    QVERIFY(!vaultRemove("id", error));
    QCOMPARE(error, missingToolText);
}

void TstVaultTool::aToolThatCannotStartReportsWhy()
{
    QFile tool(dir.filePath("bin/secret-tool"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // The script exists and is executable, so it is found, but its interpreter does not exist and
    // the start fails. The reason comes from the system, so the test asks only that there is one
    // and that it is not the missing-tool text.
    tool.write("#!/nonexistent/interpreter\n");
    tool.close();
    QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString error;
    QVERIFY(!vaultStore("id", "secret", error));
    QVERIFY(!error.isEmpty());
    QVERIFY(error != missingToolText);
    const VaultAnswer read = readFromVault("id");
    QVERIFY(read.answered && !read.answeredAtOnce);
    QVERIFY(!read.error.isEmpty());
    QVERIFY(read.error != missingToolText);
}

void TstVaultTool::aHangingToolIsKilledAfterFiveSeconds()
{
    // exec replaces the shell by sleep under the same process id. The id in the file is therefore
    // the one process there is to end, with no child left over.
    QVERIFY(installStandIn("echo $$ > \"" + dir.filePath("pid").toUtf8() + "\"; exec sleep 120"));
    QElapsedTimer timer;
    timer.start();
    const VaultAnswer read = readFromVault("id");
    QVERIFY(read.answered);
    QCOMPARE(read.secret, QString());
    QCOMPARE(read.error, hangText);
    // The limit is what the user waits on a locked wallet; it must not be skipped,
    // and the window goes on meanwhile.
    QVERIFY2(timer.elapsed() >= 4900, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(read.ticks >= 100, qPrintable(QString::number(read.ticks)));
    // A process that has ended but was not waited for still has its /proc entry, so this checks
    // that it was reaped, not just killed.
    QVERIFY(!QFile::exists("/proc/" + recorded("pid").trimmed()));
}

void TstVaultTool::aSlowWalletAnswersLaterWhileTheEventLoopTurns()
{
    // One second is well inside the five-second limit, so this has to succeed and not be cut off.
    QVERIFY(installStandIn("sleep 1; echo ' unlocked at last '"));
    const VaultAnswer read = readFromVault("id");
    QVERIFY(read.answered && !read.answeredAtOnce);
    QCOMPARE(read.error, QString());
    QCOMPARE(read.secret, QStringLiteral("unlocked at last"));
    QVERIFY2(read.ticks >= 20, qPrintable(QString::number(read.ticks)));
}

void TstVaultTool::aCallerThatGoesFirstGetsNoAnswerAndEndsTheTool()
{
    QVERIFY(installStandIn("echo $$ > \"" + dir.filePath("pid").toUtf8() + "\"; exec sleep 120"));
    bool answered = false;
    auto context = std::make_unique<QObject>();
    vaultRead("id", context.get(), [&answered](const QString &, const QString &) { answered = true; });
    // Waits until the script has written its id, since the test is about ending a tool that is
    // already running.
    QTRY_VERIFY(recorded("pid").trimmed().toInt() > 0);
    const QString process = "/proc/" + recorded("pid").trimmed();
    QVERIFY(QFile::exists(process));
    // Destroying the context must end the tool before reset() returns; the next check does not
    // wait.
    context.reset();
    QVERIFY(!QFile::exists(process));  // ended and reaped: nothing of it is left to arrive
    // Delivers whatever is still queued. An answer that was merely late would arrive here and set
    // the flag.
    QCoreApplication::processEvents();
    QVERIFY(!answered);
}

void TstVaultTool::anEarlierErrorTextMakesStoreAndRemoveFail()
{
    QVERIFY(installStandIn("cat >/dev/null; exit 0"));
    // The error argument is read as well as written. Text already in it makes both calls fail
    // although the tool exits with 0, and it is left as it was, so callers have to pass an empty
    // string.
    QString error = QStringLiteral("earlier");
    QVERIFY(!vaultStore("id", "secret", error));
    QVERIFY(!vaultRemove("id", error));
    QCOMPARE(error, QStringLiteral("earlier"));
}

QTEST_GUILESS_MAIN(TstVaultTool)
#include "tst_vault_tool.moc"
