#pragma once

// sshd on a free port of a loopback address (127.0.0.1 unless told) with its own config,
// host key and authorised user key, all in a temporary folder. Only the generated key may
// log in; passwords are off unless `settings` say otherwise.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <pwd.h>
#include <unistd.h>

class SshdServer {
public:
    explicit SshdServer(const QString &address = QStringLiteral("127.0.0.1")) : address(address) {}
    ~SshdServer() { stop(); }

    // sshd_config lines set before start(); sshd keeps an option's first value, so
    // these win over the fixture's own.
    QStringList settings;

    // The program a test needs and the machine lacks; empty when all are there.
    static QString missingProgram()
    {
        if (!QFile::exists(sshdPath()))
            return sshdPath();
        for (const char *tool : {"ssh", "ssh-keygen"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return QLatin1String(tool);
        }
        return QString();
    }

    bool start()
    {
        if (!dir.isValid()) {
            error = QStringLiteral("No temporary folder: ") + dir.errorString();
            return false;
        }
        if (!keygen(QStringLiteral("host_key")) || !keygen(QStringLiteral("user_key"))
            || !keygen(QStringLiteral("stranger_key")))
            return false;
        QFile::remove(path(QStringLiteral("authorized_keys")));
        if (!QFile::copy(path(QStringLiteral("user_key.pub")), path(QStringLiteral("authorized_keys")))) {
            error = QStringLiteral("Could not write authorized_keys.");
            return false;
        }
        // sshd started by root insists on its privilege separation folder.
        if (::geteuid() == 0 && !QDir(QStringLiteral("/run/sshd")).exists()
            && !QDir().mkpath(QStringLiteral("/run/sshd"))) {
            error = QStringLiteral("sshd needs /run/sshd, which cannot be made.");
            return false;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (launch())
                return true;
        }
        return false;
    }

    // A fresh host key on the same address and port, as a reinstalled server has.
    bool renewHostKey()
    {
        stop();
        return keygen(QStringLiteral("host_key")) && launch(listenPort);
    }

    void stop()
    {
        if (!process)
            return;
        log();
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
        process.reset();
    }

    QString lastError() const { return error; }
    // The listening sshd's process id, 0 when it does not run; the connections' own
    // processes are its children.
    qint64 pid() const { return process ? process->processId() : 0; }
    QString host() const { return address; }
    quint16 port() const { return listenPort; }
    QString path(const QString &name) const { return dir.filePath(name); }
    QString userKey() const { return path(QStringLiteral("user_key")); }
    QString strangerKey() const { return path(QStringLiteral("stranger_key")); }
    // The user sshd lets in: whoever runs the test.
    static QString userName()
    {
        const passwd *entry = ::getpwuid(::geteuid());
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
    }

    // The known_hosts line for this server's key, as OpenSSH writes it for a port.
    QByteArray knownHostsLine() const { return knownHostsLineWith(QStringLiteral("host_key.pub")); }
    // The same host with another key, as a stale trust entry would have it.
    QByteArray wrongKnownHostsLine() const { return knownHostsLineWith(QStringLiteral("stranger_key.pub")); }

    // Everything sshd logged so far (LogLevel VERBOSE: one "Connection from" per client).
    QByteArray log()
    {
        if (process)
            logged += process->readAllStandardError();
        return logged;
    }
    // Client connections so far, the fixture's own readiness probes not counted.
    int connectionCount()
    {
        static const QRegularExpression line(QStringLiteral("Connection from [0-9.]+ port (\\d+)"));
        int count = 0;
        auto matches = line.globalMatch(QString::fromLocal8Bit(log()));
        while (matches.hasNext()) {
            if (!probePorts.contains(matches.next().captured(1).toUShort()))
                ++count;
        }
        return count;
    }

private:
    QByteArray knownHostsLineWith(const QString &publicKey) const
    {
        QFile key(path(publicKey));
        if (!key.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> fields = key.readAll().trimmed().split(' ');
        return '[' + address.toLatin1() + "]:" + QByteArray::number(listenPort) + ' ' + fields.value(0) + ' '
               + fields.value(1) + '\n';
    }

    static QString sshdPath() { return QStringLiteral("/usr/sbin/sshd"); }

    bool keygen(const QString &name)
    {
        QFile::remove(path(name));
        QFile::remove(path(name + QStringLiteral(".pub")));
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                    QStringLiteral("ed25519"), QStringLiteral("-N"),
                                                    QString(), QStringLiteral("-f"), path(name)});
        if (keygen.waitForFinished(10000) && keygen.exitCode() == 0)
            return true;
        error = QStringLiteral("ssh-keygen failed: ") + QString::fromLocal8Bit(keygen.readAllStandardError());
        return false;
    }

