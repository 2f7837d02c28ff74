// Session actions of the menus: lock dialog, hex view, logging and all-tab actions.
#include "menu_entry.h"
#include "modal_driver.h"
#include "window_fixtures.h"

#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// A shell whose prompt shows when it is ready for input.
QJsonObject promptShell(const QString &name)
{
    QJsonObject session = shell(name);
    session.insert("environment", "PS1=ready$ ");
    return session;
}

QList<QDialog *> hexViews(MainWindow &window)
{
    QList<QDialog *> found;
    for (QDialog *dialog : window.findChildren<QDialog *>()) {
        if (dialog->windowTitle() == QStringLiteral("Received bytes — hex view"))
            found << dialog;
    }
    return found;
}

// Polled through QTRY_VERIFY, so a missing transport counts as not ready yet. The marker is the
// prompt without its trailing space.
bool shellReady(SessionPage *page)
{
    return page->transport && page->transport->running && page->capture.contains(QLatin1String("ready$"));
}

} // namespace

// Each test builds its own MainWindow on the one temporary folder. A ModalDriver gets its steps
// before the menu entry is triggered, so that they are ready when a dialog opens.
class ActionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void theHexViewShowsTheLastBytesFromOffsetZero_data();
    void theHexViewShowsTheLastBytesFromOffsetZero();
    void theHexViewNeedsAnUnlockedTab();
    void disconnectAllRaisesTheOpenGenerationOnce_data();
    void disconnectAllRaisesTheOpenGenerationOnce();
    void reconnectAllSkipsRunningTabsAndDisconnectAllEndsEveryShell();
    void theLockDialogRefusesTypingUntilTheRightPassword();
    void anEmptyPasswordOrCancelLocksNothing_data();
    void anEmptyPasswordOrCancelLocksNothing();
    void lockSelectedLocksTheSelectedTabsWithOnePassword();
    void f9StopsALogAndAsksForAFileWhenNoneIsOpen();

private:
    QTemporaryDir temp;
};

void ActionsTest::init()
{
    // Qt Test calls init() before each test and each data row, so a settings.json left by one
    // window is gone before the next is built. The result is ignored because there may be no file
    // yet.
    QFile::remove(temp.filePath("settings.json"));
}

// The numbers follow from a view of the last 65536 bytes, 16 to a line: 65536 / 16 is 4096 lines,
// and a part line counts as one, so 18 bytes make 2.
void ActionsTest::theHexViewShowsTheLastBytesFromOffsetZero_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");

    // One byte too many: 0xee first, then 0x00 to 0xff over and over.
    QByteArray full(65537, Qt::Uninitialized);
    full[0] = '\xee';
    for (int i = 1; i < full.size(); ++i)
        full[i] = char((i - 1) & 0xff);
    // The 0xee in front falls out, so kept byte k has the value k & 0xff and the first line starts
    // with 00.
    QTest::newRow("65537 bytes: the second byte opens offset 0")
        << full << 4096 << 0
        << "00000000  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  ................";
    QTest::newRow("65537 bytes: printable bytes as text")
        << full << 4096 << 2
        << "00000020  20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f   !\"#$%&'()*+,-./";
    // The last line starts at 4095 * 16 = 65520, or 0xfff0.
    QTest::newRow("65537 bytes: the last run")
        << full << 4096 << 4095
        << "0000fff0  f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff  ................";
    // 13 characters of text, then \r, \n and 0x7f fill the first line, and ab is left for the
    // second. The literal is split because \x7fab would be read as one hex escape.
    const QByteArray shortRun("Hello, world!\r\n\x7f" "ab");
    QTest::newRow("a full run") << shortRun << 2 << 0
                                << "00000000  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 0d 0a 7f  Hello, world!...";
    // A full hex column is 16 * 3 - 1 = 47 characters; 61 62 takes 5, so 42 spaces fill it before
    // the two that separate the text.
    QTest::newRow("a short last run keeps the text column aligned")
        << shortRun << 2 << 1 << "00000010  61 62" + QString(42, u' ') + "  ab";
}

