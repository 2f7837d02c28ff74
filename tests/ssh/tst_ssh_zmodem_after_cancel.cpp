// A Zmodem download from lrzsz's sz cancelled in a tab whose built-in SSH engine reaches
// bash through sshd on 127.0.0.1: the sender leaves, little of the file is drawn, and
// what the shell and its programs print after the cancel reaches the screen whole.
#include "../session/zmodem_after_cancel.h"

#include "ssh/tab/ssh_session_hook.h"

using namespace zmodemAfterCancel;

class TstSshZmodemAfterCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK");
        sshInstallSessionHook();
    }
    void theSenderLeavesAndLittleOfTheFileIsDrawn_data() { builtInRows(); }
    void theSenderLeavesAndLittleOfTheFileIsDrawn()
    {
        QFETCH(KermitLine, line);
        QFETCH(bool, text);
        senderLeaves(line, text);
    }
    void aCommandTypedRightAfterACancelShowsEveryLine_data() { builtInRows(); }
    void aCommandTypedRightAfterACancelShowsEveryLine()
    {
        QFETCH(KermitLine, line);
        QFETCH(bool, text);
        commandTypedRightAfter(line, text);
    }
    void aProgramRightAfterTheSenderKeepsEveryLine() { programRightAfter(KermitLine::BuiltInSsh); }
    void aSenderPrintingItsProgressIsCancelled() { senderPrintingItsProgress(KermitLine::BuiltInSsh); }
    void aNewDownloadRightAfterACancelArrivesWhole() { newDownloadArrivesWhole(KermitLine::BuiltInSsh); }

private:
    static void builtInRows() { fileRows({{KermitLine::BuiltInSsh, "built-in SSH"}}); }
};

QTEST_MAIN(TstSshZmodemAfterCancel)
#include "tst_ssh_zmodem_after_cancel.moc"
