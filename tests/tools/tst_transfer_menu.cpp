// The Transfer menu as a user drives it: file choosers, real lrzsz peers in a
// local shell tab, and the TFTP server answering atftp.
#include "event_loop_wait.h"
#include "menu_entry.h"
#include "modal_driver.h"

#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"
#include "transfer/tftp_server.h"
#include "window/window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace {

// The bytes depend on size and seed alone, so a failed transfer can be repeated with identical
// content. bounded(256) yields 0 to 255, so control bytes and bytes above 127 also have to cross
// the wire unchanged.
QByteArray fixture(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : data)
        c = char(random.bounded(256));
    return data;
}

// True when the whole array was accepted. The file is truncated on opening, and closed as `file`
// leaves scope, so another program can read the full content once this returns.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// An unreadable file and an empty one both give an empty array. Callers therefore compare with
// content that is not empty, or look for text that must be there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Binding to port 0 lets the system choose a free port. The probe socket closes on return, which
// the TFTP server needs in order to bind the same port itself; 0 means that no port was found.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
}

// QSKIP returns from the function it stands in, so this belongs directly in a test function.
// `program` must be a string literal because it is joined to the message, and an else written
// after the macro would bind to its hidden if.
#define SKIP_WITHOUT(program)                                                 \
    if (QStandardPaths::findExecutable(QStringLiteral(program)).isEmpty())     \
        QSKIP(program " is not installed")

} // namespace

// init() gives each test a fresh window, and tests that need a session call openShell(), which
// sets `page` for typeAndWait() and the checks. The folder outlives the single tests, so leftovers
// have to be cleared between them.
class TransferMenuTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void withoutATabTheTabEntriesOpenNothing_data();
    void withoutATabTheTabEntriesOpenNothing();
    void ymodemSendFromTheMenuReachesRb();
    void ymodemReceiveAsksNothingAndLandsInTheDownloadFolder();
    void aSecondZmodemUploadReplacesTheQueue();
    void receiveOutputAsTextLogsDecodedTextForThisTabOnly();
    void aCancelledChooserStartsNothing();
    void aChooserOpenWhenTheWindowClosesGoesWithIt_data();
    void aChooserOpenWhenTheWindowClosesGoesWithIt();
    void theTftpToggleServesAtftpAndStopsAgain();
    void aTftpServerWithoutItsFolderWarns();

private:
    SessionPage *openShell();
    bool typeAndWait(const QString &line, const QString &seen);

    QTemporaryDir temp;
    // Held by pointer so that a test can destroy the window midway; cleanup() then resets an empty
    // pointer, which does nothing.
    std::unique_ptr<MainWindow> window;
    SessionPage *page = nullptr;
};

// Settings and transferred files of the previous test go before the new window is built on the
// same folder. "uploads" is created but not emptied, so files written there stay for the rest of
// the run.
void TransferMenuTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
    QDir(temp.filePath("remote")).removeRecursively();
    QDir(temp.filePath("downloads")).removeRecursively();
    QDir().mkpath(temp.filePath("remote"));
    QDir().mkpath(temp.filePath("downloads"));
    QDir().mkpath(temp.filePath("uploads"));
    window = std::make_unique<MainWindow>(temp.path(), true);
    page = nullptr;
}

void TransferMenuTest::cleanup()
{
    window.reset();
}

