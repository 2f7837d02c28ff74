#pragma once

// xrdp with its session manager on free 127.0.0.1 ports, its configuration in a temporary
// folder, logging in a throwaway local user whose session is an Xorg server with the
// xorgxrdp driver. xrdp reads the session manager's port from the fixed path
// /etc/xrdp/sesman.ini and keeps its sockets in /run/xrdp, so both run in a private mount
// namespace where those two paths are this server's own; a private process namespace
// lets stop() end every process of the sessions, however they were started.

#include "rdp_peer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

class XrdpServer {
public:
    ~XrdpServer() { stop(); }

    // Why the tests cannot run here, empty when they can.
    static QString missing()
    {
        const QStringList folders{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
                                  QStringLiteral("/bin")};
        for (const char *tool : {"xrdp", "xrdp-sesman", "xclip", "xdpyinfo", "unshare", "openssl", "useradd", "chpasswd",
                                 "userdel"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool), folders).isEmpty())
                return QLatin1String(tool) + QStringLiteral(" is not installed");
        }
        for (const char *file : {xorg, "/usr/lib/xorg/modules/libxorgxrdp.so", "/etc/X11/xrdp/xorg.conf", "/etc/xrdp/sesman.ini"}) {
            if (!QFile::exists(QLatin1String(file)))
                return QLatin1String(file) + QStringLiteral(" is missing (xrdp, xorgxrdp)");
        }
        if (::geteuid() != 0)
            return QStringLiteral("logging in to xrdp needs a local user with a password and a private mount "
                                  "namespace: run as root");
        return {};
    }

    bool start()
    {
        if (!dir.isValid())
            return fail(QStringLiteral("No temporary folder: ") + dir.errorString());
        // The session user runs the window-manager script and keeps its home in here.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        removeUsersOfEndedRuns();
        return createUser() && makeCertificate() && writeConfiguration() && startServers();
    }

    // The X display of the session the first login started; waits for its X server.
    bool waitForSession()
    {
        const QRegularExpression started(QStringLiteral("Session started successfully for user \\S+ on display (\\d+)"));
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const QRegularExpressionMatch match = started.match(text(QStringLiteral("sesman.log")));
            if (match.hasMatch()) {
                display = QLatin1Char(':') + match.captured(1);
                QByteArray ignored;
                if (run(QStringLiteral("xdpyinfo"), {}, &ignored))
                    return true;
            }
            if (namespaceInit() <= 0)
                return fail(QStringLiteral("xrdp ended: ") + logs());
            QTest::qWait(100);
        }
        return fail(QStringLiteral("No xrdp session started within 30 s: ") + logs());
    }

    // Runs a program on the session's display to its end; its exit status must be 0.
    bool run(const QString &program, const QStringList &arguments, QByteArray *output, int milliseconds = 10000)
    {
        return rdpPeerRun(displayEnvironment(), program, arguments, output, error, {}, milliseconds);
    }

    // A program on the session's display that runs until it ends or stop().
    QProcess *launch(const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(displayEnvironment());
        process->start(program, arguments);
        children.push_back(std::move(process));
        return children.back().get();
    }

    // The size of the session's screen as X clients see it, empty when unknown.
    QSize screenSize()
    {
        QByteArray info;
        if (!run(QStringLiteral("xdpyinfo"), {}, &info))
            return {};
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("dimensions:\\s+(\\d+)x(\\d+) pixels")).match(QString::fromLatin1(info));
        return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
    }

    bool trustIn(const QString &profileDir) const
    {
        return rdpPeerTrust(profileDir, port, rdpPeerFingerprint(dir.filePath(QStringLiteral("cert.pem"))));
    }

    // How often xrdp's log says the client asked for a new desktop size.
    int layoutRequests() const
    {
        return int(text(QStringLiteral("xrdp.log")).count(QStringLiteral("MonitorLayoutSize")));
    }

    void stop()
    {
        for (auto &child : children) {
            child->kill();
            child->waitForFinished(5000);
        }
        children.clear();
        stopNamespace();
        if (!user.isEmpty()) {
            // userdel refuses while a process of the user still exists.
            const QDeadlineTimer deadline(5000);
            while (!runAsRoot(QStringLiteral("userdel"), {QStringLiteral("-r"), user}) && !deadline.hasExpired())
                QTest::qWait(100);
            user.clear();
        }
    }

    QString lastError() const { return error; }
    QString logs() const
    {
        return QStringLiteral("xrdp: ") + text(QStringLiteral("xrdp.log")).right(800) + QStringLiteral("\nsesman: ")
            + text(QStringLiteral("sesman.log")).right(800) + QStringLiteral("\noutput: ")
            + text(QStringLiteral("servers.out")).right(400);
    }

    QString user;
    QString password;
    int port = 0;
    QString display;

