// Detached windows, docking, dragging a tab out of its bar and the command input's keys.
#include "session/session.h"
#include "session/transport_pty.h"
#include "terminal/terminal.h"
#include "window/window.h"
#include "window_fixtures.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A closed window that is already deleted leaves a null QPointer in the list. The short-circuit
// keeps such entries from counting, so n = 1 means the second window still alive, wherever it
// stands in the list.
QMainWindow *detachedWindow(const MainWindow &window, int n = 0)
{
    for (const QPointer<QMainWindow> &detached : window.detachedWindows) {
        if (detached && n-- == 0)
            return detached;
    }
    return nullptr;
}

// Both texts are compared exactly, the mnemonic ampersand included, so a menu entry renamed in the
// window has to be renamed in the callers too. Null when the menu or the entry is not there.
QAction *windowMenuEntry(QMainWindow *window, const QString &text)
{
    for (QAction *top : window->menuBar()->actions()) {
        if (top->menu() && top->text() == "&Window") {
            for (QAction *entry : top->menu()->actions()) {
                if (entry->text() == text)
                    return entry;
            }
        }
    }
    return nullptr;
}

// -1 stands both for a transport that is no PTY, where the cast gives null, and for a shell that
// is not running yet. Tests therefore wait for a pid above 0, keep it, and compare it after a
// move: the same number means the same process.
int shellPid(const SessionPage *page)
{
    auto *pty = dynamic_cast<PtyTransport *>(page->transport);
    return pty && pty->running ? pty->pid : -1;
}

// The X pointer, moved for real so that Qt sees what a user's drag produces.
[[nodiscard]] bool xdotool(const QStringList &arguments)
{
    // execute() blocks until xdotool has ended and gives a negative number when it could not be
    // started or crashed, so those cases come out as false as well.
    return QProcess::execute("xdotool", arguments) == 0;
}

