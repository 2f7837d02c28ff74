/*
 * Runs the scenarios of transfer_deaths.h over a network connection by passing true as their first
 * argument. The slots only forward: a _data slot builds the rows and the slot of the same name
 * without the suffix is then run by Qt Test for each of them. What is sent, killed and checked is
 * decided in the shared functions, so a change to them reaches the local-tab program as well.
 */
#include "transfer_deaths.h"

// Transfer peers that die or are cancelled, in a raw TCP tab to bash on a pty behind socat.
class TstSessionTransferDeathsSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows are chosen by the Death value and the connection by the flag of the test slot below, so
    // the same row table serves both kinds of tab.
    void aReceiverKilledAtItsEndFailsTheTransfer_data() { transferDeathRows(Death::ReceiverAtItsEnd); }
    void aReceiverKilledAtItsEndFailsTheTransfer() { transferDeath(true); }
    void aReceiverKilledMidFileFailsTheTransfer_data() { transferDeathRows(Death::ReceiverMidFile); }
    void aReceiverKilledMidFileFailsTheTransfer() { transferDeath(true); }
    void aSenderKilledMidFileFailsTheTransfer_data() { transferDeathRows(Death::SenderMidFile); }
    void aSenderKilledMidFileFailsTheTransfer() { transferDeath(true); }
    void aCancelAtTheStartEndsThePeer_data() { transferCancelRows(); }
    void aCancelAtTheStartEndsThePeer() { transferCancel(true, false); }
    void aCancelMidFileEndsThePeer_data() { transferCancelRows(); }
    // True twice: the first selects the socket, the second moves the cancel from the start of the
    // transfer to the middle of a file.
    void aCancelMidFileEndsThePeer() { transferCancel(true, true); }
    void aCancelledDownloadAnswersNothingIntoTheShell_data() { cancelledDownloadRows(); }
    void aCancelledDownloadAnswersNothingIntoTheShell() { cancelledDownload(true); }
    void aReceiverKilledAtTheBatchEndConfirmedEveryFile_data() { batchEndRows(); }
    void aReceiverKilledAtTheBatchEndConfirmedEveryFile() { batchEnd(true); }
    void aDownloadCancelledAtItsEotEndsTheSender_data() { transferCancelAtTheEotRows(); }
    void aDownloadCancelledAtItsEotEndsTheSender() { transferCancelAtTheEot(true); }
    void aCTypedAfterACancelReachesTheShell_data() { aTypedCAfterACancelRows(); }
    void aCTypedAfterACancelReachesTheShell() { aTypedCAfterACancel(true); }
    void aSenderCutWhereItsShellsWordsFillTheBlockIsHeardAsDead_data() { wordsFillTheBlockRows(); }
    void aSenderCutWhereItsShellsWordsFillTheBlockIsHeardAsDead() { wordsFillTheBlock(true); }
    void aKermitCancelEndsGkermitAtOnce_data() { kermitCancelRows(); }
    void aKermitCancelEndsGkermitAtOnce() { kermitCancel(true); }
    void aKeyTypedAfterACancelDoesNotStrandTheReceiver_data() { keyAfterCancelRows(); }
    void aKeyTypedAfterACancelDoesNotStrandTheReceiver() { keyAfterCancel(true); }
    void aDownloadCancelledEarlyDrawsNoneOfTheFile_data() { downloadCancelledEarlyRows(); }
    void aDownloadCancelledEarlyDrawsNoneOfTheFile() { downloadCancelledEarly(true); }
    void aDownloadCancelledInABlockItsSenderCutKeepsTheLine_data() { transferCancelCutBlockRows(); }
    void aDownloadCancelledInABlockItsSenderCutKeepsTheLine() { transferCancelCutBlock(true); }
};

// QTEST_MAIN supplies main(), so this file builds into a program of its own. The moc include after
// it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstSessionTransferDeathsSocket)
#include "tst_session_transfer_deaths_socket.moc"
