#include "session/transport_pty.h"

#include "app/paths.h"
#include "session/openssh_command.h"

#include <QDir>
#include <QFile>

namespace {

constexpr qsizetype traceTailLimit = 65536;

} // namespace

void PtyTransport::startOpenSsh(const QJsonObject &session, const QString &configDir,
                                const QProcessEnvironment &env, int cols, int rows)
{
    const QString client = findTool(sftpMode ? QStringLiteral("sftp") : QStringLiteral("ssh"));
    if (client.isEmpty()) {
        reportFinished(-1, QStringLiteral("OpenSSH client not found. Install openssh-client or provide tools/ssh.exe."));
        return;
    }
    // Host-key trust lives here; nobody else may read or plant it.
    const QString sshFolder = configDir + QStringLiteral("/ssh");
    QDir().mkpath(sshFolder);
    QFile::setPermissions(sshFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    if (sshMode) {
        QString error;
        if (!trace.create(configDir, error)) {
            reportFinished(-1, QStringLiteral("Cannot create private SSH diagnostics: ") + error);
            return;
        }
        tracePosition = 0;
        traceLog.reset();
        setProperty("traceTail", QByteArray());
    }
    QStringList arguments;
    QString refusal;
    if (!opensshArguments(session, configDir, trace.path, arguments, refusal)) {
        reportFinished(-1, refusal);
        return;
    }
    sessionOutputApart = sshMode && !opensshMayRunLocalCommand(session);
    reportStatus(QStringLiteral("Connecting — authenticate in the terminal…"));
    launch(client, arguments, env, session.value("workingDirectory").toString(), cols, rows);
}

// Reads what the client appended to its log since the last look; the login shows
// there, not reliably on the screen. The log stays open between looks, so a poll
// without news costs one read call.
void PtyTransport::watchTrace()
{
    if (!sshMode || !running || ready || trace.path.isEmpty())
        return;
    if (!traceLog) {
        auto log = std::make_unique<QFile>(trace.path);
        if (!log->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !log->seek(tracePosition))
            return;
        traceLog = std::move(log);
    }
    const QByteArray added = traceLog->readAll();
    if (added.isEmpty())
        return;
    QByteArray seen = property("traceTail").toByteArray() + added;
    tracePosition = traceLog->pos();
    if (seen.size() > traceTailLimit)
        seen.remove(0, seen.size() - traceTailLimit);
    setProperty("traceTail", seen);
    if (SshTraceFile::authenticationSucceeded(seen)) {
        ready = true;
        reportStatus(QStringLiteral("Connected — SSH authenticated"));
    }
}
