#include "pace_slices.h"

#include <QTest>
#include <QTimer>

#include <functional>
#include <numeric>

namespace {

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
                   pace.wrote(1);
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

// Two floods, A and B, whose bytes cost a microsecond each, beside the tab under test.
struct TwoFloods {
    explicit TwoFloods(Slices &slices) : first('A', 1000, slices), second('B', 1000, slices) {}
    // The turns run until `enough` holds, a minute at most; then the floods and `tab` stop.
    bool runUntil(TransportPace &tab, const std::function<bool()> &enough)
    {
        const bool reached = QTest::qWaitFor(enough, 60000);
        first.pace.stop();
        second.pace.stop();
        tab.stop();
        return reached;
    }
    Flood first;
    Flood second;
};

} // namespace

class TstTransportPace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tabsShareTheTurnByTimeNotBySlices();
    void aTabWaitingOnItsPeerIsServedAfterEachFloodVisit();
    void aStreamingTabKeepsItsShareBesideTwoFloods();
    void aPeerThatAnswersAtOnceGetsSeveralBlocksInAFloodsVisit();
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
    TwoFloods floods(slices);
    StopAndWait transfer('T', slices);
    QVERIFY(floods.runUntil(transfer.pace, [&] { return transfer.blocks >= 50; }));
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

// A download whose bytes cost little beside two floods whose bytes cost much: the
// three share the window's time alike, whichever of them each turn's end falls in.
// On the work clock the shares are the pacer's alone: a third each, where a visit that
// the turn's end cut short and never resumed leaves the download about a quarter.
void TstTransportPace::aStreamingTabKeepsItsShareBesideTwoFloods()
{
    WorkClock clock;
    Slices slices;
    TwoFloods floods(slices);
    Flood download('D', 20, slices);
    QVERIFY(floods.runUntil(download.pace, [&] { return visitLengths(slices, 'D').size() >= 300; }));
    const auto cost = [](const Flood &flood, qint64 nsPerByte) {
        return double(std::accumulate(flood.sizes.begin(), flood.sizes.end(), qint64(0))) * double(nsPerByte);
    };
    const double downloadNs = cost(download, 20);
    const double share = downloadNs / (downloadNs + cost(floods.first, 1000) + cost(floods.second, 1000));
    QVERIFY2(share >= 0.30, qPrintable(QStringLiteral("the download had %1 % of the time").arg(share * 100, 0, 'f', 1)));
}

// Stop-and-wait transfers (Kermit, Xmodem) go as fast as their blocks are answered:
// beside floods, the one that answers at once gets several blocks in each flood visit.
void TstTransportPace::aPeerThatAnswersAtOnceGetsSeveralBlocksInAFloodsVisit()
{
    Slices slices;
    TwoFloods floods(slices);
    StopAndWait transfer('T', slices);
    QVERIFY(floods.runUntil(transfer.pace, [&] { return transfer.blocks >= 400; }));
    // A flood's visit is a run of its slices once the transfer's are left out.
    const Slices visits = Slices(slices).replace('T', QByteArray());
    const double perVisit =
        double(transfer.blocks) / double(visitLengths(visits, 'A').size() + visitLengths(visits, 'B').size());
    QVERIFY2(perVisit >= 4.5, qPrintable(QStringLiteral("%1 blocks in a flood's visit").arg(perVisit, 0, 'f', 2)));
}

QTEST_GUILESS_MAIN(TstTransportPace)
#include "tst_transport_pace.moc"
