#pragma once

// Rows of a bench that decide. Each row runs several times, alternately alone and
// beside a load, so a drift of the machine (another build, a cron job) falls on both
// sides alike. A run that says nothing about the program, such as a peer that stood
// still on its own retries or a file that did not arrive whole, is left out, listed
// and run again, so one such run cannot move the row's median.

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// One run of a row: its time, or why it is left out.
struct BenchRun {
    double seconds = -1;
    QByteArray leftOut;  // empty: the run counts
};

// The counted runs of one side of a row (alone, or beside the load) and the ones left out.
class BenchSide {
public:
    void add(const BenchRun &run, int attempt)
    {
        if (run.leftOut.isEmpty() && run.seconds > 0)
            times.push_back(run.seconds);
        else
            leftOut.append("attempt " + QByteArray::number(attempt) + ": "
                           + (run.leftOut.isEmpty() ? QByteArrayLiteral("no time") : run.leftOut));
    }
    int counted() const { return int(times.size()); }
    int attempts() const { return counted() + int(leftOut.size()); }
    const QList<QByteArray> &leftOutRuns() const { return leftOut; }
    // The middle of the counted times (the mean of the two middles of an even count);
    // -1 when none counted.
    double median() const
    {
        if (times.empty())
            return -1;
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const size_t half = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
    }
    double min() const { return times.empty() ? -1 : *std::min_element(times.begin(), times.end()); }
    double max() const { return times.empty() ? -1 : *std::max_element(times.begin(), times.end()); }

private:
    std::vector<double> times;
    QList<QByteArray> leftOut;
};

struct BenchRow {
    BenchSide alone;
    BenchSide beside;
};

// Runs `once(beside)` alternately alone and beside the load, for the sides wanted, until
// each has `runs` counted runs. A side whose runs keep being left out gives up after
// `4 * runs` attempts and reports what it has, with every left-out run listed: lrzsz's
// rx stood still in half of the local Xmodem uploads of a trial, so three counted runs
// may take ten.
inline BenchRow benchRow(int runs, bool aloneWanted, bool besideWanted, const std::function<BenchRun(bool beside)> &once)
{
    BenchRow row;
    const auto needs = [runs](const BenchSide &side, bool wanted) {
        return wanted && side.counted() < runs && side.attempts() < 4 * runs;
    };
    bool beside = !aloneWanted;
    while (needs(row.alone, aloneWanted) || needs(row.beside, besideWanted)) {
        BenchSide &side = beside ? row.beside : row.alone;
        if (needs(side, beside ? besideWanted : aloneWanted)) {
            const BenchRun run = once(beside);
            side.add(run, side.attempts() + 1);
            std::fprintf(stderr, "  %s %s\n", beside ? "beside" : "alone ",
                         run.leftOut.isEmpty() ? QByteArray::number(run.seconds, 'f', 2).append(" s").constData()
                                               : ("left out: " + run.leftOut).constData());
        }
        beside = !beside;
    }
    return row;
}

inline void benchPrintHeader()
{
    std::printf("%-22s %-13s %8s   %8s %8s  %s  %s\n", "row", "side", "median", "min", "max", "n/m", "from the medians");
}

// One line per side wanted: median, min and max seconds, how many runs counted, and
// `detail` (figures the caller derives from the medians); then the runs left out.
inline void benchPrintSide(const char *row, const char *sideName, const BenchSide &side, const QByteArray &detail)
{
    if (side.attempts() == 0)
        return;
    std::printf("%-22s %-13s %8.2f s %8.2f %8.2f  %d/%d  %s\n", row, sideName, side.median(), side.min(), side.max(),
                side.counted(), side.attempts(), detail.constData());
    for (const QByteArray &run : side.leftOutRuns())
        std::printf("%-22s %-13s   left out, %s\n", "", "", run.constData());
    std::fflush(stdout);
}