[[nodiscard]] bool pointerTo(const QPoint &global)
{
    // --sync makes xdotool wait until the pointer has moved, so a press or release sent next
    // happens at the new place and not at the old one.
    return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

// A shown window with the tabs "stays" and "dragged", the second one returned; none
// when the window is never shown.
SessionPage *openStaysAndDragged(MainWindow &window)
{
    // Set before the first open, because the callers count on two separate tabs with "dragged" at
    // index 1.
    setGlobal(window, "reuseTabs", false);
    window.open(shell("stays"), false, nullptr);
    SessionPage *dragged = window.open(shell("dragged"), false, nullptr);
    window.show();
    return QTest::qWaitForWindowExposed(&window) ? dragged : nullptr;
}

QPoint tabCentre(QTabWidget *group, int index)
{
    // tabRect() is in the bar's own coordinates, while xdotool moves the pointer in screen
    // coordinates.
    return group->tabBar()->mapToGlobal(group->tabBar()->tabRect(index).center());
}

// The drags run on an X server of their own. The suite shows other programs' windows on
// the shared one, and X hands a press, and the window found under a drop, to whatever is
// on top there: another program's window over a tab bar would take the drag.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    // A copy would hold the same pid, and both destructors would then stop the same server.
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
    // Harmless when no server was started, as stop() returns at once while the pid is -1.
    ~PrivateDisplay() { stop(); }

    // Starts Xvfb on a display it picks itself; empty when it could not.
    QByteArray start()
    {
        int numberPipe[2];
        if (::pipe(numberPipe) != 0)
            return {};
        // Made into text before the fork, so that the child only has to close a descriptor, call
        // prctl and exec.
        const std::string writeEnd = std::to_string(numberPipe[1]);
        // pipe() sets no close-on-exec flag, so the write end survives the exec and Xvfb can write
        // to it under the number given after -displayfd.
        server = ::fork();
        // The child keeps only the write end. If the exec fails it ends with _exit, which runs
        // none of the exit handlers copied from the parent; its end of the pipe closes with it,
        // and the parent reads an end of file.
        if (server == 0) {
            ::close(numberPipe[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server along
            ::execlp("Xvfb", "Xvfb", "-displayfd", writeEnd.c_str(), "-screen", "0", "1600x1200x24",
                     "-nolisten", "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(numberPipe[1]);
        // Xvfb writes its display number once it listens; a server that cannot start
        // closes the pipe.
        QByteArray number;
        // The parent has closed its own write end by now. With that end still open, a server that
        // died would not show as an end of file, and each failed start would cost the full
        // timeout.
        pollfd ready{numberPipe[0], POLLIN, 0};
        char digit = 0;
        // One byte at a time up to the newline, with up to 30 seconds for each byte. For "12\n"
        // the loop adds '1' and '2' to the number and stops with digit holding the newline. After
        // a failed fork server is -1 and nothing is read.
        while (server > 0 && ::poll(&ready, 1, 30000) == 1 && ::read(numberPipe[0], &digit, 1) == 1 && digit != '\n')
            number += digit;
        ::close(numberPipe[0]);
        // The number counts only when its newline came too. If the server ended after writing "1"
        // of "12", digit would still be '1' and the start is treated as failed.
        if (number.isEmpty() || digit != '\n') {
            stop();
            return {};
        }
        // The form DISPLAY expects: "12" becomes ":12".
        return ':' + number;
    }

private:
    void stop()
    {
        // This must come before kill(): a pid of -1 there addresses every process the user may
        // signal, and 0 the caller's whole process group.
        if (server <= 0)
            return;
        ::kill(server, SIGTERM);
        // waitpid() gives 0 while the server still runs, so this waits at most 500 times 10 ms,
        // about 5 seconds, and ends as soon as the server has been reaped.
        for (int tries = 0; tries < 500 && ::waitpid(server, nullptr, WNOHANG) == 0; ++tries)
            ::usleep(10000);
        // If the loop has reaped the server, this call gives -1 and the block is skipped. Only a
        // server that outlived the 5 seconds gives 0; it is killed, and the blocking wait then
        // leaves no zombie.
        if (::waitpid(server, nullptr, WNOHANG) == 0) {
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
        }
        // A later call, such as the destructor's after a failed start, must not signal a pid that
        // may belong to another process by then.
        server = -1;
    }

    // The Xvfb child, or -1 when there is none; stop() also takes the -1 of a failed fork for
    // none.
    pid_t server = -1;
};

} // namespace

// Each test builds a MainWindow of its own. Tabs are moved either by calling the window's methods,
// which works on any platform, or by pointer events from xdotool, which needs xcb. The command
// input tests hand key events straight to the window's event filter.
class DetachTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void theOnlyTabLeavesItsGroupBehindAndComesBackByTheMenu();
    void theOnlyTabOfTheSecondPaneTakesThePaneAlong();
    void closingADetachedWindowDocksItsTabsInOrder();
    void dockAllEmptiesEveryDetachedWindow();
    void aReleaseDetachesOnlyFarFromTheBar_data();
    void aReleaseDetachesOnlyFarFromTheBar();
    void aDraggedShellGoesOutAndBackAlive();
    void theTabPressedIsTheOneDraggedWhenAnotherOpensMeanwhile();
    void enterSendsByTheSwapRule_data();
    void enterSendsByTheSwapRule();
    void upAndDownWalkTheHistory();

private:
    // One directory for all the tests of the class, so what one window writes there is still
    // present for the next unless init() removes it.
    QTemporaryDir temp;
};

void DetachTest::init()
{
    // QtTest calls init() before each test function and each data row, so a settings file left by
    // one does not carry over into the next. The result is ignored because the file may not exist.
    QFile::remove(temp.filePath("settings.json"));
}

void DetachTest::theOnlyTabLeavesItsGroupBehindAndComesBackByTheMenu()
{
    MainWindow window(temp.path(), false);
    QTabWidget *mainGroup = window.activeGroup;
    SessionPage *page = window.open(shell("solo"), true, nullptr);
    // The shell starts asynchronously; its pid has to be known before the move, or there is
    // nothing to compare afterwards.
    QTRY_VERIFY(shellPid(page) > 0);
    const int pid = shellPid(page);

    window.detachTab(page, QPoint());
    QMainWindow *detached = detachedWindow(window);
    QVERIFY(detached);
    QCOMPARE(window.detachedCount(), 1);
    QCOMPARE(detached->windowTitle(), QString("solo — Corvaso Terminal"));
    QVERIFY(detached->width() >= 480);
    // The menu bar's height is added to the 300 pixels, so the bar may not take its room out of
    // the part below it.
    QVERIFY(detached->height() >= 300 + detached->menuBar()->sizeHint().height());
    // The main window's groups come first and the detached ones after them. Other tests rely on
    // this order when they take tabGroups()[0] as the main group and [1] as the detached one.
    QCOMPARE(window.tabGroups(), QList<QTabWidget *>({mainGroup, window.groupFor(page)}));
    QCOMPARE(mainGroup->count(), 0);  // the splitter's only group stays
    QCOMPARE(window.current(), page);
    // The main window's shortcuts work in the detached window too.
    bool hasNextPaneKey = false;
    for (QAction *entry : detached->actions())
        hasNextPaneKey |= entry->shortcut() == QKeySequence("F6");
    QVERIFY(hasNextPaneKey);

    windowMenuEntry(detached, "Dock to Main Window")->trigger();
    QCOMPARE(tabNames(mainGroup), QStringList({"solo"}));
    QCOMPARE(window.activeGroup.data(), mainGroup);
    QTRY_COMPARE(window.detachedCount(), 0);  // the emptied window closed itself
    // An unchanged pid shows that the tab moved out and back with its shell, not with a new one
    // started on the way.
    QCOMPARE(shellPid(page), pid);
}

void DetachTest::theOnlyTabOfTheSecondPaneTakesThePaneAlong()
{
    MainWindow window(temp.path(), false);
    window.open(shell("left"), false, nullptr);
    window.split(Qt::Horizontal);
    SessionPage *right = window.open(shell("right"), false, nullptr);
    QCOMPARE(window.splitter->count(), 2);
    window.detachTab(right, QPoint(300, 200));
    // Here the emptied group goes, unlike the only group of a splitter, which stays with no tabs.
    QCOMPARE(window.splitter->count(), 1);
    QCOMPARE(tabNames(window.tabGroups()[1]), QStringList({"right"}));
    detachedWindow(window)->close();
    // Compared without waiting: the tabs have to be docked by the time close() returns. The second
    // pane no longer exists, so "right" lands behind "left" in the one that remains.
    QCOMPARE(tabNames(window.tabGroups()[0]), QStringList({"left", "right"}));
}

void DetachTest::closingADetachedWindowDocksItsTabsInOrder()
{
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    QList<SessionPage *> pages;
    for (const char *name : {"main", "a", "b", "c"})
        pages << window.open(shell(name), true, nullptr);
    // All the shells are waited for first; the pids are then collected in the order of pages, so
    // that equal indexes belong together at the end.
    for (SessionPage *page : pages)
        QTRY_VERIFY(shellPid(page) > 0);
    QList<int> pids;
    for (SessionPage *page : pages)
        pids << shellPid(page);

    // "a" makes the new window, and "b" and "c" are docked into its group. This gives one detached
    // window with three tabs whose order can be checked when it closes.
    window.detachTab(pages[1], QPoint());
    QTabWidget *away = window.groupFor(pages[1]);
    window.dockTab(pages[2], away);
    window.dockTab(pages[3], away);
    QCOMPARE(tabNames(away), QStringList({"a", "b", "c"}));
    QCOMPARE(window.activeGroup.data(), away);
    // The order compared after the close would show it if this call had moved the tab or added it
    // twice.
    window.dockTab(pages[3], away);  // already there: nothing

    // The QPointer turns null when the window is deleted, which lets the test wait for the
    // deletion itself and not just for the window to be hidden.
    QPointer<QMainWindow> detached = detachedWindow(window);
    detached->close();
    QTRY_VERIFY(!detached);
    QCOMPARE(tabNames(window.tabGroups()[0]), QStringList({"main", "a", "b", "c"}));
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(shellPid(pages[i]), pids[i]);
    setGlobal(window, "confirmClose", false);
}

void DetachTest::dockAllEmptiesEveryDetachedWindow()
{
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    SessionPage *one = window.open(shell("one"), false, nullptr);
    SessionPage *two = window.open(shell("two"), false, nullptr);
    window.open(shell("three"), false, nullptr);
    window.detachTab(one, QPoint());
    window.detachTab(two, QPoint());
    QCOMPARE(window.detachedCount(), 2);
    // Triggered in the first detached window, yet the second has to be emptied too. "three" never
    // left and stays in front; "one" and "two" follow in the order they were detached.
    windowMenuEntry(detachedWindow(window), "Dock All Tabs to Main Window")->trigger();
    QCOMPARE(tabNames(window.tabGroups()[0]), QStringList({"three", "one", "two"}));
    QTRY_COMPARE(window.detachedCount(), 0);
    QCOMPARE(window.tabGroups().size(), 1);
}

void DetachTest::aReleaseDetachesOnlyFarFromTheBar_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("belowBar");  // pixels below the bar's bottom edge; 0 = stay on the tab's row
    QTest::addColumn<bool>("detaches");
    // The rows enclose the limit without fixing it: 25 pixels below the bar still leaves the tab
    // where it is, 200 pixels below detaches it. Moving 200 pixels sideways on the tab's own row
    // does not detach it either.
    QTest::newRow("along the bar") << 200 << 0 << false;
    QTest::newRow("just below the bar") << 200 << 25 << false;
    QTest::newRow("over the terminal") << 60 << 200 << true;
}

void DetachTest::aReleaseDetachesOnlyFarFromTheBar()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server and xdotool (run under xvfb-run)");
    QFETCH(int, dx);
    QFETCH(int, belowBar);
    QFETCH(bool, detaches);
    MainWindow window(temp.path(), false);
    SessionPage *dragged = openStaysAndDragged(window);
    QVERIFY(dragged);
    QTabWidget *group = window.activeGroup;
    QTabBar *bar = group->tabBar();

    const QPoint start = tabCentre(group, 1);
    // height() - 1 is the bar's last row of pixels, so belowBar counts from the bar's edge and not
    // from the tab's centre.
    const int barBottom = bar->mapToGlobal(QPoint(0, bar->height() - 1)).y();
    // With 60 and 200 the drop is 60 pixels right of the tab's centre and 200 below the bar's
    // edge; with belowBar 0 it keeps the y of the press.
    const QPoint drop(start.x() + dx, belowBar ? barBottom + belowBar : start.y());
    QVERIFY(pointerTo(start));
    QVERIFY(xdotool({"mousedown", "1"}));
    // The press reaches Qt through the X server some time after xdotool has returned. Waiting
    // until the window has noted the bar and the page makes sure that the move is taken as part of
    // a drag.
    QTRY_VERIFY(window.dragBar == bar && window.dragPage == dragged);
    QVERIFY(pointerTo(drop));
    QVERIFY(xdotool({"mouseup", "1"}));
    // dragPage goes back to null once the release has been handled; before that, a count of 0
    // windows would prove nothing.
    QTRY_VERIFY(!window.dragPage);
    if (detaches) {
        QTRY_COMPARE(window.detachedCount(), 1);
        QCOMPARE(window.groupFor(dragged)->window(), detachedWindow(window));
        // The new window's corner lies 40 pixels left of and 20 above the drop, so for a drop at
        // (500, 400) it is at (460, 380) and the pointer is over the window.
        QCOMPARE(detachedWindow(window)->pos(), drop - QPoint(40, 20));
    } else {
        // Lets work queued by the release run first, so that a detach that comes late is still
        // seen by the comparison.
        QCoreApplication::processEvents();
        QCOMPARE(window.detachedCount(), 0);
        QCOMPARE(window.groupFor(dragged), group);
    }
    window.close();
}

