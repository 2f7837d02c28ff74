// Cheap sixel input against an offscreen 80x24 Terminal: strings that declare
// or draw large pictures with few bytes. Prints, per input, its size, the
// GUI-thread time of the whole feed and of the longest single chunk (4 KiB
// reads, an event-loop turn after each, painting included) and the heap the
// pictures kept at the end hold.
//
//   QT_QPA_PLATFORM=offscreen build/bench/sixel_flood [copies, 200 by default] [name prefix]

#include "emulation_payloads.h"
#include "terminal/terminal.h"
#include "terminal_view.h"

#include <QApplication>
#include <QJsonObject>

#include <cstdio>

namespace {

const QByteArray dcs = QByteArrayLiteral("\x1bP");
const QByteArray st = QByteArrayLiteral("\x1b\\");

using emulationpayload::threadNanoseconds;

QByteArray times(const QByteArray &one, int count)
{
    return one.repeated(count);
}

struct Input {
    const char *name;
    QByteArray bytes;
};

QList<Input> inputs(int copies)
{
    const QByteArray declared = dcs + "q\"1;1;4096;4096" + st;
    const QByteArray tallColumn = dcs + "q#1" + times("~-", 682) + st;
    const QByteArray wideBand = dcs + "q#1!4096~" + st;
    const QByteArray farCorner = dcs + "q\"1;1;4096;4096#1" + times("-", 681) + "!4095?~" + st;
    const QByteArray fullPicture = dcs + "q" + times("#1!4096~-", 682) + st;
    return {
        {"declared 4096x4096", times(declared, copies)},
        {"declared, transparent", times(dcs + "0;1q\"1;1;4096;4096" + st, copies)},
        {"1x4092 column", times(tallColumn, copies)},
        {"4096x6 band", times(wideBand, copies)},
        {"one far corner pixel", times(farCorner, copies)},
        {"4096x4092 drawn", times(fullPicture, copies / 2)},
    };
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int copies = argc > 1 ? qMax(2, QByteArray(argv[1]).toInt()) : 200;
    std::printf("%d copies of each string (the drawn picture: half as many)\n", copies);
    std::printf("%-32s %9s %10s %14s %9s\n", "input", "KB", "total ms", "longest ms", "kept MiB");
    for (const Input &input : inputs(copies)) {
        if (argc > 2 && !QByteArray(input.name).startsWith(argv[2]))
            continue;
        const qint64 heap = terminalview::heapInUse();
        Terminal terminal;
        terminal.configure({{"columns", 80}, {"rows", 24}, {"resizeMode", "Retain grid"}});
        terminalview::fitGrid(terminal, 3);
        terminal.show();
        app.processEvents();
        qint64 total = 0;
        qint64 longest = 0;
        for (qsizetype at = 0; at < input.bytes.size(); at += 4096) {
            const qint64 start = threadNanoseconds();
            terminal.feed(input.bytes.mid(at, 4096));
            app.processEvents();
            const qint64 took = threadNanoseconds() - start;
            total += took;
            longest = qMax(longest, took);
        }
        std::printf("%-32s %9.1f %10.1f %14.1f %9.1f\n", input.name, double(input.bytes.size()) / 1024.0,
                    double(total) / 1e6, double(longest) / 1e6,
                    double(terminalview::heapInUse() - heap) / 1048576.0);
        std::fflush(stdout);
    }
    return 0;
}
