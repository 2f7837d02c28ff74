// SSH output into a tab: a remote `cat` of a large text through the built-in engine
// and through the OpenSSH client, against the same sshd on 127.0.0.1. Prints MB/s for
// the bare `ssh host cat` into /dev/null, for each engine's transport alone, and for a
// whole tab on each engine, with the built-in engine's share of OpenSSH's rate. Then
// the same file through a local forward of each engine to a socat file server.
//
//   ssh_throughput [megabytes]   (default 200; needs root, sshd and ssh)

#include "sshd_server.h"

#include "app/config.h"
#include "session/session.h"
#include "session/transport.h"
#include "ssh/tab/ssh_transport.h"
#include "ssh/tab/ssh_session_hook.h"

#include <QApplication>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
}

// Lines of plain text with a counter, as a build log or a listing would send.
bool writeText(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qint64 n = 0, written = 0; written < bytes; ++n) {
        const QByteArray line = QByteArray::number(n).rightJustified(10, '0')
                                + " compiling module and linking the objects of the program\n";
        written += file.write(line);
    }
    return true;
}

// The server's key is trusted beforehand in the profile's file, which both engines
// read, so only the command's bytes reach the tab.
QJsonObject sessionFor(const QString &profileDir, const SshdServer &sshd, const QString &command,
                       const QString &engine, bool tty)
{
    QString options = QStringLiteral("IdentitiesOnly yes\nIdentityFile ")
                      + sshd.userKey();
    if (!tty)
        options += QStringLiteral("\nRequestTTY no");
    return {{"name", "bench"},      {"protocol", "SSH2"},     {"host", sshd.host()},
            {"port", sshd.port()},  {"username", SshdServer::userName()},
            {"sshOptions", options}, {"remoteCommand", command}, {"sshEngine", engine},
            {"knownHostsFile", profileDir + QStringLiteral("/ssh/known_hosts")},
            {"resizeMode", "Retain grid"}, {"columns", 200}, {"rows", 50}};
}