void DetachTest::aDraggedShellGoesOutAndBackAlive()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server and xdotool (run under xvfb-run)");
    MainWindow window(temp.path(), false);
    setGlobal(window, "reuseTabs", false);
    setGlobal(window, "confirmClose", false);
    window.open(shell("stays"), false, nullptr);
    SessionPage *page = window.open(shell("traveller"), true, nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(shellPid(page) > 0);
    const int pid = shellPid(page);
    QTabWidget *mainGroup = window.activeGroup;

    // Out: drop it well below the bar, over its own terminal.
    const QPoint start = tabCentre(mainGroup, 1);
    QVERIFY(pointerTo(start));
    QVERIFY(xdotool({"mousedown", "1"}));
    QTRY_VERIFY(window.dragBar == mainGroup->tabBar());
    QVERIFY(pointerTo(start + QPoint(80, 250)));
    QVERIFY(xdotool({"mouseup", "1"}));
    QTRY_COMPARE(window.detachedCount(), 1);
    QMainWindow *detached = detachedWindow(window);
    QCOMPARE(detached->windowTitle(), QString("traveller — Corvaso Terminal"));
    // The next press goes to whatever is on the screen at that point, so the detached window has
    // to be there before the pointer moves to its tab.
    QVERIFY(QTest::qWaitForWindowExposed(detached));
    QTabWidget *away = window.groupFor(page);
    QCOMPARE(away->window(), detached);

    // Back: drop it on the main window's tab bar.
    QVERIFY(pointerTo(tabCentre(away, 0)));
    QVERIFY(xdotool({"mousedown", "1"}));
    QTRY_VERIFY(window.dragBar == away->tabBar());
    // Dropped on the tab "stays", yet the comparison of the names expects "traveller" behind it.
    QVERIFY(pointerTo(tabCentre(mainGroup, 0)));
    QVERIFY(xdotool({"mouseup", "1"}));
    QTRY_COMPARE(window.groupFor(page), mainGroup);
    QTRY_COMPARE(window.detachedCount(), 0);
    QCOMPARE(tabNames(mainGroup), QStringList({"stays", "traveller"}));

    QCOMPARE(shellPid(page), pid);
    // The terminal may show the typed command as well, but that holds "$((6*7))done". "42done" can
    // come only from a shell that did the sum, so the shell still takes input after both moves.
    page->sendBytes("echo $((6*7))done\n");
    QTRY_VERIFY(page->capture.contains("42done"));
    window.close();
}

