// The terminal's keyboard: key codes per terminal type, key options, the key
// map, shortcut overrides and input methods, driven by real key events.

#include "terminal_input_fixture.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QShortcut>

namespace {

const QByteArray esc = QByteArrayLiteral("\x1b");
// Built from esc, so it must stay below it: objects in one file are initialised in the order of
// their definitions.
const QByteArray csi = esc + "[";

// The default has backspaceDelete on, so rows that expect 0x08 for Backspace show the terminal
// type or bbsKeys overruling that option.
QJsonObject keySettings(const QString &terminal, bool bbsKeys, bool backspaceDelete = true,
                        bool deleteBackspace = false)
{
    return {{"terminal", terminal},
            {"bbsKeys", bbsKeys},
            {"backspaceDelete", backspaceDelete},
            {"deleteBackspace", deleteBackspace}};
}

}  // namespace

class TerminalKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keysSendTheCodesOfTheTerminalType_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QByteArray>("setup");  // received before the key
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("expected");

        const QJsonObject xterm = keySettings("xterm-256color", false);
        const int none = Qt::NoModifier;
        QTest::newRow("xterm Up") << xterm << QByteArray() << int(Qt::Key_Up) << none << csi + "A";
        // Receiving CSI ?1h switches on application cursor mode, in which the arrow keys start
        // with ESC O instead of CSI.
        QTest::newRow("xterm Up in application cursor mode")
            << xterm << csi + "?1h" << int(Qt::Key_Up) << none << esc + "OA";
        // The 5 is the xterm modifier code: 1 plus 4 for Ctrl. Shift adds 1, which gives the 2 in
        // the vt220 Shift+Home row.
        QTest::newRow("xterm Ctrl+Up") << xterm << QByteArray() << int(Qt::Key_Up) << int(Qt::ControlModifier)
                                       << csi + "1;5A";
        QTest::newRow("xterm F1") << xterm << QByteArray() << int(Qt::Key_F1) << none << esc + "OP";
        QTest::newRow("xterm F5") << xterm << QByteArray() << int(Qt::Key_F5) << none << csi + "15~";
        // Alt is dropped here; a modifier code for it would have made the sequence 15;3~.
        QTest::newRow("xterm Alt+F5 sends plain F5")
            << xterm << QByteArray() << int(Qt::Key_F5) << int(Qt::AltModifier) << csi + "15~";
        // Qt turns Shift+Tab into Key_Backtab, so that is the key to press, not Key_Tab with
        // Shift.
        QTest::newRow("xterm Shift+Tab") << xterm << QByteArray() << int(Qt::Key_Backtab)
                                         << int(Qt::ShiftModifier) << csi + "Z";
        QTest::newRow("xterm Tab") << xterm << QByteArray() << int(Qt::Key_Tab) << none << QByteArray("\t");
        QTest::newRow("xterm Return") << xterm << QByteArray() << int(Qt::Key_Return) << none << QByteArray("\r");
        QTest::newRow("xterm Escape") << xterm << QByteArray() << int(Qt::Key_Escape) << none << esc;
        QTest::newRow("xterm Delete") << xterm << QByteArray() << int(Qt::Key_Delete) << none << csi + "3~";
        QTest::newRow("xterm Backspace") << xterm << QByteArray() << int(Qt::Key_Backspace) << none
                                         << QByteArray("\x7f");
        // With backspaceDelete on, Ctrl makes no difference. With it off the key goes to libvterm,
        // which also sends 0x7f for the plain key but encodes Ctrl+Backspace as CSI 127;5u: key
        // code 127 with modifier code 5.
        QTest::newRow("xterm Ctrl+Backspace with backspaceDelete")
            << xterm << QByteArray() << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << QByteArray("\x7f");
        const QJsonObject plainBackspace = keySettings("xterm-256color", false, false);
        QTest::newRow("libvterm Backspace") << plainBackspace << QByteArray() << int(Qt::Key_Backspace) << none
                                            << QByteArray("\x7f");
        QTest::newRow("libvterm Ctrl+Backspace")
            << plainBackspace << QByteArray() << int(Qt::Key_Backspace) << int(Qt::ControlModifier)
            << csi + "127;5u";
        QTest::newRow("deleteBackspace") << keySettings("xterm-256color", false, true, true) << QByteArray()
                                         << int(Qt::Key_Delete) << none << QByteArray("\x08");
        // Ctrl keeps the low five bits of the letter: A is 0x41 and becomes 0x01. In the same way
        // K gives 0x0b, C 0x03 and V 0x16 in the tests below.
        QTest::newRow("xterm Ctrl+A") << xterm << QByteArray() << int(Qt::Key_A) << int(Qt::ControlModifier)
                                      << QByteArray("\x01");
        QTest::newRow("xterm Alt+X") << xterm << QByteArray() << int(Qt::Key_X) << int(Qt::AltModifier)
                                     << esc + "x";
        // ESC = switches on application keypad mode, yet the digit is still sent as plain text,
        // and Enter as CR.
        QTest::newRow("keypad 5 in application keypad mode")
            << xterm << esc + "=" << int(Qt::Key_5) << int(Qt::KeypadModifier) << QByteArray("5");
        QTest::newRow("keypad Enter") << xterm << esc + "=" << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                      << QByteArray("\r");

        const QJsonObject vt220 = keySettings("vt220", false);
        QTest::newRow("vt220 Home") << vt220 << QByteArray() << int(Qt::Key_Home) << none << csi + "1~";
        // The vt220 code CSI 1~ is for Home without modifiers; with Shift the key falls through to
        // libvterm and gets the xterm form.
        QTest::newRow("vt220 Shift+Home goes to libvterm")
            << vt220 << QByteArray() << int(Qt::Key_Home) << int(Qt::ShiftModifier) << csi + "1;2H";
        QTest::newRow("vt220 F6") << vt220 << QByteArray() << int(Qt::Key_F6) << none << csi + "17~";
        QTest::newRow("vt220 Alt+F1") << vt220 << QByteArray() << int(Qt::Key_F1) << int(Qt::AltModifier)
                                      << esc + "OP";
        QTest::newRow("vt220 Backspace") << vt220 << QByteArray() << int(Qt::Key_Backspace) << none
                                         << QByteArray("\x7f");

        const QJsonObject sco = keySettings("scoansi", false);
        QTest::newRow("scoansi F1") << sco << QByteArray() << int(Qt::Key_F1) << none << csi + "M";
        QTest::newRow("scoansi Backspace") << sco << QByteArray() << int(Qt::Key_Backspace) << none
                                           << QByteArray("\x08");
        QTest::newRow("scoansi End") << sco << QByteArray() << int(Qt::Key_End) << none << csi + "F";

        const QJsonObject wyse = keySettings("wyse60", false);
        QTest::newRow("wyse60 Up") << wyse << QByteArray() << int(Qt::Key_Up) << none << QByteArray("\x0b");
        QTest::newRow("wyse60 F1") << wyse << QByteArray() << int(Qt::Key_F1) << none << QByteArray("\x01@\r");
        // The literal is split after \x01 because A is a hex digit: "\x01A" would be read as the
        // single byte 0x1a. "\x01@" needs no split.
        QTest::newRow("wyse60 Alt+F2") << wyse << QByteArray() << int(Qt::Key_F2) << int(Qt::AltModifier)
                                       << QByteArray("\x01" "A\r");

        // bbsKeys gives 0x08 for Backspace and 0x7f for Delete. It takes precedence over
        // backspaceDelete, which stays on in these rows, and over the codes of wyse60 and scoansi
        // in the last two.
        const QJsonObject bbs = keySettings("xterm-256color", true);
        QTest::newRow("bbsKeys Backspace") << bbs << QByteArray() << int(Qt::Key_Backspace) << none
                                           << QByteArray("\x08");
        QTest::newRow("bbsKeys Ctrl+Backspace") << bbs << QByteArray() << int(Qt::Key_Backspace)
                                                << int(Qt::ControlModifier) << QByteArray("\x08");
        QTest::newRow("bbsKeys Delete") << bbs << QByteArray() << int(Qt::Key_Delete) << none
                                        << QByteArray("\x7f");
        QTest::newRow("bbsKeys wyse60 Delete") << keySettings("wyse60", true) << QByteArray()
                                               << int(Qt::Key_Delete) << none << QByteArray("\x7f");
        QTest::newRow("bbsKeys scoansi Backspace") << keySettings("scoansi", true) << QByteArray()
                                                   << int(Qt::Key_Backspace) << none << QByteArray("\x08");
    }

    void keysSendTheCodesOfTheTerminalType()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QByteArray, setup);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, expected);
        RecordingTerminal r(settings);
        QVERIFY(r.show());
        r.t.feed(setup);
        QTest::keyClick(&r.t, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(r.take(), expected);
    }

    void keymapRulesTakeTheirKeys_data()
    {
        // A rule is one line: key, TAB, action and optionally TAB and argument. The actions column
        // holds what the recorder notes for other actions, written as action, TAB, argument, so a
        // missing argument leaves a trailing TAB.
        QTest::addColumn<QString>("keymap");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QStringList>("actions");

        const int ctrl = Qt::ControlModifier;
        QTest::newRow("send string with escapes")
            << "Ctrl+A\tSend String\techo hi\\r" << int(Qt::Key_A) << ctrl << QByteArray("echo hi\r")
            << QStringList();
        // After C++ unescaping the rule's argument is \e[\t\n\\x. The terminal turns \e, \t and \n
        // into control bytes, but a doubled backslash is no escape of its own: both backslashes
        // are sent. The fourth escape, \r, is in the row above.
        QTest::newRow("all four escapes, backslash itself kept")
            << "F3\tSend String\t\\e[\\t\\n\\\\x" << int(Qt::Key_F3) << 0 << QByteArray("\x1b[\t\n\\\\x")
            << QStringList();
        // The rule still takes the key: the usual code of F3 is not sent either.
        QTest::newRow("send string without argument sends nothing")
            << "F3\tSend String" << int(Qt::Key_F3) << 0 << QByteArray() << QStringList();
        QTest::newRow("disable swallows the key")
            << "Ctrl+A\tDisable" << int(Qt::Key_A) << ctrl << QByteArray() << QStringList();
        QTest::newRow("other action with argument")
            << "F2\tMenu\tcopy" << int(Qt::Key_F2) << 0 << QByteArray() << QStringList{"Menu\tcopy"};
        QTest::newRow("other action without argument")
            << "F2\tMenu" << int(Qt::Key_F2) << 0 << QByteArray() << QStringList{"Menu\t"};
        QTest::newRow("first matching line wins, empty lines kept")
            << "\nF2\tA\nF2\tB" << int(Qt::Key_F2) << 0 << QByteArray() << QStringList{"A\t"};
        // The rule's key is compared with the spelling "Ctrl+A", so this line matches nothing and
        // the key sends its usual 0x01.
        QTest::newRow("key text compared with case")
            << "ctrl+a\tDisable" << int(Qt::Key_A) << ctrl << QByteArray("\x01") << QStringList();
        QTest::newRow("line without tab is skipped by the key press")
            << "Ctrl+A" << int(Qt::Key_A) << ctrl << QByteArray("\x01") << QStringList();
        // Lines are split at LF alone, so a key map with CRLF line ends hands the CR on as the
        // last character of the argument.
        QTest::newRow("CR before LF belongs to the argument")
            << "F2\tMenu\tx\r\n" << int(Qt::Key_F2) << 0 << QByteArray() << QStringList{"Menu\tx\r"};
        // The key text of a keypad key has Num+ in front, so this rule does not take the 5 of the
        // main row.
        QTest::newRow("keypad keys carry their prefix")
            << "Num+5\tSend String\tfive" << int(Qt::Key_5) << int(Qt::KeypadModifier) << QByteArray("five")
            << QStringList();
        // Shift+Insert asks for a paste and Ctrl+Shift+C copies before a key-map rule can act, so
        // neither rule sends its x. Nothing is selected in the second case, and still no byte goes
        // out.
        QTest::newRow("rule for Shift+Insert never runs")
            << "Shift+Ins\tSend String\tx" << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << QByteArray()
            << QStringList();
        QTest::newRow("rule for Ctrl+Shift+C never runs")
            << "Ctrl+Shift+C\tSend String\tx" << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier)
            << QByteArray() << QStringList();
    }

    void keymapRulesTakeTheirKeys()
    {
        QFETCH(QString, keymap);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, expected);
        QFETCH(QStringList, actions);
        RecordingTerminal r({{"keymap", keymap}, {"terminal", "xterm-256color"}});
        QVERIFY(r.show());
        QTest::keyClick(&r.t, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(r.take(), expected);
        QCOMPARE(r.actions, actions);
    }

    void shortcutOverridesFollowKeymapThenTheWindowRule_data()
    {
        QTest::addColumn<QString>("keymap");
        QTest::addColumn<bool>("appRule");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("shortcutFired");
        QTest::addColumn<QByteArray>("sent");

        // In each row the key goes exactly one way: either the shortcut fires and nothing is sent,
        // or the reverse.
        QTest::newRow("window rule claims the key") << QString() << true << false << 1 << QByteArray();
        QTest::newRow("without the rule the key is the terminal's")
            << QString() << false << false << 0 << QByteArray("\x0b");
        QTest::newRow("a key-map rule beats the window rule")
            << "Ctrl+K\tSend String\tk" << true << false << 0 << QByteArray("k");
        // The two steps read such a line differently: the shortcut override takes "Ctrl+K" as the
        // key text and claims it, while the key press skips lines without a TAB and sends the
        // plain 0x0b.
        QTest::newRow("a rule line without tab claims the key and sends it as usual")
            << "Ctrl+K" << true << false << 0 << QByteArray("\x0b");
        QTest::newRow("a locked terminal claims nothing")
            << "Ctrl+K\tSend String\tk" << false << true << 1 << QByteArray();
    }

    void shortcutOverridesFollowKeymapThenTheWindowRule()
    {
        QFETCH(QString, keymap);
        QFETCH(bool, appRule);
        QFETCH(bool, locked);
        QFETCH(int, shortcutFired);
        QFETCH(QByteArray, sent);
        RecordingTerminal r({{"keymap", keymap}});
        int fired = 0;
        // Qt first offers the key to the focused widget as a ShortcutOverride event. If the
        // terminal accepts it, an ordinary key press follows and the shortcut stays quiet; if not,
        // the shortcut fires and no key press arrives.
        QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &r.t, [&] { ++fired; }, Qt::ApplicationShortcut);
        // Returning true leaves the key to the window, unless a key-map rule has claimed it first.
        r.t.isAppShortcut = [&](QKeyEvent *event) {
            return appRule && event->key() == Qt::Key_K;
        };
        QVERIFY(r.show());
        r.t.setLocked(locked);
        QTest::keyClick(&r.t, Qt::Key_K, Qt::ControlModifier);
        r.t.setLocked(false);
        QCOMPARE(fired, shortcutFired);
        QCOMPARE(r.take(), sent);
    }

    void copyHotkeysCopyOnlyWithASelection()
    {
        RecordingTerminal r({{"copyHotkeys", true}});
        QVERIFY(r.show());
        r.t.feed("hello");
        // Cleared so that the text found there later can only come from the copy.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&r.t, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(r.take(), QByteArray("\x03"));
        // The find serves to make a selection: forward, literal and case-sensitive, it selects
        // columns 0 to 4. Without one, Ctrl+C went to the host as 0x03 above.
        QVERIFY(r.t.findText(QStringLiteral("hello"), true, false, true, false));
        QCOMPARE(r.t.selectedText(), QStringLiteral("hello"));
        QTest::keyClick(&r.t, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(r.take(), QByteArray());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        QVERIFY(r.t.selected(0, 0));  // copying keeps the selection
        QTest::keyClick(&r.t, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(r.pasteRequests, 1);
    }

    void ctrlShiftCCopiesWhatIsSelected()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        // The < would reach the clipboard as an entity if the copied text were escaped as markup.
        r.t.feed("a<b c");
        QGuiApplication::clipboard()->clear();
        QVERIFY(r.t.findText(QStringLiteral("a<b"), true, false, true, false));
        QTest::keyClick(&r.t, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a<b"));
        QCOMPARE(r.take(), QByteArray());
    }

    void pasteKeysAskForAPaste_data()
    {
        QTest::addColumn<bool>("copyHotkeys");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QByteArray>("sent");
        const int cs = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("Ctrl+Shift+V") << false << int(Qt::Key_V) << cs << 1 << QByteArray();
        QTest::newRow("Shift+Insert") << false << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << 1
                                      << QByteArray();
        QTest::newRow("Ctrl+V without copyHotkeys") << false << int(Qt::Key_V) << int(Qt::ControlModifier) << 0
                                                    << QByteArray("\x16");
        QTest::newRow("Ctrl+V with copyHotkeys") << true << int(Qt::Key_V) << int(Qt::ControlModifier) << 1
                                                 << QByteArray();
    }

    void pasteKeysAskForAPaste()
    {
        QFETCH(bool, copyHotkeys);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, requests);
        QFETCH(QByteArray, sent);
        RecordingTerminal r({{"copyHotkeys", copyHotkeys}});
        QVERIFY(r.show());
        QTest::keyClick(&r.t, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(r.pasteRequests, requests);
        QCOMPARE(r.take(), sent);
    }

    void aSentKeyReturnsToTheLiveScreenAndClearsTheSelection()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        // The history must hold at least one full page for the exact page-up value below; with
        // fewer lines the bar would stop at 0.
        for (int i = 0; i < 60; ++i)
            r.t.feed("line\r\n");
        QScrollBar *bar = r.t.verticalScrollBar();
        const int live = bar->maximum();
        QVERIFY(live > 0);
        QTest::keyClick(&r.t, Qt::Key_PageUp, Qt::ShiftModifier);
        QCOMPARE(bar->value(), live - r.t.rows());
        QTest::keyClick(&r.t, Qt::Key_PageDown, Qt::ShiftModifier);
        QCOMPARE(bar->value(), live);
        QVERIFY(r.t.findText(QStringLiteral("line"), true, false, true, false));  // the first: row 0
        // The find moved the view to row 0, away from the live screen, and left a selection. The
        // lone modifiers must keep both, and the x must undo both.
        QCOMPARE(bar->value(), 0);
        // A lone modifier may begin a copy key: it sends nothing and keeps view and selection.
        QTest::keyClick(&r.t, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::keyClick(&r.t, Qt::Key_Control, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        QVERIFY(r.t.selected(0, 0));
        QCOMPARE(r.take(), QByteArray());
        QTest::keyClick(&r.t, Qt::Key_X);
        QCOMPARE(bar->value(), live);
        QVERIFY(!r.t.selected(0, 0));
        QCOMPARE(r.take(), QByteArray("x"));
    }

    void scrollOnKeyOffKeepsTheView()
    {
        RecordingTerminal r({{"scrollOnKey", false}});
        QVERIFY(r.show());
        for (int i = 0; i < 60; ++i)
            r.t.feed("line\r\n");
        // The view is moved off the live screen first; with scrollOnKey at its default the key
        // would bring it back to the maximum.
        r.t.verticalScrollBar()->setValue(0);
        QTest::keyClick(&r.t, Qt::Key_A);
        QCOMPARE(r.t.verticalScrollBar()->value(), 0);
        QCOMPARE(r.take(), QByteArray("a"));
    }

    void aLockedTerminalSwallowsEveryKey()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.setLocked(true);
        QTest::keyClicks(&r.t, "abc");
        QTest::keyClick(&r.t, Qt::Key_Up);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("é"));
        QCoreApplication::sendEvent(&r.t, &commit);
        // An event starts out accepted, so false here means that it was refused.
        QVERIFY(!commit.isAccepted());
        // Called through QWidget, where the method is public; as it is virtual, an override in
        // Terminal still answers.
        QCOMPARE(static_cast<QWidget &>(r.t).inputMethodQuery(Qt::ImEnabled).toBool(), false);
        r.t.setLocked(false);
        // Taken after unlocking, so keys held back and sent later would show up too.
        QCOMPARE(r.take(), QByteArray());
    }

    void inputMethodCommitsAreSentAndPreeditIsNot()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        // Preedit text is still being composed and may change. Sending it would give the host text
        // that the commit then sends again.
        QInputMethodEvent preedit(QStringLiteral("e"), {});
        QCoreApplication::sendEvent(&r.t, &preedit);
        QCOMPARE(r.take(), QByteArray());
        QInputMethodEvent commit;
        // These are two and four bytes in UTF-8. The emoji is a surrogate pair in the QString, so
        // its two halves must be converted together.
        commit.setCommitString(QStringLiteral("é😀"));
        QCoreApplication::sendEvent(&r.t, &commit);
        QVERIFY(commit.isAccepted());
        QCOMPARE(r.take(), QStringLiteral("é😀").toUtf8());
        QVERIFY(static_cast<QWidget &>(r.t).inputMethodQuery(Qt::ImEnabled).toBool());
    }

    void inputMethodCursorRectangleIsTheCursorCell()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        const auto cursorRect = [&r] {
            return static_cast<QWidget &>(r.t).inputMethodQuery(Qt::ImCursorRectangle).toRect();
        };
        const QRect home = cursorRect();
        QCOMPARE(home.topLeft(), QPoint(4, 4));
        QVERIFY(home.width() > 0 && home.height() > 0);
        // The escape sequence counts from 1: its row 3, column 6 is column 5, row 2 for cellAt(),
        // hence 5 widths and 2 heights from the home cell.
        r.t.feed("\x1b[3;6H");
        const QRect rect = cursorRect();
        QCOMPARE(rect, home.translated(5 * home.width(), 2 * home.height()));
        // The very cell the mouse finds there, neither more nor less.
        QCOMPARE(r.t.cellAt(rect.topLeft()), QPoint(5, 2));
        // QRect's bottomRight() is the last pixel inside the rectangle, so it still lies in the
        // cell, and one pixel further on both axes is the diagonal neighbour.
        QCOMPARE(r.t.cellAt(rect.bottomRight()), QPoint(5, 2));
        QCOMPARE(r.t.cellAt(rect.topLeft() - QPoint(1, 1)), QPoint(4, 1));
        QCOMPARE(r.t.cellAt(rect.bottomRight() + QPoint(1, 1)), QPoint(6, 3));
    }

    void tabNeverMovesTheFocus()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *t = new Terminal;
        QByteArray sent;
        t->onInput = [&](const QByteArray &b) { sent += b; };
        layout->addWidget(t);
        // A second widget that takes focus by Tab; without it the focus would have nowhere to go
        // and the last check would pass anyway.
        layout->addWidget(new QLineEdit);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        t->setFocus();
        QTest::keyClick(t, Qt::Key_Tab);
        QTest::keyClick(t, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(sent, QByteArray("\t\x1b[Z"));
        QVERIFY(t->hasFocus());
    }
};

QTEST_MAIN(TerminalKeys)
#include "tst_terminal_keys.moc"
