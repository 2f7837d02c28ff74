#pragma once

// Shared by the login tests: an SshIo that records what the user would see and answers
// from a script, sshd servers that let an empty-password user in with the "none"
// method, and counters for what a released connection must leave behind.

#include "ssh/ssh_connection.h"
#include "sshd_server.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

class RecordingIo : public SshIo {
public:
    void say(const QString &text) override
    {
        std::lock_guard lock(mutex);
        said += text;
    }
    bool ask(const QString &prompt, bool echo, QString &answer) override
    {
        std::lock_guard lock(mutex);
        questions << prompt;
        echoes << echo;
        if (cancelWhenAsked)
            cancel = true;
        if (answers.isEmpty() || cancelWhenAsked)
            return false;
        answer = answers.takeFirst();
        return true;
    }
    bool cancelled() override { return cancel.load(); }
    void status(const QString &text) override
    {
        std::lock_guard lock(mutex);
        statuses << text;
    }

    std::mutex mutex;
    QString said;
    QStringList questions;
    QList<bool> echoes;
    QStringList answers;     // given in order; none left abandons the question
    QStringList statuses;
    std::atomic<bool> cancel{false};
    bool cancelWhenAsked = false;   // the owner gives up while a question is open
};

// The account the test servers let in without credentials. It has no home and no shell
// that runs anything, so only the test servers (which permit empty passwords) use it.
inline QString loginUser() { return QStringLiteral("corvaso-jump"); }

inline bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A system account without home or usable shell; true when it exists afterwards.
inline bool makeAccount(const QString &name)
{
    if (runQuietly(QStringLiteral("id"), {name}))
        return true;
    runQuietly(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                           QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                                           QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name});
    return runQuietly(QStringLiteral("id"), {name});
}

inline bool runWithInput(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A throwaway account that logs in with a password; only the test servers let it in.
inline QString passwordUser() { return QStringLiteral("corvaso-auth"); }
inline QString passwordUserPassword() { return QStringLiteral("Right-Horse-7"); }

// "" when the password account exists with its password, else why the tests are skipped.
// "" once `user` has `password`, else why a test must be skipped.
inline QString setPassword(const QString &user, const QString &password)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (runWithInput(QStringLiteral("chpasswd"), {}, (user + u':' + password + u'\n').toUtf8()))
            return QString();
        QThread::msleep(200);   // the shadow file is locked by another program
    }
    return QStringLiteral("chpasswd could not set the password of ") + user;
}

inline QString ensurePasswordUser()
{
    if (::geteuid() != 0)
        return QStringLiteral("the test account needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("chpasswd")).isEmpty())
        return QStringLiteral("chpasswd is not installed");
    if (!makeAccount(passwordUser()))
        return QStringLiteral("useradd could not make the test account ") + passwordUser();
    return setPassword(passwordUser(), passwordUserPassword());
}

// An account with a home it owns, a POSIX shell and a password, for programs that
// write into the home; "" when it is ready, else why a test must be skipped.
inline QString ensureShellUser(const QString &user, const QString &home, const QString &password)
{
    if (::geteuid() != 0)
        return QStringLiteral("the test account needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("chpasswd")).isEmpty())
        return QStringLiteral("chpasswd is not installed");
    if (!runQuietly(QStringLiteral("id"), {user}))
        runQuietly(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--create-home"),
                                               QStringLiteral("--home-dir"), home, QStringLiteral("--shell"),
                                               QStringLiteral("/bin/sh"), user});
    if (!runQuietly(QStringLiteral("id"), {user}))
        return QStringLiteral("useradd could not make ") + user;
    QDir().mkpath(home);
    runQuietly(QStringLiteral("chown"), {user, home});
    return setPassword(user, password);
}

// "" when the account exists or was made, else why a test must be skipped. Another
// test program may be making it at the same moment, so a lost race is no failure.
inline QString ensureLoginUser()
{
    if (::geteuid() != 0)
        return QStringLiteral("the test servers need root to let a test account in");
    if (runQuietly(QStringLiteral("id"), {loginUser()}))
        return QString();
    if (!makeAccount(loginUser()))
        return QStringLiteral("useradd could not make the test account ") + loginUser();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (runQuietly(QStringLiteral("passwd"), {QStringLiteral("-d"), loginUser()}))
            return QString();
        QThread::msleep(200);   // the shadow file is locked by the other program
    }
    return QStringLiteral("passwd -d could not clear the password of ") + loginUser();
}

// "" when the login tests can run here, else why they are skipped.
inline QString loginTestsUnavailable()
{
    if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
        return missing + QStringLiteral(" is not installed");
    return ensureLoginUser();
}

// A server on `address` that accepts the "none" login of loginUser() and logs channel requests.
inline std::unique_ptr<SshdServer> noneLoginServer(const QString &address)
{
    auto server = std::make_unique<SshdServer>(address);
    server->settings = {QStringLiteral("PermitEmptyPasswords yes"),
                        QStringLiteral("PasswordAuthentication yes"), QStringLiteral("LogLevel DEBUG1")};
    return server;
}

// Starts the servers in order; "" or the first failure.
inline QString startServers(std::initializer_list<SshdServer *> servers)
{
    for (SshdServer *server : servers) {
        if (!server->start())
            return server->host() + QStringLiteral(": ") + server->lastError();
    }
    return QString();
}

inline int entriesIn(const char *folder)
{
    return int(QDir(QLatin1StringView(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}
inline int openDescriptors() { return entriesIn("/proc/self/fd"); }
inline int runningThreads() { return entriesIn("/proc/self/task"); }
// The threads of this program whose name (/proc "comm") passes `counted`.
inline int threadsWhere(const std::function<bool(const QByteArray &name)> &counted)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && counted(name.readAll().trimmed()))
            ++count;
    }
    return count;
}

// Threads other than Qt's pooled ones, which linger idle for 30 s.
inline int workerThreads()
{
    return threadsWhere([](const QByteArray &name) { return !name.startsWith("Thread (pooled)"); });
}

// Worker threads of the built-in engine's tabs still running in this process.
inline int sshWorkers()
{
    return threadsWhere([](const QByteArray &name) { return name == "ssh worker"; });
}

// The permission bits of a file or folder, -1 when it does not exist.
inline int fileMode(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// The SHA-256 fingerprint of a public key file as ssh-keygen prints it.
inline QString keygenFingerprint(const QString &publicKey)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"),
                                                QStringLiteral("sha256"), QStringLiteral("-f"), publicKey});
    if (!keygen.waitForFinished(10000))
        return QString();
    return QString::fromLatin1(keygen.readAllStandardOutput()).section(u' ', 1, 1);
}

// sshConnect on a thread of its own, so the test's event loop keeps reading the
// servers' logs (a full log pipe would stall sshd) and every wait stays bounded.
struct ConnectAttempt {
    std::shared_ptr<RecordingIo> io = std::make_shared<RecordingIo>();
    std::shared_ptr<SshConnection> connection;
    QString error;
    std::atomic<bool> done{false};
};

inline std::shared_ptr<ConnectAttempt> startConnect(const QJsonObject &session, const QString &configDir,
                                                    const QStringList &answers = {})
{
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->io->answers = answers;
    std::thread([attempt, session, configDir] {
        attempt->connection = sshConnect(session, configDir, *attempt->io, attempt->error);
        attempt->done = true;
    }).detach();
    return attempt;
}

#define WAIT_FOR_CONNECT(attempt) QTRY_VERIFY_WITH_TIMEOUT((attempt)->done.load(), 60000)
