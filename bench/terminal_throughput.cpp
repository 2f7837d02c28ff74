// Feeds 16 MB payloads into an offscreen 200x50 Terminal and into a bare
// libvterm screen, in 4 KiB chunks (one read each, with an event-loop turn
// after each), and prints MB/s of GUI-thread CPU time: bare libvterm's screen
// layer, a line ring of our own on libvterm's state layer (state_ring.h), our
// feed alone, and feed plus everything the event loop did (painting), with
// the number of paints.
//
// Then the memory a history of 10,000 lines costs at 200 columns: heap bytes
// per line and the process's resident size, for seq output and long lines.
//
// A second table runs ANSI art as BBSes send it through the stream translators
// that sit in front of the terminal, alone and with the terminal's feed.
//
//   QT_QPA_PLATFORM=offscreen build/bench/terminal_throughput [megabytes]

#include "paint_counter.h"
#include "emulation_payloads.h"
#include "state_ring.h"
#include "terminal/emulation.h"
#include "terminal/terminal.h"
#include "terminal_payloads.h"
#include "terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>

#include <QFile>

#include <cstdio>
#include <ctime>
#include <malloc.h>

#include <vterm.h>

namespace {

constexpr qsizetype chunkSize = 4096;

// CPU time of the calling thread: the GUI thread does all of the terminal's
// work, and a busy machine does not blur the comparison.
using emulationpayload::megabytesPerSecond;
using emulationpayload::threadNanoseconds;

qint64 bareLibvterm(const QByteArray &payload)
{
    VTerm *vt = vterm_new(50, 200);
    vterm_set_utf8(vt, 1);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_enable_reflow(screen, true);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    const qint64 start = threadNanoseconds();
    for (qsizetype at = 0; at < payload.size(); at += chunkSize)
        vterm_input_write(vt, payload.constData() + at, size_t(qMin(chunkSize, payload.size() - at)));
    const qint64 elapsed = threadNanoseconds() - start;
    vterm_free(vt);
    return elapsed;
}

qint64 stateRing(const QByteArray &payload)
{
    StateRing ring(50, 200);
    const qint64 start = threadNanoseconds();
    for (qsizetype at = 0; at < payload.size(); at += chunkSize)
        ring.write(payload.constData() + at, size_t(qMin(chunkSize, payload.size() - at)));
    return threadNanoseconds() - start;
}

// ANSI art as a BBS tab's filter and CP437 text hand it to the terminal.
QByteArray ansiBbsScreenBytes(qsizetype size)
{
    const QByteArray art = emulationpayload::ansiArt(size);
    AnsiBbsFilter filter;
    QByteArray out;
    for (const char c : art)
        filter.step(uchar(c), out);
    return cp437BbsToUnicode(out, cp437ToUnicode).toUtf8();
}

qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Heap bytes a history line costs at 200 columns: the heap in use after
// 10,000 more lines, less before, over 10,000.
void printHistoryMemory()
{
    std::printf("\n%-28s %12s %14s %14s\n", "10,000 history lines of", "bytes/line", "heap MiB", "RSS MiB");
    for (const int width : {0, 199}) {
        Terminal terminal;
        terminal.configure({{"columns", 200}, {"rows", 50}, {"resizeMode", "Retain grid"}, {"scrollback", 10000}});
        QByteArray fill;
        for (int i = 1; i <= 60; ++i)
            fill += QByteArray::number(i) + "\r\n";
        terminal.feed(fill);
        QByteArray lines;
        for (int i = 1; i <= 10000; ++i) {
            QByteArray line = QByteArray::number(i);
            if (width > 0)
                line = line.leftJustified(width, 'x');
            lines += line + "\r\n";
        }
        QCoreApplication::processEvents();
        const size_t before = mallinfo2().uordblks;
        const qint64 rssBefore = residentKilobytes();
        for (qsizetype at = 0; at < lines.size(); at += chunkSize) {
            terminal.feed(lines.mid(at, chunkSize));
            QCoreApplication::processEvents();
        }
        const size_t after = mallinfo2().uordblks;
        const qint64 rssAfter = residentKilobytes();
        std::printf("%-28s %12.0f %14.1f %14.1f\n", width ? "199-character lines" : "seq output",
                    double(after - before) / 10000.0, double(after - before) / 1048576.0,
                    double(rssAfter - rssBefore) / 1024.0);
        std::fflush(stdout);
    }
    std::printf("process RSS %.1f MiB\n", double(residentKilobytes()) / 1024.0);
}

// One received chunk after another through a translator, as a session tab runs
// it; `then` gets each chunk's output (decoding, feeding) and is timed with it.
template <typename Step, typename Then>
qint64 translate(const QByteArray &payload, Step step, Then then)
{
    const qint64 start = threadNanoseconds();
    emulationpayload::eachChunk(payload, chunkSize, step, then);
    return threadNanoseconds() - start;
}

void printTranslators(qsizetype size)
{
    const QByteArray art = emulationpayload::ansiArt(size);
    const auto none = [](const QByteArray &) {};
    const auto text = [](const QByteArray &out) { (void)cp437BbsToUnicode(out, cp437ToUnicode); };
    Terminal terminal;
    terminal.configure({{"columns", 80}, {"rows", 25}, {"resizeMode", "Retain grid"}, {"ansiBbs", true}});
    const auto feed = [&terminal](const QByteArray &out) {
        terminal.feed(cp437BbsToUnicode(out, cp437ToUnicode).toUtf8());
    };

    AnsiBbsFilter filter;
    const auto filterStep = [&filter](unsigned char b, QByteArray &out) { filter.step(b, out); };
    EmulationTranslator translator;
    const struct {
        const char *name;
        qint64 nanoseconds;
    } rows[] = {
        {"ANSI-BBS filter", translate(art, filterStep, none)},
        {"ANSI-BBS filter + CP437 text", translate(art, filterStep, text)},
        {"ANSI-BBS filter + text + feed", translate(art, filterStep, feed)},
        {"SCO ANSI translator", translate(art, [&](unsigned char b, QByteArray &out) { translator.scoByte(b, out); }, none)},
        {"Wyse 50/60 translator", translate(art, [&](unsigned char b, QByteArray &out) { translator.wyseByte(b, out); }, none)},
    };
    std::printf("\n%-32s %6s %10s\n", "ANSI art through", "MB", "MB/s");
    for (const auto &row : rows)
        std::printf("%-32s %6.1f %10.1f\n", row.name, double(art.size()) / (1024.0 * 1024.0),
                    megabytesPerSecond(art.size(), row.nanoseconds));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const qsizetype megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 16;
    const qsizetype size = qMax<qsizetype>(1, megabytes) * 1024 * 1024;

    std::printf("%-20s %6s %14s %14s %12s %7s %16s %7s %7s %7s\n", "payload", "MB", "libvterm MB/s",
                "state ring MB/s", "feed MB/s", "ratio", "with paint MB/s", "ratio", "chunks", "paints");
    const struct {
        const char *name;
        QByteArray payload;
    } payloads[] = {
        {terminalpayload::name(terminalpayload::Ascii), terminalpayload::make(terminalpayload::Ascii, size)},
        {terminalpayload::name(terminalpayload::SgrDense), terminalpayload::make(terminalpayload::SgrDense, size)},
        {terminalpayload::name(terminalpayload::CjkEmoji), terminalpayload::make(terminalpayload::CjkEmoji, size)},
        {"ANSI-BBS art", ansiBbsScreenBytes(size)},
        {terminalpayload::name(terminalpayload::Seq), terminalpayload::make(terminalpayload::Seq, size)},
    };
    for (const auto &[name, payload] : payloads) {
        if (argc > 2 && !QByteArray(name).startsWith(argv[2]))
            continue;
        const qint64 bare = bareLibvterm(payload);
        const qint64 ring = stateRing(payload);

        Terminal terminal;
        terminal.configure({{"columns", 200}, {"rows", 50}, {"resizeMode", "Retain grid"}, {"scrollback", 10000}});
        terminalview::fitGrid(terminal, 3);
        terminal.show();
        app.processEvents();
        PaintCounter counter;
        terminal.viewport()->installEventFilter(&counter);

        // Every chunk arrives in an event-loop turn of its own, as reads do.
        const qint64 start = threadNanoseconds();
        qsizetype chunks = 0;
        qint64 inFeed = 0;
        for (qsizetype at = 0; at < payload.size(); at += chunkSize, ++chunks) {
            const qint64 before = threadNanoseconds();
            terminal.feed(payload.mid(at, chunkSize));
            inFeed += threadNanoseconds() - before;
            app.processEvents();
        }
        const qint64 ours = threadNanoseconds() - start;
        const double bareRate = megabytesPerSecond(payload.size(), bare);
        const double ringRate = megabytesPerSecond(payload.size(), ring);
        const double feedRate = megabytesPerSecond(payload.size(), inFeed);
        const double allRate = megabytesPerSecond(payload.size(), ours);
        std::printf("%-20s %6.1f %14.1f %14.1f %12.1f %7.2f %16.1f %7.2f %7lld %7d\n", name,
                    double(payload.size()) / (1024.0 * 1024.0), bareRate, ringRate, feedRate, feedRate / bareRate,
                    allRate, allRate / bareRate, static_cast<long long>(chunks), counter.paints);
        std::fflush(stdout);
    }
    if (argc <= 2 || QByteArray("history").startsWith(argv[2]))
        printHistoryMemory();
    if (argc <= 2 || QByteArray("ANSI art").startsWith(argv[2]))
        printTranslators(size);
    return 0;
}
