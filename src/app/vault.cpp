#include "app/vault.h"

#include "app/child_start.h"
#include "app/paths.h"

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

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
}

QStringList attributes(const QString &credentialId)
{
    return {QStringLiteral("application"), application, QStringLiteral("credential"), credentialId};
}

// The trimmed standard output of a finished tool; its complaint when it failed.
QByteArray finishedOutput(QProcess &process, QString &error)
{
    QByteArray output = process.readAllStandardOutput();
    const QByteArray result = output.trimmed();
    wipe(output);
    const int exitCode = process.exitCode();
    if (process.exitStatus() != QProcess::NormalExit || exitCode != 0) {
        error = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (error.isEmpty())
            error = QStringLiteral("secret-tool failed (exit code %1).").arg(exitCode);
    }
    return result;
}

// One lookup in flight, owned by the caller's context object. The tool's own
// signals and one deadline drive it; nothing waits.
class VaultLookup : public QObject {
public:
    VaultLookup(QObject *context, VaultReadDone done) : QObject(context), done(std::move(done))
    {
        // Precise: a coarse timer may end the user's wait on the wallet early.
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, this, [this] {
            const bool started = process.state() == QProcess::Running;
            process.kill();
            answer({}, started || process.errorString().isEmpty() ? noAnswerText : process.errorString());
        });
        QObject::connect(&process, &QProcess::started, this, [this] { deadline.start(finishLimitMs); });
        QObject::connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError kind) {
            if (kind == QProcess::FailedToStart)
                answer({}, process.errorString());
        });
        QObject::connect(&process, &QProcess::finished, this, [this] {
            QString error;
            QByteArray output = finishedOutput(process, error);
            answer(output, error);
            wipe(output);
        });
    }

    ~VaultLookup() override
    {
        // A killed tool ends at once; waiting here keeps QProcess from complaining.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
    }

    void start(const QString &program, const QStringList &arguments)
    {
        deadline.start(startLimitMs);
        childStart(process, program, arguments);
        // The tool reads until end of input; a lookup gives it none.
        process.closeWriteChannel();
    }

private:
    // Queued, so that even a tool failing inside start() answers from the event loop.
    void answer(const QByteArray &output, const QString &error)
    {
        if (!done)
            return;
        deadline.stop();
        QMetaObject::invokeMethod(
            this,
            [this, callback = std::exchange(done, nullptr), secret = QString::fromUtf8(output), error] {
                deleteLater();
                callback(secret, error);
            },
            Qt::QueuedConnection);
    }

    QProcess process;
    QTimer deadline;
    VaultReadDone done;
};

// Runs secret-tool once. The secret only ever travels on standard input and
// standard output, never in the argument list, and our copies are wiped.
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

    if (!process.waitForFinished(finishLimitMs)) {
        // A locked wallet makes the tool wait for an unlock prompt that may never come.
        process.kill();
        process.waitForFinished(killLimitMs);
        error = noAnswerText;
        return {};
    }

    return finishedOutput(process, error);
}

} // namespace

bool vaultStore(const QString &credentialId, const QString &secret, QString &error)
{
    const QStringList arguments = QStringList{QStringLiteral("store"),
                                              QStringLiteral("--label=Corvaso Terminal ") + credentialId}
        + attributes(credentialId);
    QByteArray ignored = secretCommand(arguments, secret.toUtf8(), error);
    wipe(ignored);
    return error.isEmpty();
}

void vaultRead(const QString &credentialId, QObject *context, VaultReadDone done)
{
    const QString program = findTool(QStringLiteral("secret-tool"));
    if (program.isEmpty()) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(QString(), missingToolText); });
        return;
    }
    auto *lookup = new VaultLookup(context, std::move(done));
    lookup->start(program, QStringList{QStringLiteral("lookup")} + attributes(credentialId));
}

bool vaultRemove(const QString &credentialId, QString &error)
{
    QByteArray ignored = secretCommand(QStringList{QStringLiteral("clear")} + attributes(credentialId), {}, error);
    wipe(ignored);
    return error.isEmpty();
}
