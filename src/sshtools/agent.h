#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One key line of "ssh-add -l".
struct AgentKey {
    QString bits;
    QString fingerprint;
    QString comment;
    QString type;
};

// The program's only link to the desktop's SSH agent: runs ssh-add and ssh-agent, and
// remembers an agent it started itself (published through SSH_AUTH_SOCK and SSH_AGENT_PID).
struct Agent {
    static QString startedPid;
    static QString startedSocket;

    // Runs ssh-add; a non-empty secret answers its questions through the askpass mode.
    // Blocks its caller; safe on any thread.
    [[nodiscard]] static bool run(const QStringList &arguments, const QString &secret, QString &output);
    [[nodiscard]] static bool start(QString &message);
    // Ends an agent this program started ("ssh-agent -k"); does nothing otherwise.
    static void stop();
    static bool startedHere() { return !startedPid.isEmpty(); }
    static QList<AgentKey> parseList(const QString &text);
    static QStringList pkcs11Candidates();
    // How long a run may take; shortened by tests.
    static int runLimitMs;
};