void DetachTest::theTabPressedIsTheOneDraggedWhenAnotherOpensMeanwhile()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server and xdotool (run under xvfb-run)");
    MainWindow window(temp.path(), false);
    SessionPage *dragged = openStaysAndDragged(window);
    QVERIFY(dragged);
    QTabWidget *group = window.activeGroup;

    const QPoint start = tabCentre(group, 1);
    QVERIFY(pointerTo(start));
    QVERIFY(xdotool({"mousedown", "1"}));
    QTRY_VERIFY(window.dragBar == group->tabBar() && window.dragPage == dragged);
    // A script opens a tab while the button is held; it becomes the current one.
    SessionPage *opened = window.open(shell("opened"), true, nullptr);
    // The newly opened tab is now the current one, so a release that went by the current tab would
    // detach "opened" instead of the tab that was pressed.
    QTRY_COMPARE(group->currentWidget(), static_cast<QWidget *>(opened));
    QVERIFY(pointerTo(start + QPoint(60, 250)));
    QVERIFY(xdotool({"mouseup", "1"}));
    QTRY_COMPARE(window.detachedCount(), 1);
    QCOMPARE(window.groupFor(dragged)->window(), detachedWindow(window));
    QCOMPARE(window.groupFor(opened), group);
    QCOMPARE(tabNames(group), QStringList({"stays", "opened"}));
    window.close();
}

