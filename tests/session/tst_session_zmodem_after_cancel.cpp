// A Zmodem download from lrzsz's sz cancelled in a tab at a bash prompt, locally, over
// raw TCP, Telnet (inetutils telnetd) and SSH (the OpenSSH client): what the shell and
// its programs print after the cancel reaches the screen whole, little of the file does,
// and a sender that prints its progress is cancelled too.
#include "zmodem_after_cancel.h"

using namespace zmodemAfterCancel;

class TstSessionZmodemAfterCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCommandTypedRightAfterACancelShowsEveryLine_data()
    {
        fileRows({{KermitLine::Local, "local"}, {KermitLine::Socket, "raw TCP"}, {KermitLine::Ssh, "SSH"}});
        QTest::newRow("Telnet, binary") << KermitLine::Telnet << false;
    }
    void aCommandTypedRightAfterACancelShowsEveryLine()
    {
        QFETCH(KermitLine, line);
        QFETCH(bool, text);
        commandTypedRightAfter(line, text);
    }
    void aProgramRightAfterTheSenderKeepsEveryLine_data() { kermitLineRows(true); }
    void aProgramRightAfterTheSenderKeepsEveryLine()
    {
        QFETCH(KermitLine, line);
        programRightAfter(line);
    }
    void theSenderLeavesAndLittleOfTheFileIsDrawn_data()
    {
        fileRows({{KermitLine::Local, "local"}, {KermitLine::Socket, "raw TCP"}});
        QTest::newRow("SSH, binary") << KermitLine::Ssh << false;
        QTest::newRow("Telnet, text") << KermitLine::Telnet << true;
    }
    void theSenderLeavesAndLittleOfTheFileIsDrawn()
    {
        QFETCH(KermitLine, line);
        QFETCH(bool, text);
        senderLeaves(line, text);
    }
    void aSenderPrintingItsProgressIsCancelled_data() { kermitLineRows(true); }
    void aSenderPrintingItsProgressIsCancelled()
    {
        QFETCH(KermitLine, line);
        senderPrintingItsProgress(line);
    }
    void aNewDownloadRightAfterACancelArrivesWhole_data() { kermitLineRows(true); }
    void aNewDownloadRightAfterACancelArrivesWhole()
    {
        QFETCH(KermitLine, line);
        newDownloadArrivesWhole(line);
    }
};

QTEST_MAIN(TstSessionZmodemAfterCancel)
#include "tst_session_zmodem_after_cancel.moc"