// A whole tab: from connect until the transport has ended.
qint64 tabMilliseconds(const QString &profileDir, const QJsonObject &session)
{
    Config config(profileDir);
    (void)config.load();
    SessionPage page(&config, config.effective(session));
    page.resize(1400, 900);
    page.show();
    QElapsedTimer clock;
    clock.start();
    page.connectSession();
    while (page.transport && page.transport->running)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 ms = clock.elapsed();
    std::printf("    (%s)\n", qPrintable(page.statusText));
    return ms;
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// MB/s of the payload read by socat from a local forward port, once it is up.
double forwardRate(quint16 port, qint64 size)
{
    QElapsedTimer clock;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QProcess reader;
        reader.setStandardOutputFile(QProcess::nullDevice());
        clock.start();
        reader.start("socat", {"-u", QStringLiteral("TCP:127.0.0.1:%1").arg(port), "STDOUT"});
        reader.waitForFinished(-1);
        if (reader.exitCode() == 0 && clock.elapsed() > 0)
            return mbPerSecond(size, clock.elapsed());
        QThread::msleep(100);   // the forward is not listening yet
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qunsetenv("SSH_AUTH_SOCK");
    QApplication app(argc, argv);
    const qint64 megabytes = app.arguments().size() > 1 ? app.arguments().at(1).toLongLong() : 200;
    sshInstallSessionHook();

    SshdServer sshd;
    // Root's own login scripts would otherwise run before every command.
    sshd.settings = {QStringLiteral("SetEnv HOME=/nonexistent")};
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.lastError()));
        return 1;
    }
    QTemporaryDir dir;
    const QString payload = dir.filePath("payload.txt");
    if (!writeText(payload, megabytes * 1000 * 1000))
        return 1;
    const qint64 size = QFileInfo(payload).size();
    const QString command = QStringLiteral("cat ") + payload;
    const QString profile = dir.filePath("profile");
    std::printf("payload: %.1f MB of text through sshd on 127.0.0.1\n", double(size) / 1e6);

    double opensshRate = 0;
    {
        QDir().mkpath(profile + QStringLiteral("/ssh"));
        QFile trust(profile + QStringLiteral("/ssh/known_hosts"));
        if (!trust.open(QIODevice::WriteOnly) || trust.write(sshd.knownHostsLine()) < 0)
            return 1;
        trust.close();
        QProcess ssh;
        ssh.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        ssh.start("ssh", {"-T", "-i", sshd.userKey(), "-o", "IdentitiesOnly=yes", "-o",
                          "UserKnownHostsFile=" + trust.fileName(), "-p", QString::number(sshd.port()),
                          SshdServer::userName() + "@" + sshd.host(), command});
        ssh.waitForFinished(-1);
        opensshRate = mbPerSecond(size, clock.elapsed());
        std::printf("ssh host cat > /dev/null:      %8.1f MB/s\n", opensshRate);
    }
    {
        LibsshTransport transport;
        qint64 received = 0;
        bool done = false;
        transport.onData = [&](const QByteArray &bytes) { received += bytes.size(); };
        transport.onFinished = [&](int, const QString &reason) {
            done = true;
            std::printf("    (%s)\n", qPrintable(reason));
        };
        QElapsedTimer clock;
        clock.start();
        transport.start(sessionFor(profile, sshd, command, "Built-in (libssh)", false), profile, 80, 24);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double rate = mbPerSecond(received, clock.elapsed());
        std::printf("built-in transport alone:      %8.1f MB/s  (%.2fx ssh)%s\n", rate, rate / opensshRate,
                    received == size ? "" : qPrintable(QStringLiteral("  %1 of %2 bytes").arg(received).arg(size)));
    }
    const double builtIn =
        mbPerSecond(size, tabMilliseconds(profile, sessionFor(profile, sshd, command, "Built-in (libssh)", true)));
    std::printf("tab, built-in engine:          %8.1f MB/s\n", builtIn);
    const double openssh =
        mbPerSecond(size, tabMilliseconds(profile, sessionFor(profile, sshd, command, "OpenSSH", true)));
    std::printf("tab, OpenSSH engine:           %8.1f MB/s\n", openssh);
    std::printf("built-in tab / OpenSSH tab:    %8.2fx (goal 0.8x)\n", openssh > 0 ? builtIn / openssh : 0.0);

    // Forwards: socat serves the payload once per connection.
    const quint16 filePort = freePort();
    QProcess server;
    server.start("socat", {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(filePort),
                           QStringLiteral("OPEN:") + payload + QStringLiteral(",rdonly")});
    if (!server.waitForStarted(5000))
        return 1;
    const quint16 opensshPort = freePort();
    QProcess tunnel;
    tunnel.start("ssh", {"-N", "-i", sshd.userKey(), "-o", "IdentitiesOnly=yes", "-o",
                         "UserKnownHostsFile=" + profile + "/ssh/known_hosts", "-L",
                         QStringLiteral("%1:127.0.0.1:%2").arg(opensshPort).arg(filePort), "-p",
                         QString::number(sshd.port()), SshdServer::userName() + "@" + sshd.host()});
    const double viaOpenssh = forwardRate(opensshPort, size);
    tunnel.kill();
    tunnel.waitForFinished(3000);
    std::printf("ssh -L forward:                %8.1f MB/s\n", viaOpenssh);

    const quint16 builtInPort = freePort();
    LibsshTransport forwarding;
    QJsonObject forwardSession = sessionFor(profile, sshd, QString(), "Built-in (libssh)", false);
    forwardSession["noShell"] = true;
    forwardSession["forwards"] = QStringLiteral("L|%1:127.0.0.1:%2").arg(builtInPort).arg(filePort);
    forwarding.start(forwardSession, profile, 80, 24);
    while (!forwarding.ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double viaBuiltIn = forwardRate(builtInPort, size);
    forwarding.stop();
    std::printf("built-in local forward:        %8.1f MB/s  (%.2fx ssh -L)\n", viaBuiltIn,
                viaOpenssh > 0 ? viaBuiltIn / viaOpenssh : 0.0);
    server.kill();
    server.waitForFinished(3000);
    return 0;
}