void DetachTest::enterSendsByTheSwapRule_data()
{
    QTest::addColumn<bool>("swap");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("sends");
    // Plain ints because the columns are ints; Ctrl and Shift can then be joined with | and turned
    // back into modifiers in the test.
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, keypad = Qt::KeypadModifier;
    QTest::newRow("Enter") << false << int(Qt::Key_Return) << 0 << true;
    // The keypad's Enter has its own key code and carries KeypadModifier. That flag must not count
    // as a held modifier, or the key would stop sending.
    QTest::newRow("keypad Enter") << false << int(Qt::Key_Enter) << keypad << true;
    QTest::newRow("Ctrl+Enter") << false << int(Qt::Key_Return) << ctrl << false;
    QTest::newRow("Shift+Enter") << false << int(Qt::Key_Return) << shift << false;
    QTest::newRow("swapped Enter") << true << int(Qt::Key_Return) << 0 << false;
    QTest::newRow("swapped Ctrl+Enter") << true << int(Qt::Key_Return) << ctrl << true;
    // With the swap on, Ctrl sends only without Shift; both together break the line.
    QTest::newRow("swapped Ctrl+Shift+Enter") << true << int(Qt::Key_Return) << (ctrl | shift) << false;
}

void DetachTest::enterSendsByTheSwapRule()
{
    QFETCH(bool, swap);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, sends);
    MainWindow window(temp.path(), false);
    setGlobal(window, "commandSwap", swap);
    // One entry in the history, shown by Up: the user is walking it.
    window.sendCommand(QStringLiteral("older"), QString());
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QVERIFY(window.eventFilter(window.commandInput, &up));
    // 0 is the newest entry and -1 means that no entry is shown.
    QCOMPARE(window.historyIndex(), 0);
    window.commandInput->setPlainText(QStringLiteral("x"));
    // setPlainText() leaves the cursor at the start, where a line break would give "\nx" and not
    // the expected "x\n".
    window.commandInput->moveCursor(QTextCursor::End);
    // Every Enter is taken: it either sends or breaks the line (the editor itself
    // would ignore Ctrl+Enter).
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    QVERIFY(window.eventFilter(window.commandInput, &press));
    QCOMPARE(window.commandInput->toPlainText(), sends ? QString() : QStringLiteral("x\n"));
    // Sending ends the walk through the history, while a line break keeps the position.
    QCOMPARE(window.historyIndex(), sends ? -1 : 0);
}

