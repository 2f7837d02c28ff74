// The whole main window under a flood: a real MainWindow with 1 or 20 local-shell
// tabs, one of which cats a payload into a 200x50 terminal. For each payload it
// prints MB/s until the last byte reached the terminal and was painted, the GUI
// thread's busy share (its CPU time over the wall time), how often the active-sessions
// list was rebuilt, and the process's peak RSS; beside it, the same
// bytes through libvterm's screen layer alone, the ceiling of today's design.
//
//   window_throughput [megabytes]              the whole table (each run in a child)
//   window_throughput --one TABS PAYLOAD MB     one run, one line

#include "session/session.h"
#include "terminal/emulation_cp437.h"
#include "terminal/terminal.h"
#include "window/window.h"
#include "emulation_payloads.h"
#include "terminal_payloads.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <ctime>

#include <vterm.h>

namespace {

constexpr char endMarker[] = "corvaso-window-bench-end";
const QStringList payloadNames{"ascii", "sgr", "unicode", "ansi-bbs", "seq"};

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Peak resident memory of this process in MiB.
double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The payload's bytes as the host sends them. `seq` is the real program's output.
QByteArray payload(const QString &name, qsizetype size)
{
    if (name == QLatin1String("ascii"))
        return terminalpayload::make(terminalpayload::Ascii, size);
    if (name == QLatin1String("sgr"))
        return terminalpayload::make(terminalpayload::SgrDense, size);
    if (name == QLatin1String("unicode"))
        return terminalpayload::make(terminalpayload::CjkEmoji, size);
    if (name == QLatin1String("ansi-bbs"))
        return emulationpayload::ansiArt(size);
    QProcess seq;
    seq.start(QStringLiteral("seq"), {QStringLiteral("1"), QStringLiteral("2000000")});
    seq.waitForFinished(-1);
    return seq.readAllStandardOutput();
}

// libvterm's screen layer alone at 200x50, with scrollback pushed to a callback as
// the terminal has it; MB/s of CPU time. The ANSI-BBS art goes in decoded to UTF-8.
double screenLayerCeiling(const QString &name, const QByteArray &bytes)
{
    const QByteArray input = name == QLatin1String("ansi-bbs") ? cp437ToUnicode(bytes).toUtf8() : bytes;
    VTerm *vt = vterm_new(50, 200);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr, .moverect = nullptr, .movecursor = nullptr, .settermprop = nullptr,
        .bell = nullptr, .resize = nullptr,
        .sb_pushline = [](int, const VTermScreenCell *, void *) { return 1; },
        .sb_popline = nullptr, .sb_clear = nullptr};
    vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    constexpr qsizetype chunk = 32768;
    const qint64 start = threadCpuNs();
    for (qsizetype at = 0; at < input.size(); at += chunk) {
        vterm_input_write(vt, input.constData() + at, size_t(qMin(chunk, input.size() - at)));
        vterm_screen_flush_damage(screen);
    }
    const qint64 elapsed = threadCpuNs() - start;
    vterm_free(vt);
    return elapsed > 0 ? double(bytes.size()) / 1e6 / (double(elapsed) / 1e9) : 0;
}

QJsonObject shellSession(const QString &name, const QString &command, bool bbs)
{
    QJsonObject session{{"name", name},         {"protocol", "Local Shell"},   {"shell", "/bin/sh"},
                        {"shellArgs", QStringLiteral("-c \"%1\"").arg(command)},
                        {"resizeMode", "Retain grid"}, {"columns", 200},     {"rows", 50}};
    if (bbs) {
        session.insert("ansiBbs", true);
        session.insert("encoding", "CP437");
    }
    return session;
}

// One run: `tabs` tabs, the last one streaming the payload. Prints one table row.
int runOne(int tabs, const QString &name, qsizetype size)
{
    QTemporaryDir dir;
    const QByteArray bytes = payload(name, size);
    const QString file = dir.filePath("payload");
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return 1;
    }
    const double ceiling = screenLayerCeiling(name, bytes);

    QDir(dir.path()).mkpath("profile");
    MainWindow window(dir.filePath("profile"), true);
    window.resize(1900, 1100);
    window.show();
    for (int i = 1; i < tabs; ++i)
        window.open(shellSession(QStringLiteral("idle %1").arg(i), QStringLiteral("exec sleep 600"), false), true,
                    nullptr);
    // The streamer waits for a line, so the clock starts with the first byte.
    SessionPage *page = window.open(
        shellSession(QStringLiteral("stream"),
                     QStringLiteral("read go; cat '%1'; printf '%2'; exec sleep 600").arg(file, endMarker),
                     name == QLatin1String("ansi-bbs")),
        true, nullptr);
    if (!page)
        return 1;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    // The end: the first paint once the end marker is in the tab's capture, or, when
    // that chunk needs no paint, the moment the marker was seen.
    QElapsedTimer clock;
    qint64 seenNs = -1;
    qint64 endNs = -1;
    struct EndPaint : QObject {
        std::function<void()> painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted();
            return false;
        }
    } endPaint;
    const auto hasMarker = [page] { return page->capture.right(64).contains(QLatin1String(endMarker)); };
    endPaint.painted = [&] {
        if (endNs < 0 && hasMarker())
            endNs = clock.nsecsElapsed();
    };
    page->terminal->viewport()->installEventFilter(&endPaint);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seenNs < 0 && hasMarker())
            seenNs = clock.nsecsElapsed();
        if (endNs < 0 && seenNs >= 0 && clock.nsecsElapsed() - seenNs > 200000000)
            endNs = seenNs;
    });
    watch.start(5);
    int rebuilds = 0;
    QObject::connect(window.activeTree->model(), &QAbstractItemModel::modelReset, [&rebuilds] { ++rebuilds; });
    QObject::connect(window.activeTree->model(), &QAbstractItemModel::rowsRemoved, [&rebuilds] { ++rebuilds; });

    const qint64 cpuStart = threadCpuNs();
    clock.start();
    page->send("\n", false);
    while (endNs < 0 && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (endNs < 0) {
        std::printf("%-9s %5d  the end marker did not arrive within 300 s\n", qPrintable(name), tabs);
        return 1;
    }
    const qint64 wallNs = endNs;
    const qint64 cpuNs = threadCpuNs() - cpuStart;
    const double mbs = double(bytes.size()) / 1e6 / (double(wallNs) / 1e9);
    std::printf("%-9s %5d %8.1f MB %8.2f MB/s %6.0f %% busy %6d list rebuilds %8.0f MiB RSS %9.2f MB/s ceiling"
                " (%3.0f %%)\n",
                qPrintable(name), tabs, double(bytes.size()) / 1e6, mbs, 100.0 * double(cpuNs) / double(wallNs),
                rebuilds, peakRssMiB(), ceiling, ceiling > 0 ? 100.0 * mbs / ceiling : 0.0);
    std::fflush(stdout);
    window.disconnectAll();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("CORVASO_NO_UPDATE_CHECK", "1");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--one"))
        return runOne(args.at(2).toInt(), args.at(3), args.at(4).toLongLong() * 1024 * 1024);

    const QString megabytes = args.size() > 1 ? args.at(1) : QStringLiteral("32");
    std::printf("payload    tabs     size        rate       GUI busy    list rebuilds    peak RSS"
                "       screen layer alone\n");
    std::fflush(stdout);
    for (const int tabs : {1, 20}) {
        for (const QString &name : payloadNames) {
            QProcess one;
            one.setProcessChannelMode(QProcess::ForwardedChannels);
            one.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--one"), QString::number(tabs), name, megabytes});
            one.waitForFinished(-1);
        }
    }
    return 0;
}