// The folders have fixed roles: the shell runs in "remote", so rb and sb write and read there,
// while the program's own side uses "uploads" and "downloads". PS1 gives a known prompt that tests
// wait for before typing a command.
SessionPage *TransferMenuTest::openShell()
{
    const QJsonObject session{{"name", "shell"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"},
                              {"shellArgs", ""}, {"environment", "PS1=ready$ "},
                              {"workingDirectory", temp.filePath("remote")},
                              {"downloadDirectory", temp.filePath("downloads")},
                              {"uploadDirectory", temp.filePath("uploads")}};
    page = window->open(session, true, nullptr);
    return page;
}

// Needs an open `page`. The carriage return acts as the Enter key, and qWait() keeps events
// running so that output can arrive. The search covers all of `capture`, so text already in it
// ends the wait at once.
bool TransferMenuTest::typeAndWait(const QString &line, const QString &seen)
{
    page->send(line.toUtf8() + '\r', false);
    QElapsedTimer waited;
    waited.start();
    while (!page->capture.contains(seen) && waited.elapsed() < 10000)
        QTest::qWait(20);
    return page->capture.contains(seen);
}

// These entries act on a session tab. The TFTP toggle is left out because it works without one, as
// its own tests below show.
void TransferMenuTest::withoutATabTheTabEntriesOpenNothing_data()
{
    QTest::addColumn<QString>("entry");
    for (const char *entry : {"Send text file…", "Send binary file…", "Receive output as text…", "Zmodem upload…",
                              "Cancel Zmodem transfer", "Xmodem send…", "Xmodem-1K send…", "Xmodem receive…",
                              "Ymodem send…", "Ymodem receive", "Kermit send…", "Kermit receive",
                              "Cancel transfer", "Open SFTP", "Upload files with SFTP…"})
        QTest::newRow(entry) << QString::fromUtf8(entry);
}

void TransferMenuTest::withoutATabTheTabEntriesOpenNothing()
{
    QFETCH(QString, entry);
    ModalDriver driver;
    QVERIFY(triggerMenuEntry(*window, "Transfer", entry));
    // Leaves a dialog that opens from a queued event time to appear before the driver's list is
    // checked.
    QTest::qWait(50);
    QCOMPARE(driver.seen(), QStringList());
}

void TransferMenuTest::ymodemSendFromTheMenuReachesRb()
{
    SKIP_WITHOUT("rb");
    QVERIFY(openShell());
    QVERIFY(typeAndWait("", "ready$"));
    const QByteArray data = fixture(30000, 7);
    QVERIFY(writeFile(temp.filePath("uploads/menu.bin"), data));
    // The shell joins RB''END into RBEND, so the typed command never contains the word that its
    // output does. Waiting for RBEND later thus proves that rb has ended; here only the echo of
    // the command is awaited.
    QVERIFY(typeAndWait("rb -q; echo RB''END", "rb -q"));
    // Checks, while the chooser is open, that it starts in the session's upload folder and accepts
    // several existing files, then picks one.
    ModalDriver driver({ModalDriver::on<QFileDialog>([this](QFileDialog &dialog) {
        QCOMPARE(dialog.directory().absolutePath(), temp.filePath("uploads"));
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
        ModalDriver::choose(dialog, temp.filePath("uploads/menu.bin"));
    })});
    QVERIFY(triggerMenuEntry(*window, "Transfer", "Ymodem send…"));
    QVERIFY(waitInEventLoop([this] { return page->capture.contains("RBEND"); }, 25000));
    // rb stores the file in the shell's working folder under the name the sender transmits, so
    // both name and content are tested.
    QCOMPARE(readFile(temp.filePath("remote/menu.bin")), data);
    QCOMPARE(driver.seen(), QStringList{"Files to send"});
}

// Ymodem carries the file name in its first block, so the receiver has no need to ask for one. The
// driver gets no handlers, and its empty list at the end shows that no dialog appeared.
void TransferMenuTest::ymodemReceiveAsksNothingAndLandsInTheDownloadFolder()
{
    SKIP_WITHOUT("sb");
    QVERIFY(openShell());
    QVERIFY(typeAndWait("", "ready$"));
    const QByteArray data = fixture(50000, 8);
    QVERIFY(writeFile(temp.filePath("remote/given.bin"), data));
    QVERIFY(typeAndWait("sb -q given.bin; echo SB''END", "sb -q given.bin"));
    ModalDriver driver;
    QVERIFY(triggerMenuEntry(*window, "Transfer", "Ymodem receive"));
    QVERIFY(waitInEventLoop([this] { return page->capture.contains("SBEND"); }, 25000));
    QCOMPARE(readFile(temp.filePath("downloads/given.bin")), data);
    QCOMPARE(driver.seen(), QStringList());
}

// Looks at the queue alone, so neither rz nor a running transfer is needed.
void TransferMenuTest::aSecondZmodemUploadReplacesTheQueue()
{
    QVERIFY(openShell());
    QVERIFY(writeFile(temp.filePath("uploads/a"), "a"));
    QVERIFY(writeFile(temp.filePath("uploads/b"), "b"));
    const auto choose = [](const QString &path) { return ModalDriver::chooseFile(path); };
    {
        // The inner block ends this driver before the second one is created, so the two never
        // compete for a chooser.
        ModalDriver driver({choose(temp.filePath("uploads/a"))});
        QVERIFY(triggerMenuEntry(*window, "Transfer", "Zmodem upload…"));
        QTRY_COMPARE(page->queuedZmodemUploads(), QStringList{temp.filePath("uploads/a")});
    }
    ModalDriver driver({choose(temp.filePath("uploads/b"))});
    QVERIFY(triggerMenuEntry(*window, "Transfer", "Zmodem upload…"));
    QTRY_COMPARE(page->queuedZmodemUploads(), QStringList{temp.filePath("uploads/b")});
    // The count is 1 after two uploads, which confirms that "b" took the place of "a" instead of
    // joining it.
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("1 file(s) queued. Start the upload on the host (for example its Zmodem upload command "
                            "or rz); sending begins when the host is ready."));
}