private:
    static constexpr const char *xorg = "/usr/lib/xorg/Xorg";
    static constexpr const char *owner = "corvaso xrdp test run ";

    bool createUser()
    {
        QRandomGenerator *random = QRandomGenerator::global();
        user = QStringLiteral("cvxrdp%1").arg(random->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
        const QString alphabet = QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
        password.clear();
        for (int i = 0; i < 20; ++i)
            password += alphabet.at(int(random->bounded(alphabet.size())));
        if (!runAsRoot(QStringLiteral("useradd"), {QStringLiteral("-m"), QStringLiteral("-d"), dir.filePath(QStringLiteral("home")),
                                                   QStringLiteral("-s"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                   QLatin1String(owner) + QString::number(::getpid()), user})) {
            user.clear();
            return false;
        }
        return runAsRoot(QStringLiteral("chpasswd"), {}, (user + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8());
    }

    // A run killed before its clean-up (a test time-out) leaves its user and home behind;
    // the user's comment names the run, so only users of runs that have ended are removed.
    void removeUsersOfEndedRuns()
    {
        QFile passwd(QStringLiteral("/etc/passwd"));
        if (!passwd.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : passwd.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() < 6 || !fields[0].startsWith("cvxrdp") || !fields[4].startsWith(owner))
                continue;
            const pid_t run = pid_t(fields[4].mid(int(qstrlen(owner))).toInt());
            if (run <= 0 || ::kill(run, 0) == 0 || errno != ESRCH)
                continue;
            runAsRoot(QStringLiteral("userdel"), {QStringLiteral("-r"), QString::fromLocal8Bit(fields[0])});
            const QString home = QString::fromLocal8Bit(fields[5]);
            const QString folder = QFileInfo(home).path();
            if (home.endsWith(QLatin1String("/home")) && folder.startsWith(QDir::tempPath() + QLatin1Char('/')))
                QDir(folder).removeRecursively();
        }
    }

    bool makeCertificate()
    {
        return runAsRoot(QStringLiteral("openssl"),
                         {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                          QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                          QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem"))});
    }

    bool writeConfiguration()
    {
        port = rdpPeerFreePort();
        const int sesmanPort = rdpPeerFreePort();
        // Well away from the displays the other tests' Xvfb servers take; sesman skips busy ones.
        const int firstDisplay = 1000 + int(QRandomGenerator::global()->bounded(8000));
        const QString path = dir.path();
        return write(QStringLiteral("sesman.ini"), QStringLiteral(
                         "[Globals]\nListenAddress=127.0.0.1\nListenPort=%1\nEnableUserWindowManager=false\n"
                         "DefaultWindowManager=%2/session.sh\nReconnectScript=/bin/true\n"
                         "[Security]\nAllowRootLogin=false\nMaxLoginRetry=4\nAlwaysGroupCheck=false\n"
                         "[Sessions]\nX11DisplayOffset=%3\nMaxSessions=5\nKillDisconnected=false\nDisconnectedTimeLimit=0\n"
                         "IdleTimeLimit=0\nPolicy=Default\n"
                         "[Logging]\nLogFile=%2/sesman.log\nLogLevel=INFO\nEnableSyslog=false\n"
                         "[Xorg]\nparam=%4\nparam=-config\nparam=xrdp/xorg.conf\nparam=-noreset\nparam=-nolisten\nparam=tcp\n"
                         "param=-logfile\nparam=.xorgxrdp.%s.log\n"
                         "[Chansrv]\nEnableFuseMount=false\n"
                         "[ChansrvLogging]\nLogLevel=INFO\nEnableSyslog=false\nEnableConsole=false\n")
                                                        .arg(sesmanPort).arg(path).arg(firstDisplay).arg(QLatin1String(xorg)))
            && write(QStringLiteral("xrdp.ini"), QStringLiteral(
                         "[Globals]\nini_version=1\nfork=true\nport=tcp://127.0.0.1:%1\nsecurity_layer=tls\n"
                         "certificate=%2/cert.pem\nkey_file=%2/key.pem\nssl_protocols=TLSv1.2, TLSv1.3\nautorun=Xorg\n"
                         "allow_channels=true\nmax_bpp=32\nrequire_credentials=true\n"
                         "[Logging]\nLogFile=%2/xrdp.log\nLogLevel=DEBUG\nEnableSyslog=false\n"
                         "[Channels]\nrdpdr=false\nrdpsnd=false\ndrdynvc=true\ncliprdr=true\nrail=false\nxrdpvr=false\n"
                         "[Xorg]\nname=Xorg\nlib=libxup.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\ncode=20\n")
                                                     .arg(port).arg(path))
            // The session lasts as long as this script; the tests start their own X clients.
            && write(QStringLiteral("session.sh"), QStringLiteral("#!/bin/sh\nexec sleep 100000\n"), true)
            && write(QStringLiteral("servers.sh"), QStringLiteral(
                         "#!/bin/sh\nset -e\n"
                         "mount --bind '%1/sesman.ini' /etc/xrdp/sesman.ini\n"
                         "mount --bind '%1/run' /run/xrdp\n"
                         "mkdir -m 1777 /run/xrdp/sockdir\n"
                         "xrdp-sesman --nodaemon --config '%1/sesman.ini' &\n"
                         "xrdp --nodaemon --config '%1/xrdp.ini' &\n"
                         "wait\n").arg(path), true)
            && QDir(path).mkdir(QStringLiteral("run"));
    }

    bool startServers()
    {
        // The mount point for the servers' own /run/xrdp, as the xrdp package would make it.
        if (!QDir().mkpath(QStringLiteral("/run/xrdp")))
            return fail(QStringLiteral("Cannot create /run/xrdp"));
        servers = std::make_unique<QProcess>();
        servers->setProcessChannelMode(QProcess::MergedChannels);
        servers->setStandardOutputFile(dir.filePath(QStringLiteral("servers.out")));
        // Should this test die, the namespace and every session process in it die with it.
        servers->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        servers->start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                   QStringLiteral("--kill-child"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                                   dir.filePath(QStringLiteral("servers.sh"))});
        if (!servers->waitForStarted(5000))
            return fail(QStringLiteral("unshare did not start"));
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            if (probe.waitForConnected(500))
                return true;
            if (servers->state() == QProcess::NotRunning)
                return fail(QStringLiteral("xrdp did not start: ") + logs());
            QTest::qWait(100);
        }
        return fail(QStringLiteral("xrdp does not accept connections within 15 s: ") + logs());
    }

    // The first process of the namespace, child of unshare; 0 when gone.
    qint64 namespaceInit() const
    {
        const QList<qint64> first = childrenOf(servers ? servers->processId() : 0);
        return first.isEmpty() ? 0 : first.first();
    }

    static QList<qint64> childrenOf(qint64 parent)
    {
        QList<qint64> found;
        if (parent <= 0)
            return found;
        QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (processes.hasNext()) {
            const QString path = processes.next();
            QFile stat(path + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == parent)
                found << processes.fileName().toLongLong();
        }
        return found;
    }

    // Ends the sessions' processes gently, so Xorg removes its lock and socket, then the rest.
    void stopNamespace()
    {
        if (!servers)
            return;
        const qint64 init = namespaceInit();
        QList<qint64> inside;
        for (QList<qint64> level = childrenOf(init); !level.isEmpty();) {
            inside += level;
            QList<qint64> next;
            for (qint64 pid : level)
                next += childrenOf(pid);
            level = next;
        }
        for (qint64 pid : inside)
            ::kill(pid_t(pid), SIGTERM);
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && !childrenOf(init).isEmpty())
            QTest::qWait(50);
        // unshare ignores SIGTERM; its death takes the namespace's first process and so all others.
        servers->kill();
        servers->waitForFinished(5000);
        servers.reset();
        if (!display.isEmpty()) {
            const QString number = display.mid(1);
            QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(number));
            QFile::remove(QStringLiteral("/tmp/.X11-unix/X%1").arg(number));
        }
    }

    QProcessEnvironment displayEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XAUTHORITY"), dir.filePath(QStringLiteral("home/.Xauthority")));
        return env;
    }

    bool runAsRoot(const QString &program, const QStringList &arguments, const QByteArray &input = {})
    {
        return rdpPeerRun(QProcessEnvironment::systemEnvironment(), program, arguments, nullptr, error, input);
    }

    bool write(const QString &name, const QString &contents, bool executable = false)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0)
            return fail(QStringLiteral("Cannot write ") + file.fileName());
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ReadOther);
        return true;
    }

    QString text(const QString &name) const
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    bool fail(const QString &text)
    {
        error = text;
        return false;
    }

    QTemporaryDir dir;
    QString error;
    std::unique_ptr<QProcess> servers;
    std::vector<std::unique_ptr<QProcess>> children;
};
