#pragma once

// What the real RDP servers of the tests have in common: a free port, the fingerprint the
// client computes for a PEM certificate, and short-lived programs on the server's X display.

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

// The client threads of this program still running; FreeRDP's own threads take the
// name of the thread that started them.
inline int rdpClientThreads()
{
    int count = 0;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile comm(tasks.next() + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "rdp_session")
            ++count;
    }
    return count;
}

inline int rdpPeerFreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// SHA-256 of the certificate's DER form, lower-case hex, ":" between bytes.
inline QString rdpPeerFingerprint(const QString &pemPath)
{
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray body;
    bool inside = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("-----BEGIN CERTIFICATE"))
            inside = true;
        else if (line.startsWith("-----"))
            inside = false;
        else if (inside)
            body += line.trimmed();
    }
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromBase64(body), QCryptographicHash::Sha256).toHex(':'));
}

// Trusts a server in a profile folder the way the user's earlier "Yes" would.
inline bool rdpPeerTrust(const QString &profileDir, int port, const QString &fingerprint)
{
    QFile file(profileDir + QStringLiteral("/known_rdp_certificates"));
    return !fingerprint.isEmpty() && file.open(QIODevice::WriteOnly)
        && file.write(QStringLiteral("127.0.0.1:%1 %2\n").arg(port).arg(fingerprint).toUtf8()) > 0;
}

// Runs a program to its end within `milliseconds`; false with `error` set unless it exits with 0.
inline bool rdpPeerRun(const QProcessEnvironment &env, const QString &program, const QStringList &arguments,
                       QByteArray *output, QString &error, const QByteArray &input = {}, int milliseconds = 10000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(milliseconds) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(2000);
        error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}
