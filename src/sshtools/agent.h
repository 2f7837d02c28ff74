#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// One key line of "ssh-add -l".
struct AgentKey {
    QString bits;
    QString fingerprint;
    QString comment;
    QString type;
};

// The program's only link to the desktop's SSH agent: runs ssh-add and ssh-agent, and
// remembers an agent it started itself (published to connections and child programs
// through sshPublishAgent; the process environment stays as it is).
struct Agent {
    // How long one ssh-add run may take unless the caller says otherwise.
    static constexpr int runLimitMs = 60000;

    // Runs ssh-add; a non-empty secret answers its questions through the askpass mode,
    // in the tool's environment, never in its arguments. `done` runs once from the
    // calling thread's event loop, and not at all when `context` is destroyed first
    // (which kills the tool).
    using Done = std::function<void(bool ok, const QString &text)>;
    static void runAsync(const QStringList &arguments, const QString &secret, QObject *context, Done done,
                         int limitMs = runLimitMs);
    // Starts ssh-agent and publishes the new agent on the calling thread, which must be
    // the GUI thread.
    static void startAsync(QObject *context, Done done);

    // Ends an agent this program started ("ssh-agent -k"); does nothing otherwise.
    static void stop();
    static bool startedHere() { return !startedPid().isEmpty(); }
    // The agent this program started: "" when it started none.
    static QString startedPid();
    static QString startedSocket();
    static QList<AgentKey> parseList(const QString &text);
    static QStringList pkcs11Candidates();
};