void TransferMenuTest::receiveOutputAsTextLogsDecodedTextForThisTabOnly()
{
    QVERIFY(openShell());
    QVERIFY(typeAndWait("", "ready$"));
    // Raw logging is switched on first, so the false found later must come from the menu entry and
    // not from a default.
    page->profile.insert("logRaw", true);
    const QString path = temp.filePath("downloads/captured.txt");
    ModalDriver driver({ModalDriver::on<QFileDialog>([this, path](QFileDialog &dialog) {
        QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).absoluteFilePath(),
                 temp.filePath("downloads/received.txt"));
        ModalDriver::choose(dialog, path);
    })});
    QVERIFY(triggerMenuEntry(*window, "Transfer", "Receive output as text…"));
    QTRY_VERIFY(QFile::exists(path));
    // The fallback is true, so a missing key fails here just as a true one does.
    QCOMPARE(page->profile.value("logRaw").toBool(true), false);
    // "BOLD" already matches the echoed command. The real proof is "BOLD-done" in the file: in the
    // command, an escape sequence and %s stand between the two words, so it appears only in
    // decoded output.
    QVERIFY(typeAndWait("printf '\\033[1mBOLD\\033[0m-%s\\n' done", "BOLD"));
    QTRY_VERIFY(readFile(path).contains("BOLD-done"));
    QVERIFY2(!readFile(path).contains("\x1b[1m"), readFile(path).constData());
    // The choice is the tab's, not the saved session's.
    QVERIFY(!window->config.root.value("defaults").toObject().value("logRaw").toBool(false));
}

void TransferMenuTest::aCancelledChooserStartsNothing()
{
    QVERIFY(openShell());
    QVERIFY(typeAndWait("", "ready$"));
    // A new driver for each entry starts its list at zero, so a size of 1 means that this entry
    // opened one chooser.
    for (const char *entry : {"Xmodem send…", "Kermit send…", "Xmodem receive…", "Send binary file…"}) {
        ModalDriver driver({ModalDriver::cancel()});
        QVERIFY(triggerMenuEntry(*window, "Transfer", QString::fromUtf8(entry)));
        QTRY_COMPARE(driver.seen().size(), 1);
        QVERIFY2(!page->xfer, entry);
        // property() gives an invalid value for a name never set. The same page serves all four
        // entries, so a transfer recorded by an earlier one would show here too.
        QVERIFY2(!page->property("lastTransfer").isValid(), entry);
    }
}

void TransferMenuTest::aChooserOpenWhenTheWindowClosesGoesWithIt_data()
{
    QTest::addColumn<QString>("opener");  // "rz" typed at the prompt, or a Transfer menu entry
    QTest::addColumn<QString>("title");
    QTest::newRow("rz") << "rz" << "Zmodem upload: choose files";
    QTest::newRow("Kermit send") << QStringLiteral("Kermit send…") << "Files to send";
    QTest::newRow("Xmodem receive") << QStringLiteral("Xmodem receive…") << "Save the Xmodem download as";
    QTest::newRow("Receive output as text") << QStringLiteral("Receive output as text…") << "Receive output";
}

