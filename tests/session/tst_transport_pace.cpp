#include "pace_slices.h"

#include <QTest>
#include <QTimer>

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
