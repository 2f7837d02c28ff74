#include "app/vault.h"

#include "app/child_start.h"
#include "app/paths.h"

#include <QProcess>
#include <QStringList>

namespace {

constexpr int startLimitMs = 2000;
constexpr int finishLimitMs = 5000;
constexpr int killLimitMs = 30000;

const QString application = QStringLiteral("corvaso-terminal");

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
}

QStringList attributes(const QString &credentialId)
{
    return {QStringLiteral("application"), application, QStringLiteral("credential"), credentialId};
}

// Runs secret-tool once. The secret only ever travels on standard input and
// standard output, never in the argument list, and our copies are wiped.
QByteArray secretCommand(const QStringList &arguments, QByteArray input, QString &error)
{
    const QString program = findTool(QStringLiteral("secret-tool"));
    if (program.isEmpty()) {
        wipe(input);
        error = QStringLiteral("System credential storage requires secret-tool (libsecret-tools) "
                               "and an unlocked Secret Service wallet.");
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
        error = QStringLiteral("Credential wallet did not respond. Unlock the desktop wallet and retry.");
        return {};
    }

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

QString vaultRead(const QString &credentialId, QString &error)
{
    QByteArray output = secretCommand(QStringList{QStringLiteral("lookup")} + attributes(credentialId), {}, error);
    const QString secret = QString::fromUtf8(output);
    wipe(output);
    return secret;
}

bool vaultRemove(const QString &credentialId, QString &error)
{
    QByteArray ignored = secretCommand(QStringList{QStringLiteral("clear")} + attributes(credentialId), {}, error);
    wipe(ignored);
    return error.isEmpty();
}