    bool launch(quint16 fixedPort = 0)
    {
        stop();
        if (fixedPort) {
            listenPort = fixedPort;
        } else {
            QTcpServer probe;
            if (!probe.listen(QHostAddress(address), 0)) {
                error = probe.errorString();
                return false;
            }
            listenPort = probe.serverPort();
        }
        QFile config(path(QStringLiteral("sshd_config")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = config.errorString();
            return false;
        }
        config.write((settings.join(u'\n') + u'\n').toLocal8Bit());
        config.write(QStringLiteral("Port %1\n"
                                    "ListenAddress %4\n"
                                    "HostKey %2\n"
                                    "AuthorizedKeysFile %3\n"
                                    "PidFile none\n"
                                    "StrictModes no\n"
                                    "UsePAM no\n"
                                    "PasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\n"
                                    "PermitRootLogin prohibit-password\n"
                                    "UseDNS no\n"
                                    "PrintMotd no\n"
                                    "PrintLastLog no\n"
                                    "Subsystem sftp internal-sftp\n"
                                    "LogLevel VERBOSE\n")
                         .arg(listenPort)
                         .arg(path(QStringLiteral("host_key")), path(QStringLiteral("authorized_keys")), address)
                         .toLocal8Bit());
        // The test's own user is often root, whose login scripts belong to the machine:
        // they cost seconds a session, and a version manager's rehash among them waits a
        // minute on the lock a killed shell left. That user's remote shells start without
        // them; the test accounts have homes of their own. A test with its own SetEnv line
        // keeps it whole and names HOME there itself.
        const bool ownEnvironment = std::any_of(settings.begin(), settings.end(), [](const QString &line) {
            return line.trimmed().startsWith(QStringLiteral("SetEnv"), Qt::CaseInsensitive);
        });
        if (!ownEnvironment)
            config.write(QStringLiteral("Match User %1\n    SetEnv HOME=/nonexistent\n").arg(userName()).toLocal8Bit());
        config.close();
        process = std::make_unique<QProcess>();
        process->start(sshdPath(), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                    config.fileName()});
        if (!process->waitForStarted(5000)) {
            error = process->errorString();
            process.reset();
            return false;
        }
        // Ready once it greets a client with its banner; a lost port race ends sshd.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (process->state() != QProcess::Running) {
                error = QStringLiteral("sshd ended: ") + QString::fromLocal8Bit(log());
                process.reset();
                return false;
            }
            QTcpSocket probe;
            probe.connectToHost(QHostAddress(address), listenPort);
            const bool connected = probe.waitForConnected(200);
            if (connected)
                probePorts << probe.localPort();
            if (connected && probe.waitForReadyRead(2000) && probe.readAll().startsWith("SSH-2.0"))
                return true;
            QTest::qWait(50);
        }
        error = QStringLiteral("sshd did not answer: ") + QString::fromLocal8Bit(log());
        return false;
    }

    QString address;
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    quint16 listenPort = 0;
    QByteArray logged;
    QList<quint16> probePorts;
    QString error;
};
