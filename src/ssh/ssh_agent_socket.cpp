/*
 * Keeps one process-wide record of the SSH agent in use and answers from it under a mutex, falling
 * back to the environment until an agent is published.
 */
#include "ssh/ssh_agent_socket.h"

#include <QMutex>

namespace {

struct PublishedAgent {
    QMutex mutex;
    // A flag of its own, so even an empty published socket replaces the environment's.
    bool published = false;  // false: the environment's own agent
    QString socket;
    QString pid;
};

PublishedAgent &publishedAgent()
{
    static PublishedAgent agent;
    return agent;
}

} // namespace

QString sshAgentSocket()
{
    PublishedAgent &agent = publishedAgent();
    QMutexLocker lock(&agent.mutex);
    return agent.published ? agent.socket : qEnvironmentVariable("SSH_AUTH_SOCK");
}

void sshPublishAgent(const QString &socket, const QString &pid)
{
    PublishedAgent &agent = publishedAgent();
    QMutexLocker lock(&agent.mutex);
    // All three fields change under one lock, so no reader pairs a new socket with an old pid.
    agent.published = true;
    agent.socket = socket;
    agent.pid = pid;
}

void sshAgentEnvironment(QProcessEnvironment &environment)
{
    PublishedAgent &agent = publishedAgent();
    QMutexLocker lock(&agent.mutex);
    if (!agent.published)
        return;
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), agent.socket);
    environment.insert(QStringLiteral("SSH_AGENT_PID"), agent.pid);
}
