// Upload and download rates of the SFTP browser's worker beside OpenSSH's sftp, against
// one sshd on 127.0.0.1: QT_QPA_PLATFORM=offscreen bench/sftp_throughput [megabytes].

#include "sftp_bench.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool waitIdle(SftpBrowser &browser)
{
    // Turns the event loop while it waits, so the browser's events are still handled; gives false
    // if it is still busy after ten minutes.
    return QTest::qWaitFor([&] { return !browser.isBusy(); }, 600000);
}

double rate(qint64 bytes, qint64 ms)
{
    // Counts in units of 2^20 bytes: 209715200 bytes in 400 ms give 200 / 0.4 = 500. The guard
    // also turns the -1 of a failed sftp batch into 0.
    return ms > 0 ? double(bytes) / (1 << 20) / (double(ms) / 1000) : 0;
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
    QString knownHosts;
    if (!sftpBenchStart(sshd, knownHosts))
        return 1;
    {
        // The inner block closes the file, which writes out its buffer before the upload reads it.
        QFile file(local.filePath(QStringLiteral("data.bin")));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += chunk.size()) {
            // fillRange counts 32-bit words, hence the division by 4: 262144 words fill one 1 MiB
            // chunk.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    SftpBrowser *browser = sftpBenchOpen(sshd, sftpBenchSession(sshd, knownHosts, remote.path(), local.path()));
    if (!browser)
        return 1;
    QElapsedTimer timer;
    timer.start();
    browser->upload({local.filePath(QStringLiteral("data.bin"))});
    waitIdle(*browser);
    const qint64 uploadMs = timer.elapsed();
    // The download writes to this same folder, so the source goes first and the name is free. The
    // remote copy made by the upload is what comes back.
    QFile::remove(local.filePath(QStringLiteral("data.bin")));
    timer.restart();
    browser->download({remote.filePath(QStringLiteral("data.bin"))});
    waitIdle(*browser);
    const qint64 downloadMs = timer.elapsed();
    // Copied out because the browser is deleted next.
    const QString outcome = browser->message;
    delete browser;

    // The get must run before the put, which sends the copy.bin it leaves. Both times include
    // sftp's start and login, while the browser was logged in before its timer started.
    const qint64 sftpDown = sftpBenchTimedBatch(sshd, knownHosts,
                                      QStringLiteral("get %1 %2\n").arg(remote.filePath(QStringLiteral("data.bin")),
                                                                       local.filePath(QStringLiteral("copy.bin"))));
    const qint64 sftpUp = sftpBenchTimedBatch(sshd, knownHosts,
                                    QStringLiteral("put %1 %2\n").arg(local.filePath(QStringLiteral("copy.bin")),
                                                                     remote.filePath(QStringLiteral("up.bin"))));
    std::printf("%lld MiB file (%s)\n", megabytes, qPrintable(outcome));
    std::printf("%-10s %12s %12s\n", "", "upload MB/s", "download MB/s");
    std::printf("%-10s %12.1f %12.1f\n", "corvaso", rate(size, uploadMs), rate(size, downloadMs));
    std::printf("%-10s %12.1f %12.1f\n", "sftp", rate(size, sftpUp), rate(size, sftpDown));
    return 0;
}
