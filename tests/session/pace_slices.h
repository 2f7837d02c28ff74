#pragma once

// Floods that share the turns with the tab under test, and what the order of the
// slices tells: one letter per slice handed to a tab, that tab's.

#include "session/transport_pace.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace {

// Every slice the tabs were handed, in order: one letter per slice, its tab's.
using Slices = QByteArray;

// The pacer's clock moved by the tabs' work alone: output that costs a tab `ns` moves it
// by `ns`, and nothing else does. The turns then share time as on a machine that does
// nothing else, so the share of each tab follows from the costs alone, under any load
// and in a sanitizer build. One at a time.
class WorkClock {
public:
    WorkClock()
    {
        transportPaceSetClock([this] { return now; });
        running = this;
    }
    ~WorkClock()
    {
        transportPaceSetClock({});
        running = nullptr;
    }
    WorkClock(const WorkClock &) = delete;
    WorkClock &operator=(const WorkClock &) = delete;

    // The one in use, if any.
    static inline WorkClock *running = nullptr;
    void work(qint64 ns) { now += ns; }

private:
    qint64 now = 0;
};

// The tab's cost of showing output: the window is busy for `ns`, or the work clock in
// use moves by as much.
inline void busyFor(qint64 ns)
{
    if (WorkClock::running) {
        WorkClock::running->work(ns);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < ns) {
    }
}

// A peer that always has more output, each byte of which costs the tab `nsPerByte`.
// `sizes` holds the bytes of each of its slices.
struct Flood {
    Flood(char name, qint64 nsPerByte, Slices &slices)
        : pace([](qsizetype limit) { return QByteArray(limit, 'y'); },
               [this, name, nsPerByte, &slices](const QByteArray &bytes) {
                   slices += name;
                   sizes.push_back(int(bytes.size()));
                   busyFor(bytes.size() * nsPerByte);
               })
    {
        pace.start();
    }
    std::vector<int> sizes;
    TransportPace pace;
};

// How many slices each visit of `name` took, a visit being a run of its letter.
inline std::vector<int> visitLengths(const Slices &slices, char name)
{
    std::vector<int> lengths;
    for (qsizetype i = 0; i < slices.size(); ++i) {
        if (slices.at(i) != name)
            continue;
        if (i > 0 && slices.at(i - 1) == name)
            ++lengths.back();
        else
            lengths.push_back(1);
    }
    return lengths;
}

// How many visits of other tabs came between two slices of `name`.
inline std::vector<int> visitsBetween(const Slices &slices, char name)
{
    std::vector<int> between;
    qsizetype last = slices.indexOf(name);
    while (last >= 0) {
        const qsizetype next = slices.indexOf(name, last + 1);
        if (next < 0)
            break;
        int visits = 0;
        for (qsizetype i = last + 1; i < next; ++i)
            visits += i == last + 1 || slices.at(i) != slices.at(i - 1);
        between.push_back(visits);
        last = next;
    }
    return between;
}

inline int median(std::vector<int> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace
