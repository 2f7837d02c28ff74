#include "session/transport_pace.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// Every slice the tabs were handed, in order: one letter per slice, its tab's.
using Slices = QByteArray;

// The tab's cost of showing output: the window is busy for `ns`.
void busyFor(qint64 ns)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < ns) {
    }
}

// A peer that always has more output, each byte of which costs the tab `nsPerByte`.
struct Flood {
    Flood(char name, qint64 nsPerByte, Slices &slices)
        : pace([](qsizetype limit) { return QByteArray(limit, 'y'); },
               [name, nsPerByte, &slices](const QByteArray &bytes) {
                   slices += name;
                   busyFor(bytes.size() * nsPerByte);
               })
    {
        pace.start();
    }
    TransportPace pace;
};

// A peer that answers each block the tab writes, as a transfer's peer does: the answer
// is not there yet at the read right after the write, and once it is, it wakes the
// pace from the event loop, as a descriptor's notifier does.
struct StopAndWait {
    StopAndWait(char name, Slices &slices)
        : pace([this](qsizetype) { return take(); },
               [this, name, &slices](const QByteArray &) {
                   slices += name;
                   // The tab answers at once, and the peer then sends the next block.
                   ++blocks;
                   inFlight = true;
                   pace.wrote();
               })
    {
        readable = true;
        pace.start();
    }

    QByteArray take()
    {
        if (readable) {
            readable = false;
            return QByteArrayLiteral("block");
        }
        if (inFlight) {
            inFlight = false;
            readable = true;
            QTimer::singleShot(0, &wake, [this] {
                if (readable)
                    pace.start();
            });
        }
        return {};
    }

    QObject wake;
    int blocks = 0;
    bool inFlight = false;
    bool readable = false;
    TransportPace pace;
};

// How many slices each visit of `name` took, a visit being a run of its letter.
std::vector<int> visitLengths(const Slices &slices, char name)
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
std::vector<int> visitsBetween(const Slices &slices, char name)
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

int median(std::vector<int> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

class TstTransportPace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tabsShareTheTurnByTimeNotBySlices();
    void aTabWaitingOnItsPeerIsServedAfterEachFloodVisit();
};

// A tab whose output costs nothing beside one whose output scrolls: each visit lasts
// as long as one slice of the costly flood, so the cheap one takes many slices in it.
void TstTransportPace::tabsShareTheTurnByTimeNotBySlices()
{
    Slices slices;
    Flood costly('E', 1000, slices);
    Flood cheap('C', 0, slices);
    QTRY_VERIFY_WITH_TIMEOUT(visitLengths(slices, 'E').size() >= 40, 60000);
    costly.pace.stop();
    cheap.pace.stop();
    const std::vector<int> cheapVisits = visitLengths(slices, 'C');
    QVERIFY2(median(cheapVisits) >= 4,
             qPrintable(QStringLiteral("the cheap tab took a median of %1 slices per visit").arg(median(cheapVisits))));
}

// A transfer beside two floods gets its next block within one flood's visit, not after
// a round of them: its peer's answer is looked for between the floods' slices.
void TstTransportPace::aTabWaitingOnItsPeerIsServedAfterEachFloodVisit()
{
    Slices slices;
    Flood first('A', 1000, slices);
    Flood second('B', 1000, slices);
    StopAndWait transfer('T', slices);
    QTRY_VERIFY_WITH_TIMEOUT(transfer.blocks >= 50, 60000);
    first.pace.stop();
    second.pace.stop();
    transfer.pace.stop();
    // A median: a look that the machine's load stretched is charged to the transfer's
    // share, which may hold it back for a few slices.
    const std::vector<int> between = visitsBetween(slices, 'T');
    QVERIFY2(median(between) <= 1, qPrintable(QStringLiteral("a median of %1 flood visits between two blocks: %2")
                                                  .arg(median(between))
                                                  .arg(QString::fromLatin1(slices.left(200)))));
    // The floods go on meanwhile: the transfer is looked at between their slices.
    QVERIFY(slices.count('A') > 0 && slices.count('B') > 0);
    QVERIFY(slices.count('A') + slices.count('B') >= transfer.blocks / 2);
}

QTEST_GUILESS_MAIN(TstTransportPace)
#include "tst_transport_pace.moc"