void ActionsTest::theHexViewShowsTheLastBytesFromOffsetZero()
{
    QFETCH(QByteArray, received);
    QFETCH(int, lineCount);
    QFETCH(int, line);
    QFETCH(QString, expected);
    MainWindow window(temp.path(), false);
    // The bytes arrive as from the host; no transfer start may take them.
    QJsonObject session = promptShell("hex");
    session.insert("disableZmodem", true);
    session.insert("kermitAutoStart", false);
    SessionPage *page = window.open(session, false, nullptr);
    QVERIFY(page);
    page->receive(received);

    QVERIFY(triggerMenuEntry(window, "View", "Hex view…"));
    const QList<QDialog *> views = hexViews(window);
    QCOMPARE(views.size(), 1);
    QVERIFY(!views.first()->isModal());
    QVERIFY(views.first()->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(views.first()->size(), QSize(850, 580));
    auto *text = views.first()->findChild<QPlainTextEdit *>();
    QVERIFY(text && text->isReadOnly());
    QStringList lines = text->toPlainText().split(u'\n');
    QCOMPARE(lines.takeLast(), QString());  // every line ends with a line feed
    QCOMPARE(lines.size(), lineCount);
    QCOMPARE(lines.at(line), expected);

    // A snapshot: later data does not change it.
    page->receive("later");
    // The empty piece after the last line feed counts here, since takeLast() only shortened the
    // first list: 4096 lines split into 4097 pieces.
    QCOMPARE(text->toPlainText().split(u'\n').size(), lineCount + 1);
}

// Goes through no tab, a locked tab and an unlocked one in the same window. The menu entry can be
// triggered each time; only the number of views tells whether it acted.
void ActionsTest::theHexViewNeedsAnUnlockedTab()
{
    MainWindow window(temp.path(), false);
    QVERIFY(triggerMenuEntry(window, "View", "Hex view…"));  // no tab: nothing, silently
    QVERIFY(hexViews(window).isEmpty());
    SessionPage *page = window.open(promptShell("hex"), false, nullptr);
    page->receive("secret output");
    page->lock(QStringLiteral("pw"));
    QVERIFY(triggerMenuEntry(window, "View", "Hex view…"));
    QVERIFY(hexViews(window).isEmpty());
    QVERIFY(page->unlock(QStringLiteral("pw")));
    QVERIFY(triggerMenuEntry(window, "View", "Hex view…"));
    QCOMPARE(hexViews(window).size(), 1);
}

// raised is the expected step of openGeneration. NoButton only fills the column in the first row:
// with confirmClose off no answer is queued.
void ActionsTest::disconnectAllRaisesTheOpenGenerationOnce_data()
{
    QTest::addColumn<bool>("confirmClose");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("raised");
    QTest::newRow("without a question") << false << int(QMessageBox::NoButton) << 1;
    QTest::newRow("answered Yes") << true << int(QMessageBox::Yes) << 1;
    QTest::newRow("answered No") << true << int(QMessageBox::No) << 0;
}

// No session is open here, so the step of one comes from the action itself and not from a tab.
void ActionsTest::disconnectAllRaisesTheOpenGenerationOnce()
{
    QFETCH(bool, confirmClose);
    QFETCH(int, answer);
    QFETCH(int, raised);
    MainWindow window(temp.path(), false);
    setGlobal(window, "confirmClose", confirmClose);
    QVERIFY(window.sessions().isEmpty());
    const int before = window.openGeneration;
    ModalDriver answers;
    if (confirmClose)
        answers.steps = {ModalDriver::press(QMessageBox::StandardButton(answer))};
    QVERIFY(triggerMenuEntry(window, "File", "Disconnect all…"));
    QVERIFY(answeredAll(answers));
    QCOMPARE(window.openGeneration, before + raised);
    QCOMPARE(answers.shown.size(), confirmClose ? 1 : 0);
    if (confirmClose)
        QCOMPARE(answers.shown.first().text, QString("Disconnect all sessions?"));
}

// Reconnects with one of two shells stopped, disconnects both, then reconnects both. Both must be
// up at first, so that the stopped one is stopped by the test and not merely slow to start.
void ActionsTest::reconnectAllSkipsRunningTabsAndDisconnectAllEndsEveryShell()
{
    MainWindow window(temp.path(), false);
    // The checks need two separate pages, so tab reuse is off; with confirmClose off, Disconnect
    // all asks nothing and needs no ModalDriver.
    setGlobal(window, "reuseTabs", false);
    setGlobal(window, "confirmClose", false);
    SessionPage *running = window.open(promptShell("running"), true, nullptr);
    SessionPage *stopped = window.open(promptShell("stopped"), true, nullptr);
    QVERIFY(running && stopped);
    QTRY_VERIFY(shellReady(running) && shellReady(stopped));
    stopped->disconnectSession();
    QVERIFY(!stopped->transport->running);

    // Both pointers serve only to compare addresses; `old` is never dereferenced once the page has
    // moved on to another transport.
    const Transport *untouched = running->transport;
    const Transport *old = stopped->transport;
    QVERIFY(triggerMenuEntry(window, "File", "Reconnect all"));
    QCOMPARE(running->transport, untouched);
    QVERIFY(stopped->transport != old);
    QTRY_VERIFY(stopped->transport->running);

    const int generation = window.openGeneration;
    QVERIFY(triggerMenuEntry(window, "File", "Disconnect all…"));
    // Up by one for the whole action, not once per tab: two tabs are open here.
    QCOMPARE(window.openGeneration, generation + 1);
    // No waiting here: both shells must have ended by the time the trigger returns.
    for (SessionPage *page : {running, stopped}) {
        QVERIFY(!page->transport->running);
        QVERIFY(page->userClosed);
        QCOMPARE(page->statusText, QString("Disconnected"));
    }

    // userClosed was set on both pages and must not keep Reconnect all from starting them.
    QVERIFY(triggerMenuEntry(window, "File", "Reconnect all"));
    QTRY_VERIFY(running->transport->running && stopped->transport->running);
}

// Locks the tab, sends input while it is locked, fails one unlock and then succeeds. Whether the
// locked input was dropped is judged only at the end, after a marker command has come back.
void ActionsTest::theLockDialogRefusesTypingUntilTheRightPassword()
{
    MainWindow window(temp.path(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SessionPage *page = window.open(promptShell("lock"), true, nullptr);
    QVERIFY(page);
    QTRY_VERIFY(shellReady(page));

    ModalDriver answers({ModalDriver::type("secret")});
    QVERIFY(triggerMenuEntry(window, "File", "Lock / unlock session…"));
    QVERIFY(answeredAll(answers));
    QVERIFY(answers.steps.isEmpty());
    QCOMPARE(answers.shown.first().title, QString("Lock session"));
    QCOMPARE(answers.shown.first().text, QString("Choose an unlock password"));
    QVERIFY(answers.shown.first().password);
    QVERIFY(page->isLocked());

    // Two separate ways in: key events on the terminal, and send() on the page. Nothing can be
    // checked yet, since output would take time to come back.
    QTest::keyClicks(page->terminal, QStringLiteral("echo key-mark"));
    QTest::keyClick(page->terminal, Qt::Key_Return);
    page->send("echo sent-mark\r", false);

    // Differs from the right password only in the case of the first letter, so the comparison must
    // be exact. The second step closes the message that follows the refusal.
    ModalDriver wrong({ModalDriver::type("Secret"), ModalDriver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "File", "Lock / unlock session…"));
    QVERIFY(answeredAll(wrong));
    QVERIFY(wrong.steps.isEmpty());
    QCOMPARE(wrong.shown.at(0).title, QString("Unlock session"));
    QCOMPARE(wrong.shown.at(0).text, QString("Unlock password"));
    QVERIFY(wrong.shown.at(0).password);
    QCOMPARE(wrong.shown.at(1).title, QString("Unlock failed"));
    QCOMPARE(wrong.shown.at(1).text, QString("Incorrect password."));
    QVERIFY(page->isLocked());

    ModalDriver right({ModalDriver::type("secret")});
    QVERIFY(triggerMenuEntry(window, "File", "Lock / unlock session…"));
    QVERIFY(answeredAll(right));
    QVERIFY(!page->isLocked());
    // Gives a late message box time to open before the shown dialogs are counted.
    QTest::qWait(50);
    QCOMPARE(right.shown.size(), 1);  // no message on success

    // The shell works out 20+22, so after-42 appears only in its output; the echo of the typed
    // line holds after-$((20+22)) and cannot match.
    QTest::keyClicks(page->terminal, QStringLiteral("echo after-$((20+22))"));
    QTest::keyClick(page->terminal, Qt::Key_Return);
    QTRY_VERIFY(page->capture.contains(QLatin1String("after-42")));
    // The pty keeps order: anything typed while locked would have come back first.
    QVERIFY(!page->capture.contains(QLatin1String("key-mark")));
    QVERIFY(!page->capture.contains(QLatin1String("sent-mark")));
}

void ActionsTest::anEmptyPasswordOrCancelLocksNothing_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("empty password") << false;
    QTest::newRow("cancel") << true;
}

void ActionsTest::anEmptyPasswordOrCancelLocksNothing()
{
    QFETCH(bool, cancel);
    MainWindow window(temp.path(), false);
    SessionPage *page = window.open(promptShell("open"), false, nullptr);
    ModalDriver answers({cancel ? ModalDriver::cancel() : ModalDriver::type(QString())});
    QVERIFY(triggerMenuEntry(window, "File", "Lock / unlock session…"));
    QVERIFY(answeredAll(answers));
    QVERIFY(answers.steps.isEmpty());
    QVERIFY(!page->isLocked());
    QVERIFY(!page->unlock(QString()));  // no digest was kept either
}

// Locks the first and third of three tabs through one dialog; the second stays open, which shows
// that the selection decides.
void ActionsTest::lockSelectedLocksTheSelectedTabsWithOnePassword()
{
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    QList<SessionPage *> pages;
    for (const char *name : {"one", "two", "three"})
        pages << window.open(promptShell(name), false, nullptr);
    window.updateSessions();
    QCOMPARE(window.activeTree->topLevelItemCount(), 3);
    // Items are matched by the tab id in their UserRole data, so the order of the tree does not
    // matter. setSelected() also gets false, which clears a selection the tree may already have.
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem *item = window.activeTree->topLevelItem(i);
        const QString id = item->data(0, Qt::UserRole).toString();
        item->setSelected(id == pages[0]->tabId || id == pages[2]->tabId);
    }
    ModalDriver answers({ModalDriver::type("together")});
    window.lockSelected();
    QVERIFY(answeredAll(answers));
    QVERIFY(answers.steps.isEmpty());
    QCOMPARE(answers.shown.first().title, QString("Lock sessions"));
    QCOMPARE(answers.shown.first().text, QString("Unlock password"));
    QVERIFY(answers.shown.first().password);
    QVERIFY(pages[0]->isLocked());
    QVERIFY(!pages[1]->isLocked());
    QVERIFY(pages[2]->isLocked());
    QVERIFY(pages[2]->unlock(QStringLiteral("together")));
    QVERIFY(pages[0]->unlock(QStringLiteral("together")));
}

// One menu entry starts and stops the log: with none open it asks for a file, and with one open it
// closes that file.
void ActionsTest::f9StopsALogAndAsksForAFileWhenNoneIsOpen()
{
    MainWindow window(temp.path(), false);
    SessionPage *page = window.open(promptShell("logged"), false, nullptr);
    const QString path = temp.filePath("chosen.log");
    QString offered;
    // The lambda refers to offered and path, which outlive the driver's use of it. The offered
    // name is read before choose() is called, while the dialog still holds its default.
    ModalDriver answers({ModalDriver::on<QFileDialog>([&](QFileDialog &dialog) {
        offered = QFileInfo(dialog.selectedFiles().value(0)).fileName();
        ModalDriver::choose(dialog, path);
    })});
    QVERIFY(triggerMenuEntry(window, "File", "Start / stop logging"));
    QVERIFY(answeredAll(answers));
    QVERIFY(answers.steps.isEmpty());
    QCOMPARE(answers.shown.first().title, QString("Session log"));
    // The session has no "logPath", so the default name is offered, filled in.
    QVERIFY2(QRegularExpression(QStringLiteral("^session-\\d{8}-\\d{6}\\.log$")).match(offered).hasMatch(),
             qPrintable(offered));
    QVERIFY(page->logFile.isOpen());
    QVERIFY(QFile::exists(path));

    // Stopping is tested from the paused state: a paused log must still be closed by the same
    // entry that started it.
    QVERIFY(triggerMenuEntry(window, "File", "Pause / resume logging"));
    QVERIFY(page->logPaused);
    QVERIFY(triggerMenuEntry(window, "File", "Start / stop logging"));
    QVERIFY(!page->logFile.isOpen());
    QCOMPARE(window.statusBar()->currentMessage(), QString("Logging stopped."));
}

// Builds the QApplication that the widgets need and runs the private slots. The .moc include has
// to follow the class, since Q_OBJECT stands in a .cpp file.
QTEST_MAIN(ActionsTest)
#include "tst_actions.moc"
