#pragma once

#include <QProcessEnvironment>
#include <QString>

// The SSH agent this program's connections and child programs use: the desktop's
// (SSH_AUTH_SOCK as the program found it) until the program publishes one it started.
// The process environment itself is never changed: worker threads read it (libssh's
// getenv), and setenv beside a getenv is a race. Safe on any thread.
QString sshAgentSocket();
void sshPublishAgent(const QString &socket, const QString &pid);
// Points a child's environment at the published agent.
void sshAgentEnvironment(QProcessEnvironment &environment);
