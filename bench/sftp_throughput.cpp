// Upload and download rates of the SFTP browser's worker beside OpenSSH's sftp, against
// one sshd on 127.0.0.1: QT_QPA_PLATFORM=offscreen bench/sftp_throughput [megabytes].

#include "sshd_server.h"
#include "sshtools/sftp_browser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool waitIdle(SftpBrowser &browser)
{
    return QTest::qWaitFor([&] { return !browser.busy; }, 600000);
}

double rate(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / (1 << 20) / (double(ms) / 1000) : 0;
}

qint64 timedSftp(const SshdServer &sshd, const QString &knownHosts, const QString &batch)
{
    QFile script(sshd.path(QStringLiteral("batch")));
    if (!script.open(QIODevice::WriteOnly))
        return -1;
    script.write(batch.toLocal8Bit());
    script.close();
    QProcess sftp;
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

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 size = megabytes << 20;
    SshdServer sshd;
    QTemporaryDir local;
    QTemporaryDir remote;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.lastError()));
        return 1;
    }
    const QString knownHosts = sshd.path(QStringLiteral("known_hosts"));
    QFile trust(knownHosts);
    if (!trust.open(QIODevice::WriteOnly))
        return 1;
    trust.write(sshd.knownHostsLine());
    trust.close();
    {
        QFile file(local.filePath(QStringLiteral("data.bin")));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += chunk.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    const QJsonObject session{{"protocol", "SSH2"},          {"host", sshd.host()},
                              {"port", sshd.port()},         {"username", SshdServer::userName()},
                              {"auth", "publickey"},         {"keyFile", sshd.userKey()},
                              {"knownHostsFile", knownHosts}, {"sftpRemote", remote.path()},
                              {"downloadDirectory", local.path()}};
    auto *browser = new SftpBrowser(session, sshd.path(QString()));
    if (!QTest::qWaitFor([&] { return browser->remotePath == remote.path() || !browser->message.isEmpty(); }, 60000)
        || !browser->connected) {
        std::fprintf(stderr, "login: %s\n", qPrintable(browser->message));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    browser->upload({local.filePath(QStringLiteral("data.bin"))});
    waitIdle(*browser);
    const qint64 uploadMs = timer.elapsed();
    QFile::remove(local.filePath(QStringLiteral("data.bin")));
    timer.restart();
    browser->download({remote.filePath(QStringLiteral("data.bin"))});
    waitIdle(*browser);
    const qint64 downloadMs = timer.elapsed();
    const QString outcome = browser->message;
    delete browser;

    const qint64 sftpDown = timedSftp(sshd, knownHosts,
                                      QStringLiteral("get %1 %2\n").arg(remote.filePath(QStringLiteral("data.bin")),
                                                                       local.filePath(QStringLiteral("copy.bin"))));
    const qint64 sftpUp = timedSftp(sshd, knownHosts,
                                    QStringLiteral("put %1 %2\n").arg(local.filePath(QStringLiteral("copy.bin")),
                                                                     remote.filePath(QStringLiteral("up.bin"))));
    std::printf("%lld MiB file (%s)\n", megabytes, qPrintable(outcome));
    std::printf("%-10s %12s %12s\n", "", "upload MB/s", "download MB/s");
    std::printf("%-10s %12.1f %12.1f\n", "corvaso", rate(size, uploadMs), rate(size, downloadMs));
    std::printf("%-10s %12.1f %12.1f\n", "sftp", rate(size, sftpUp), rate(size, sftpDown));
    return 0;
}
