/*
 * Binds Qt Test slots to the scenario functions of transfer_deaths.h and holds no test logic of
 * its own. Each test slot has a partner of the same name ending in _data. Qt Test runs the partner
 * first to fill the row table, then runs the test once for each row. The two are matched by name
 * alone, so both must be renamed together. The first argument of each scenario is false here,
 * which selects the local tab.
 */
#include "transfer_deaths.h"

// Transfer peers that die or are cancelled, in a local tab.
class TstSessionTransferDeaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The kind of death goes only to the row builder. transferDeath itself is told just the tab
    // kind, so the three death tests differ only by the rows that their _data slots build.
    void aReceiverKilledAtItsEndFailsTheTransfer_data() { transferDeathRows(Death::ReceiverAtItsEnd); }
    void aReceiverKilledAtItsEndFailsTheTransfer() { transferDeath(false); }
    void aReceiverKilledMidFileFailsTheTransfer_data() { transferDeathRows(Death::ReceiverMidFile); }
    void aReceiverKilledMidFileFailsTheTransfer() { transferDeath(false); }
    void aSenderKilledMidFileFailsTheTransfer_data() { transferDeathRows(Death::SenderMidFile); }
    void aSenderKilledMidFileFailsTheTransfer() { transferDeath(false); }
    void aCancelAtTheStartEndsThePeer_data() { transferCancelRows(); }
    // The second argument is false to cancel at the start and true to cancel mid-file. Both tests
    // share the rows of transferCancelRows, so a row added there runs at both moments.
    void aCancelAtTheStartEndsThePeer() { transferCancel(false, false); }
    void aCancelMidFileEndsThePeer_data() { transferCancelRows(); }
    void aCancelMidFileEndsThePeer() { transferCancel(false, true); }
    void aCancelledDownloadAnswersNothingIntoTheShell_data() { cancelledDownloadRows(); }
    void aCancelledDownloadAnswersNothingIntoTheShell() { cancelledDownload(false); }
    void aReceiverKilledAtTheBatchEndConfirmedEveryFile_data() { batchEndRows(); }
    void aReceiverKilledAtTheBatchEndConfirmedEveryFile() { batchEnd(false); }
    void aDownloadCancelledAtItsEotEndsTheSender_data() { transferCancelAtTheEotRows(); }
    void aDownloadCancelledAtItsEotEndsTheSender() { transferCancelAtTheEot(false); }
    void aDownloadCancelledMidBlockEndsTheSender_data() { transferCancelMidBlockRows(); }
    void aDownloadCancelledMidBlockEndsTheSender() { transferCancelMidBlock(false); }
    void aCTypedAfterACancelReachesTheShell_data() { aTypedCAfterACancelRows(); }
    void aCTypedAfterACancelReachesTheShell() { aTypedCAfterACancel(false); }
    void aSenderCutWhereItsShellsWordsFillTheBlockIsHeardAsDead_data() { wordsFillTheBlockRows(); }
    void aSenderCutWhereItsShellsWordsFillTheBlockIsHeardAsDead() { wordsFillTheBlock(false); }
    void aKermitCancelEndsGkermitAtOnce_data() { kermitCancelRows(); }
    void aKermitCancelEndsGkermitAtOnce() { kermitCancel(false); }
    void aKeyTypedAfterACancelDoesNotStrandTheReceiver_data() { keyAfterCancelRows(); }
    void aKeyTypedAfterACancelDoesNotStrandTheReceiver() { keyAfterCancel(false); }
    void aDownloadCancelledEarlyDrawsNoneOfTheFile_data() { downloadCancelledEarlyRows(); }
    void aDownloadCancelledEarlyDrawsNoneOfTheFile() { downloadCancelledEarly(false); }
    void aDownloadCancelledInABlockItsSenderCutKeepsTheLine_data() { transferCancelCutBlockRows(); }
    void aDownloadCancelledInABlockItsSenderCutKeepsTheLine() { transferCancelCutBlock(false); }
};

QTEST_MAIN(TstSessionTransferDeaths)
#include "tst_session_transfer_deaths.moc"
