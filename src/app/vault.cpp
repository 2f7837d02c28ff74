/*
 * Stores, looks up and clears credential secrets by running secret-tool, either blocking through
 * secretCommand or from the event loop through secretRun and toolRun. Both ways find the tool
 * first, feed it the input and turn its end into one error text, where empty means success. Store,
 * lookup and clear build their arguments from the same attributes, which is how they reach the
 * same item.
 */
#include "app/vault.h"

#include "app/child_start.h"
#include "app/paths.h"
#include "app/tool_run.h"

#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <utility>

namespace {

constexpr int startLimitMs = 2000;
constexpr int finishLimitMs = 5000;
constexpr int killLimitMs = 30000;

const QString application = QStringLiteral("corvaso-terminal");
const QString missingToolText = QStringLiteral("System credential storage requires secret-tool (libsecret-tools) "
                                               "and an unlocked Secret Service wallet.");
const QString noAnswerText = QStringLiteral("Credential wallet did not respond. Unlock the desktop wallet and retry.");

// Zeroes the buffer in place only while no other QByteArray shares it; otherwise fill detaches
// first and the other holder keeps its bytes.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
}

// Name and value pairs that identify the item. A change here makes secrets stored earlier
// impossible to find. For the id "c7" the list is application, corvaso-terminal, credential, c7.
QStringList attributes(const QString &credentialId)
{
    return {QStringLiteral("application"), application, QStringLiteral("credential"), credentialId};
}

// The label, such as "Corvaso Terminal c7", is what the wallet shows; the item is found by its
// attributes. It is a single list element, so its spaces do not split it.
QStringList storeArguments(const QString &credentialId)
{
    return QStringList{QStringLiteral("store"), QStringLiteral("--label=Corvaso Terminal ") + credentialId}
        + attributes(credentialId);
}

QStringList removeArguments(const QString &credentialId)
{
    return QStringList{QStringLiteral("clear")} + attributes(credentialId);
}

// The tool's complaint when it failed; empty when it succeeded.
QString failureText(bool normalExit, int exitCode, const QByteArray &errors)
{
    // Callers take an empty text as success, so each failure must yield some text: exit code 1
    // with nothing on standard error gives "secret-tool failed (exit code 1)."
    if (normalExit && exitCode == 0)
        return QString();
    const QString text = QString::fromUtf8(errors).trimmed();
    return text.isEmpty() ? QStringLiteral("secret-tool failed (exit code %1).").arg(exitCode) : text;
}

// A start failure without a text of its own gets the no-answer text, since an empty result would
// read as success.
QString outcomeError(const ToolOutcome &outcome)
{
    switch (outcome.end) {
    case ToolOutcome::End::NotStarted:
        return outcome.startError.isEmpty() ? noAnswerText : outcome.startError;
    case ToolOutcome::End::TimedOut:
        return noAnswerText;
    case ToolOutcome::End::Finished:
        break;
    }
    return failureText(outcome.normalExit, outcome.exitCode, outcome.errors);
}

// Runs secret-tool once without waiting; `done` gets the trimmed output and the error.
void secretRun(const QStringList &arguments, QByteArray input, QObject *context,
               std::function<void(const QByteArray &output, const QString &error)> done)
{
    const QString program = findTool(QStringLiteral("secret-tool"));
    if (program.isEmpty()) {
        wipe(input);
        // The zero timer keeps the promise toolRun makes: done runs from the event loop, not
        // inside this call, and is dropped when context is destroyed first.
        QTimer::singleShot(0, context, [done = std::move(done)] { done({}, missingToolText); });
        return;
    }
    toolRun(context, program, arguments, {}, std::move(input), {startLimitMs, finishLimitMs},
            [done = std::move(done)](ToolOutcome &outcome) {
                // Passed on by reference and zeroed right after done returns, so done must copy
                // what it wants to keep.
                QByteArray output = outcome.output.trimmed();
                done(output, outcomeError(outcome));
                wipe(output);
            });
}

// Runs secret-tool once and waits for it; for the blocking callers.
QByteArray secretCommand(const QStringList &arguments, QByteArray input, QString &error)
{
    const QString program = findTool(QStringLiteral("secret-tool"));
    if (program.isEmpty()) {
        wipe(input);
        error = missingToolText;
        return {};
    }

    QProcess process;
    childStart(process, program, arguments);
    if (!process.waitForStarted(startLimitMs)) {
        wipe(input);
        error = process.errorString();
        return {};
    }
    // Written from raw memory so that QProcess copies the bytes instead of sharing
    // the buffer that is wiped below.
    if (!input.isEmpty())
        process.write(input.constData(), input.size());
    wipe(input);
    // The tool reads until end of input, so even an empty secret needs the close.
    process.closeWriteChannel();

    // Blocks the calling thread. The limits add up: 2 s to start, 5 s to finish and up to 30 s
    // after the kill make about 37 s at worst.
    if (!process.waitForFinished(finishLimitMs)) {
        // A locked wallet makes the tool wait for an unlock prompt that may never come.
        process.kill();
        // Waits for the killed tool to end, so that the QProcess is not destroyed while its
        // program still runs.
        process.waitForFinished(killLimitMs);
        error = noAnswerText;
        return {};
    }

    QByteArray output = process.readAllStandardOutput();
    const QByteArray result = output.trimmed();
    wipe(output);
    const QString failure =
        failureText(process.exitStatus() == QProcess::NormalExit, process.exitCode(), process.readAllStandardError());
    // On success error stays untouched, so a text left in it from before would make vaultStore and
    // vaultRemove report failure.
    if (!failure.isEmpty())
        error = failure;
    // Returned after a failed exit too; error, not the result, tells whether the run succeeded.
    return result;
}

} // namespace

bool vaultStore(const QString &credentialId, const QString &secret, QString &error)
{
    QByteArray ignored = secretCommand(storeArguments(credentialId), secret.toUtf8(), error);
    wipe(ignored);
    return error.isEmpty();
}

bool vaultRemove(const QString &credentialId, QString &error)
{
    QByteArray ignored = secretCommand(removeArguments(credentialId), {}, error);
    wipe(ignored);
    return error.isEmpty();
}

void vaultStoreAsync(const QString &credentialId, const QString &secret, QObject *context, VaultDone done)
{
    secretRun(storeArguments(credentialId), secret.toUtf8(), context,
              [done = std::move(done)](const QByteArray &, const QString &error) { done(error); });
}

void vaultRemoveAsync(const QString &credentialId, QObject *context, VaultDone done)
{
    secretRun(removeArguments(credentialId), {}, context,
              [done = std::move(done)](const QByteArray &, const QString &error) { done(error); });
}

void vaultRead(const QString &credentialId, QObject *context, VaultReadDone done)
{
    secretRun(QStringList{QStringLiteral("lookup")} + attributes(credentialId), {}, context,
              [done = std::move(done)](const QByteArray &output, const QString &error) {
                  // Decoding makes a separate QString, which outlasts the wiping of output in
                  // secretRun. UTF-8 matches how the store calls encode the secret.
                  done(QString::fromUtf8(output), error);
              });
}
