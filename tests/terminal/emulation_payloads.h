#pragma once

// Received streams of BBS and legacy-terminal sessions, for throughput measurements of the
// stream translators (the tests' QBENCHMARK and the terminal benchmark program).

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QRandomGenerator>

#include <ctime>

namespace emulationpayload {

// ANSI art as BBSes send it, in CP437: colour changes every few cells, shaded blocks, cursor
// jumps with saved positions, clears and now and then a tune.
inline QByteArray ansiArt(qsizetype size)
{
    QRandomGenerator random{20261214};
    static const char blocks[] = "\xdb\xdc\xdf\xdd\xde\xb0\xb1\xb2 ";
    QByteArray art;
    art.reserve(size + 256);
    art += "\x1b[?33h\x0c";
    while (art.size() < size) {
        for (int cell = 0; cell < 80;) {
            art += "\x1b[" + QByteArray::number(random.bounded(2)) + ';' + QByteArray::number(30 + random.bounded(8))
                   + ';' + QByteArray::number(40 + random.bounded(8)) + 'm';
            const int run = 1 + random.bounded(8);
            for (int i = 0; i < run; ++i)
                art += blocks[random.bounded(int(sizeof blocks - 1))];
            cell += run;
        }
        art += "\r\n";
        switch (random.bounded(16)) {
        case 0: art += "\x1b[s\x1b[10;20H\x1b[1;33m\xc9\xcd\xcd\xbb\x1b[u"; break;
        case 1: art += "\x1b[MFT120L8O3CDEFGAB\x0e"; break;
        case 2: art += "\x1b[2J"; break;
        default: break;
        }
    }
    art.truncate(size);
    return art;
}

// Received bytes chunk by chunk, as a session tab takes them from its transport: every
// byte through `step` into one output buffer per chunk, which `then` gets.
template <typename Step, typename Then>
void eachChunk(QByteArrayView bytes, qsizetype chunk, Step step, Then then)
{
    QByteArray out;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        const QByteArrayView part = bytes.sliced(at, qMin(chunk, bytes.size() - at));
        out.resize(0);
        out.reserve(part.size() + 16);
        for (const char c : part)
            step(static_cast<unsigned char>(c), out);
        then(out);
    }
}

#ifdef CORVASO_SOURCE_DIR
// A small ANSI art screen with iCE colours, both cursor save forms, music and CP437 glyphs.
inline QByteArray artFile(QString &error)
{
    QFile file(CORVASO_SOURCE_DIR "/tests/terminal/tst_emulation_art.ans");
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.fileName() + ": " + file.errorString();
        return {};
    }
    return file.readAll();
}
#endif

// CPU time of the calling thread, so a busy machine does not blur the figures.
inline qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double megabytesPerSecond(qsizetype bytes, qint64 nanoseconds)
{
    return nanoseconds > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(nanoseconds) / 1e9) : 0.0;
}

} // namespace emulationpayload
