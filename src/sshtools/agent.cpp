#include "sshtools/agent.h"

#include "app/child_start.h"

#include <QProcess>
#include <QProcessEnvironment>

QString Agent::startedPid;
QString Agent::startedSocket;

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