void DetachTest::upAndDownWalkTheHistory()
{
    MainWindow window(temp.path(), false);
    QPlainTextEdit *input = window.commandInput;
    // Hands the key to the window's filter without an event loop. True means the filter took the
    // key, false that it is left to the editor.
    auto key = [&](int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        return window.eventFilter(input, &press);
    };
    QVERIFY(!key(Qt::Key_Up));  // no history: the input moves its cursor
    // The last command has spaces around it, and the history is expected to give it back trimmed:
    // "newest", with the cursor behind its 6 characters.
    for (const char *text : {"oldest", "middle", " newest "})
        window.sendCommand(QString::fromLatin1(text), QString());
    QVERIFY(!key(Qt::Key_Down));  // nothing shown yet
    QVERIFY(key(Qt::Key_Up));
    QCOMPARE(input->toPlainText(), QString("newest"));
    QCOMPARE(input->textCursor().position(), 6);
    QVERIFY(key(Qt::Key_Up));
    QVERIFY(key(Qt::Key_Up));
    QVERIFY(key(Qt::Key_Up));  // stays at the oldest
    QCOMPARE(input->toPlainText(), QString("oldest"));
    // Index 2 is the oldest of the three entries. The fourth Up is taken as well but leaves the
    // index there.
    QCOMPARE(window.historyIndex(), 2);
    QVERIFY(key(Qt::Key_Down));
    QCOMPARE(input->toPlainText(), QString("middle"));
    // The first of these goes from "middle" to "newest", index 1 to 0; the second leaves the
    // history, which empties the input and gives -1.
    QVERIFY(key(Qt::Key_Down));
    QVERIFY(key(Qt::Key_Down));
    QCOMPARE(input->toPlainText(), QString());
    QCOMPARE(window.historyIndex(), -1);

    input->setPlainText("first line\nsecond line");
    input->moveCursor(QTextCursor::End);
    QVERIFY(!key(Qt::Key_Up));  // a later line: plain cursor movement
    input->moveCursor(QTextCursor::Start);
    // On the first line Up belongs to the history again, even though the input holds two lines the
    // user has not sent.
    QVERIFY(key(Qt::Key_Up));
    QCOMPARE(input->toPlainText(), QString("newest"));
}

int main(int argc, char **argv)
{
    // A real drag needs a real X server and a pointer to move; the rest runs offscreen.
    PrivateDisplay display;
    // Without a display or without xdotool the environment is left as it is, and the pointer tests
    // skip themselves unless the platform is xcb anyway.
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !QStandardPaths::findExecutable("xdotool").isEmpty()) {
        const QByteArray own = display.start();
        if (!own.isEmpty())
            qputenv("DISPLAY", own);
        // Both variables are read when QApplication is constructed, so they have to be set before
        // that. If Xvfb did not start, DISPLAY keeps its value and the drags run on the display
        // given from outside.
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // The application leaves the display before its server ends.
    int result = 0;
    {
        // The inner scope destroys the application while display still holds its server; an X
        // client that loses its server is ended by the X library, and the result would be lost.
        QApplication app(argc, argv);
        DetachTest test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_detach.moc"
