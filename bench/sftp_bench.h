#pragma once

// What the SFTP benchmarks share: one sshd on 127.0.0.1 trusted by a known_hosts file,
// the session that logs in to it with the user's key, and OpenSSH's sftp timed on a batch.

#include "sshd_server.h"
#include "sshtools/sftp_browser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdio>

// Starts sshd and writes its known_hosts line; false after saying why.
inline bool sftpBenchStart(SshdServer &sshd, QString &knownHosts)
{
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.lastError()));
        return false;
    }
    knownHosts = sshd.path(QStringLiteral("known_hosts"));
    QFile trust(knownHosts);
    return trust.open(QIODevice::WriteOnly) && trust.write(sshd.knownHostsLine()) > 0;
}

inline QJsonObject sftpBenchSession(const SshdServer &sshd, const QString &knownHosts, const QString &remote,
                                    const QString &local)
{
    return {{"protocol", "SSH2"},          {"host", sshd.host()},
            {"port", sshd.port()},         {"username", SshdServer::userName()},
            {"auth", "publickey"},         {"keyFile", sshd.userKey()},
            {"knownHostsFile", knownHosts}, {"sftpRemote", remote},
            {"downloadDirectory", local}};
}

// A browser logged in and showing its start folder; null after saying why not.
inline SftpBrowser *sftpBenchOpen(const SshdServer &sshd, const QJsonObject &session)
{
    auto *browser = new SftpBrowser(session, sshd.path(QString()));
    const QString start = session.value(QStringLiteral("sftpRemote")).toString();
    if (!QTest::qWaitFor([&] { return browser->remotePath == start || !browser->message.isEmpty(); }, 60000)
        || !browser->connected) {
        std::fprintf(stderr, "login: %s\n", qPrintable(browser->message));
        delete browser;
        return nullptr;
    }
    return browser;
}

// Milliseconds OpenSSH's sftp takes to run `batch` against sshd; -1 when it fails.
inline qint64 sftpBenchTimedBatch(const SshdServer &sshd, const QString &knownHosts, const QString &batch)
{
    QFile script(sshd.path(QStringLiteral("batch")));
    if (!script.open(QIODevice::WriteOnly))
        return -1;
    script.write(batch.toLocal8Bit());
    script.close();
    QProcess sftp;
    sftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    sftp.start(QStringLiteral("sftp"), {QStringLiteral("-q"), QStringLiteral("-b"), script.fileName(),
                                        QStringLiteral("-i"), sshd.userKey(), QStringLiteral("-P"),
                                        QString::number(sshd.port()), QStringLiteral("-o"),
                                        QStringLiteral("UserKnownHostsFile=") + knownHosts,
                                        SshdServer::userName() + u'@' + sshd.host()});
    if (!sftp.waitForFinished(600000) || sftp.exitCode() != 0)
        return -1;
    return timer.elapsed();
}
