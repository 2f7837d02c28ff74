// The receive path of a whole tab under load: a child in a pseudo-terminal writes a
// large text as fast as it can, and the tab decodes, captures and paints it. Prints
// MB/s for the tab, for the bare pseudo-terminal and for cat into /dev/null, and how
// long the event loop went without turning meanwhile (the GUI's responsiveness).
//
//   session_throughput [megabytes] [encoding] [bbs]   (defaults: 64, UTF-8; "bbs" runs the
//                                                     ANSI-BBS filter as well)

#include "app/config.h"
#include "session/session.h"
#include "session/transport_pty.h"
#include "terminal/terminal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr char endMarker[] = "corvaso-bench-end";

bool writePayload(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray line;
    qint64 written = 0;
    for (qint64 n = 0; written < bytes; ++n) {
        line = "line " + QByteArray::number(n).rightJustified(9, '0')
               + ": the quick brown fox jumps over the lazy dog \x1b[1mbold\x1b[0m and plain text\n";
        file.write(line);
        written += line.size();
    }
    return true;
}

// Gaps between the ticks of a 5 ms timer: how long the GUI thread was busy at a stretch.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    std::vector<qint64> gaps;

    void start()
    {
        gaps.clear();
        clock.start();
        last = 0;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            gaps.push_back(now - last);
            last = now;
        });
        timer.start();
    }
    void report()
    {
        timer.stop();
        if (gaps.empty())
            return;
        std::sort(gaps.begin(), gaps.end());
        std::printf("  event loop gaps: median %lld ms, 99th %lld ms, longest %lld ms\n",
                    static_cast<long long>(gaps[gaps.size() / 2]),
                    static_cast<long long>(gaps[gaps.size() * 99 / 100]),
                    static_cast<long long>(gaps.back()));
    }
};

double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args.at(1).toLongLong() : 64;
    const QString encoding = args.size() > 2 ? args.at(2) : QStringLiteral("UTF-8");
    const bool bbs = args.size() > 3 && args.at(3) == QLatin1String("bbs");
    const qint64 size = megabytes * 1000 * 1000;

    QTemporaryDir dir;
    const QString payload = dir.filePath("payload.txt");
    if (!writePayload(payload, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(payload));
        return 1;
    }
    const qint64 actual = QFileInfo(payload).size();
    const QString command = QStringLiteral("cat '%1'; printf '%2'; sleep 30").arg(payload, endMarker);
    std::printf("payload: %.1f MB of text with SGR runs, encoding %s%s\n", double(actual) / 1e6,
                qPrintable(encoding), bbs ? ", ANSI-BBS filter" : "");

    // cat alone, no terminal at all.
    {
        QElapsedTimer clock;
        clock.start();
        QProcess cat;
        cat.setStandardOutputFile(QProcess::nullDevice());
        cat.start("cat", {payload});
        cat.waitForFinished(-1);
        std::printf("cat > /dev/null:          %8.1f MB/s\n", mbPerSecond(actual, clock.elapsed()));
    }

    // The pseudo-terminal alone: every byte read and dropped.
    {
        PtyTransport pty;
        qint64 received = 0;
        bool done = false;
        QByteArray tail;
        pty.onData = [&](const QByteArray &bytes) {
            received += bytes.size();
            tail = (tail + bytes).right(64);
            done = done || tail.contains(endMarker);
        };
        QElapsedTimer clock;
        clock.start();
        pty.launch("/bin/sh", {"-c", command}, QProcessEnvironment::systemEnvironment(), QString(), 200, 50);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::printf("pseudo-terminal only:     %8.1f MB/s\n", mbPerSecond(received, clock.elapsed()));
    }

    // The tab's own share: the same bytes handed to receive() in 1 MiB chunks, against
    // Terminal::feed alone on a second, identical tab.
    {
        QFile file(payload);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray data = file.readAll();
        Config config(dir.filePath("profile-direct"));
        (void)config.load();
        const QJsonObject session{{"protocol", "Local Shell"}, {"encoding", encoding}, {"ansiBbs", bbs},
                                  {"resizeMode", "Retain grid"}, {"columns", 200}, {"rows", 50}};
        constexpr qsizetype chunk = 1024 * 1024;
        // Each run twice, alternating, the better one counting: the first tab to fill
        // its history pays the page faults of that memory.
        qint64 tabMs = std::numeric_limits<qint64>::max();
        qint64 feedMs = tabMs;
        for (int round = 0; round < 2; ++round) {
            QElapsedTimer clock;
            {
                SessionPage viaTab(&config, session);
                clock.start();
                for (qsizetype at = 0; at < data.size(); at += chunk)
                    viaTab.receive(data.mid(at, chunk));
                tabMs = qMin(tabMs, clock.elapsed());
            }
            {
                SessionPage feedOnly(&config, session);
                clock.restart();
                for (qsizetype at = 0; at < data.size(); at += chunk)
                    feedOnly.terminal->feed(data.mid(at, chunk));
                feedMs = qMin(feedMs, clock.elapsed());
            }
        }
        std::printf("receive(), no pty:        %8.1f MB/s\n", mbPerSecond(actual, tabMs));
        std::printf("Terminal::feed only:      %8.1f MB/s  (the tab adds %lld ms of %lld)\n",
                    mbPerSecond(actual, feedMs), static_cast<long long>(tabMs - feedMs),
                    static_cast<long long>(tabMs));
    }

    // The whole tab, shown, until the last line has been painted.
    {
        Config config(dir.filePath("profile"));
        (void)config.load();
        const QJsonObject session{{"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                                  {"shellArgs", QStringLiteral("-c \"%1\"").arg(command)},
                                  {"encoding", encoding}, {"ansiBbs", bbs}, {"resizeMode", "Retain grid"},
                                  {"columns", 200}, {"rows", 50}, {"scrollback", 10000}};
        SessionPage page(&config, session);
        page.resize(1900, 1000);
        page.show();
        bool seen = false;
        bool painted = false;
        struct PaintSpy : QObject {
            bool *seen;
            bool *painted;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && *seen)
                    *painted = true;
                return false;
            }
        } spy;
        spy.seen = &seen;
        spy.painted = &painted;
        page.terminal->viewport()->installEventFilter(&spy);
        page.onChanged = [&] { seen = seen || page.capture.right(64).contains(endMarker); };
        LoopWatch watch;
        watch.start();
        QElapsedTimer clock;
        clock.start();
        page.connectSession();
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 elapsed = clock.elapsed();
        std::printf("session tab, painted:     %8.1f MB/s\n", mbPerSecond(actual, elapsed));
        watch.report();
        page.disconnectSession();
    }
    return 0;
}
