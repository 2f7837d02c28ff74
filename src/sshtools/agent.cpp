#include "sshtools/agent.h"

#include "app/child_start.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

QString Agent::startedPid;
QString Agent::startedSocket;
int Agent::runLimitMs = 60000;

bool Agent::run(const QStringList &arguments, const QString &secret, QString &output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!secret.isEmpty()) {
        environment.insert(QStringLiteral("SSH_ASKPASS"), QCoreApplication::applicationFilePath());
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        environment.insert(QStringLiteral("CORVASO_ASKPASS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("CORVASO_KEY_PASSPHRASE"), secret);
        environment.remove(QStringLiteral("DISPLAY"));
    } else {
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    childStart(process, QStringLiteral("ssh-add"), arguments);
    if (!process.waitForStarted(5000)) {
        output = QStringLiteral("Cannot run ssh-add: ") + process.errorString()
            + QStringLiteral(". Install the OpenSSH client.");
        return false;
    }
    if (!process.waitForFinished(runLimitMs)) {
        // A run that never ends (a prompt nobody answers) is ended, never waited for.
        process.kill();
        process.waitForFinished(5000);
        output = QStringLiteral("ssh-add did not finish within %1 seconds.").arg(runLimitMs / 1000);
        return false;
    }
    output = (QString::fromLocal8Bit(process.readAllStandardOutput())
              + QString::fromLocal8Bit(process.readAllStandardError()))
                 .trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (output.isEmpty())
            output = QStringLiteral("ssh-add failed");
        return false;
    }
    return true;
}

namespace {

QString shellValue(const QString &output, const QString &name)
{
    for (const QString &piece : output.split(u';')) {
        const QString trimmed = piece.trimmed();
        if (trimmed.startsWith(name + u'='))
            return trimmed.mid(name.size() + 1);
    }
    return QString();
}

} // namespace

bool Agent::start(QString &message)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    childStart(process, QStringLiteral("ssh-agent"), {QStringLiteral("-s")});
    if (!process.waitForStarted(5000) || !process.waitForFinished(10000)) {
        message = QStringLiteral("Cannot run ssh-agent: ") + process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
        return false;
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString socket = shellValue(output, QStringLiteral("SSH_AUTH_SOCK"));
    const QString pid = shellValue(output, QStringLiteral("SSH_AGENT_PID"));
    if (socket.isEmpty() || pid.isEmpty()) {
        message = QStringLiteral("ssh-agent did not start: ")
            + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    stop();
    startedSocket = socket;
    startedPid = pid;
    qputenv("SSH_AUTH_SOCK", socket.toLocal8Bit());
    qputenv("SSH_AGENT_PID", pid.toLocal8Bit());
    message = QStringLiteral("Started an SSH agent (") + socket + QStringLiteral("). New sessions use it.");
    return true;
}

void Agent::stop()
{
    if (startedPid.isEmpty())
        return;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SSH_AGENT_PID", startedPid);
    environment.insert("SSH_AUTH_SOCK", startedSocket);
    process.setProcessEnvironment(environment);
    childStart(process, QStringLiteral("ssh-agent"), {QStringLiteral("-k")});
    process.waitForFinished(5000);
    startedPid.clear();
    startedSocket.clear();
}

QList<AgentKey> Agent::parseList(const QString &text)
{
    QList<AgentKey> keys;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        bool number = false;
        (void)line.left(space).toULongLong(&number);
        if (!number)
            continue;
        AgentKey key;
        key.bits = line.left(space);
        const QString rest = line.mid(space + 1);
        const qsizetype next = rest.indexOf(u' ');
        key.fingerprint = next < 0 ? rest : rest.left(next);
        const QString tail = next < 0 ? QString() : rest.mid(next + 1);
        const qsizetype open = tail.lastIndexOf(QStringLiteral(" ("));
        if (open >= 0 && tail.endsWith(u')')) {
            key.comment = tail.left(open);
            key.type = tail.mid(open + 2, tail.size() - open - 3);
        } else {
            key.comment = tail;
        }
        keys.append(key);
    }
    return keys;
}

QStringList Agent::pkcs11Candidates()
{
    static const char *const paths[] = {
        "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",        "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so",
        "/usr/lib/opensc-pkcs11.so",                         "/usr/lib64/opensc-pkcs11.so",
        "/usr/lib/x86_64-linux-gnu/libykcs11.so",            "/usr/lib/x86_64-linux-gnu/libykcs11.so.2",
        "/usr/lib64/libykcs11.so",                           "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
        "/usr/lib/softhsm/libsofthsm2.so"};
    QStringList found;
    for (const char *path : paths) {
        if (QFileInfo::exists(QLatin1StringView(path)))
            found.append(QLatin1StringView(path));
    }
    return found;
}
