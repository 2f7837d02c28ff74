// A remote folder of many empty files listed by the SFTP browser, beside OpenSSH's
// `sftp -b` listing the same folder, against one sshd on 127.0.0.1:
// QT_QPA_PLATFORM=offscreen bench/sftp_listing [entries] (runs as root).
// Prints the memory the listing adds, the longest time the GUI thread did not turn
// its event loop while the listing arrived, and both listing times.

#include "sftp_bench.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// CPU time of the calling thread: on a loaded machine the wall-clock gaps include
// time the scheduler gave to other programs; this is the GUI thread's own work.
qint64 threadCpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Watches the GUI thread: a zero-interval timer runs on every turn of its event loop,
// so the longest gap between two runs is the longest the window could not answer.
struct StallProbe {
    QTimer timer;
    QElapsedTimer sinceTick;
    qint64 cpuAtTick = 0;
    qint64 longestWall = 0;
    qint64 longestCpu = 0;
    qint64 peakKb = 0;
    bool sampleMemory = false;

    StallProbe()
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        longestWall = longestCpu = 0;
        sinceTick.start();
        cpuAtTick = threadCpuMs();
        timer.start();
    }
    void stop()
    {
        tick();
        timer.stop();
    }
    void tick()
    {
        longestWall = std::max(longestWall, sinceTick.restart());
        const qint64 cpu = threadCpuMs();
        longestCpu = std::max(longestCpu, cpu - cpuAtTick);
        cpuAtTick = cpu;
        if (sampleMemory)
            peakKb = std::max(peakKb, residentKb());
    }
};

bool makeEmptyFiles(const QString &folder, int count)
{
    for (int index = 0; index < count; ++index) {
        const QByteArray name = QFile::encodeName(folder) + "/file-" + QByteArray::number(index).rightJustified(6, '0');
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    SshdServer sshd;
    QTemporaryDir remote;
    QTemporaryDir empty;
    QString knownHosts;
    if (!sftpBenchStart(sshd, knownHosts))
        return 1;
    if (!makeEmptyFiles(remote.path(), count)) {
        std::fprintf(stderr, "cannot make the files in %s\n", qPrintable(remote.path()));
        return 1;
    }
    SftpBrowser *browser = sftpBenchOpen(sshd, sftpBenchSession(sshd, knownHosts, empty.path(), empty.path()));
    if (!browser)
        return 1;
    browser->show();

    // The same probe over an idle second shows what the machine's own load adds.
    StallProbe probe;
    probe.start();
    QTest::qWait(1000);
    probe.stop();
    const qint64 idleWall = probe.longestWall;
    const qint64 idleCpu = probe.longestCpu;

    const qint64 baseKb = residentKb();
    probe.peakKb = baseKb;
    probe.sampleMemory = true;
    QElapsedTimer timer;
    timer.start();
    probe.start();
    browser->listRemote(remote.path());
    const bool listed = QTest::qWaitFor([&] { return !browser->isBusy(); }, 600000);
    const qint64 listMs = timer.elapsed();
    probe.stop();
    const qsizetype shown = browser->remoteNames().size();
    const qint64 afterKb = residentKb();
    delete browser;

    const qint64 sftpMs = sftpBenchTimedBatch(sshd, knownHosts, QStringLiteral("ls -l %1\n").arg(remote.path()));
    std::printf("%d entries: %s, %lld shown\n", count, listed ? "listed" : "NOT LISTED", qlonglong(shown));
    std::printf("RSS growth           %8.1f MB (peak), %.1f MB after\n", double(probe.peakKb - baseKb) / 1024,
                double(afterKb - baseKb) / 1024);
    std::printf("longest GUI stall    %8lld ms wall, %lld ms GUI-thread CPU\n", probe.longestWall, probe.longestCpu);
    std::printf("  (idle, same probe) %8lld ms wall, %lld ms GUI-thread CPU\n", idleWall, idleCpu);
    std::printf("time to list         %8lld ms (corvaso)\n", listMs);
    std::printf("                     %8lld ms (sftp -b, ls -l)\n", sftpMs);
    return listed && shown == count ? 0 : 1;
}