// The window is destroyed from inside the driver's handler, while the chooser is still open. The
// test passes if the title was the expected one and no dialog outlives the window.
void TransferMenuTest::aChooserOpenWhenTheWindowClosesGoesWithIt()
{
    QFETCH(QString, opener);
    QFETCH(QString, title);
    if (opener == "rz")
        SKIP_WITHOUT("rz");
    QVERIFY(openShell());
    QVERIFY(typeAndWait("", "ready$"));
    QString shown;
    ModalDriver driver({}, {ModalDriver::leaveOpen<QFileDialog>([&](QFileDialog &dialog) {
                           // The handler may run again for a chooser it has already seen. The
                           // title is taken before the reset because the dialog may go with the
                           // window, and `page` is cleared so that no stale pointer remains.
                           if (!shown.isEmpty())
                               return;
                           shown = dialog.windowTitle();
                           page = nullptr;
                           window.reset();
                       })});
    if (opener == "rz")
        page->send("rz\r", false);
    else
        QVERIFY(triggerMenuEntry(*window, "Transfer", opener));
    QTRY_VERIFY_WITH_TIMEOUT(!window, 15000);
    QCOMPARE(shown, title);
    // Polled, since a dialog may be deleted by a later event and not by the reset itself.
    QTRY_COMPARE(dialogsLeft(), 0);
}

void TransferMenuTest::theTftpToggleServesAtftpAndStopsAgain()
{
    SKIP_WITHOUT("atftp");
    const quint16 port = freeUdpPort();
    QVERIFY(port);
    // The settings go in before the toggle is triggered. The "tftpDownload" folder is the one
    // clients fetch from, so firmware.bin is written to "remote".
    window->config.setGlobal("tftpPort", port);
    window->config.setGlobal("tftpDownload", temp.filePath("remote"));
    window->config.setGlobal("tftpUpload", temp.filePath("downloads"));
    window->config.setGlobal("tftpRestrict", false);
    // With TFTP's default blocks of 512 bytes this is 136 full blocks and a last one of 368, so
    // the transfer needs many acknowledgements and ends on a short block.
    const QByteArray data = fixture(70000, 9);
    QVERIFY(writeFile(temp.filePath("remote/firmware.bin"), data));

    QVERIFY(triggerMenuEntry(*window, "Transfer", "Start / stop TFTP server"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("TFTP listening on UDP ") + QString::number(port));
    QProcess client;
    client.setWorkingDirectory(temp.filePath("uploads"));
    client.start("atftp", {"-g", "-r", "firmware.bin", "-l", "got.bin", "127.0.0.1", QString::number(port)});
    // Waits with events running in this process. A client that failed to start also counts as not
    // running, so the comparison of the content below is what proves the download.
    QVERIFY(waitInEventLoop([&client] { return client.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(readFile(temp.filePath("uploads/got.bin")), data);

    QVERIFY(triggerMenuEntry(*window, "Transfer", "Start / stop TFTP server"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("TFTP server stopped"));
    QVERIFY(!window->tftpServer()->running());
}

void TransferMenuTest::aTftpServerWithoutItsFolderWarns()
{
    // The port is usable and the upload folder exists, so the missing download folder is the one
    // thing left to complain about.
    window->config.setGlobal("tftpPort", freeUdpPort());
    window->config.setGlobal("tftpDownload", temp.filePath("no-such-folder"));
    window->config.setGlobal("tftpUpload", temp.filePath("downloads"));
    ModalDriver driver({ModalDriver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(*window, "Transfer", "Start / stop TFTP server"));
    // For a message box the driver records title and text joined by "|".
    QTRY_COMPARE(driver.seen(), QStringList{"TFTP server|Select an existing tftpDownload directory in Global "
                                            "Settings → TFTP Server."});
    QVERIFY(!window->tftpServer()->running());
}

QTEST_MAIN(TransferMenuTest)
#include "tst_transfer_menu.moc"
