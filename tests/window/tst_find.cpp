// Find in the terminal: the dialog, the window's search step and F3 / Shift+F3.
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/find_dialog.h"
#include "window/window.h"

#include "modal_driver.h"
#include "window_fixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Forty lines on a 24-row screen: the first matches scroll into the history.
QByteArray knownText()
{
    QByteArray text;
    for (int i = 0; i < 40; ++i) {
        if (i == 5)
            text += "alpha 5\r\n";
        else if (i == 20)
            text += "Alpha 20 alphabet\r\n";
        else if (i == 35)
            text += "alpha 35\r\n";
        else
            text += "line " + QByteArray::number(i) + "\r\n";
    }
    return text;
}

QPushButton *button(FindDialog *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// findChildren() also goes down into the submenus, so the caller need not name the menu. The text
// must match exactly, and "Find…" is written with the single ellipsis character.
QAction *menuEntry(MainWindow &window, const QString &text)
{
    for (QAction *entry : window.menuBar()->findChildren<QAction *>()) {
        if (entry->text() == text)
            return entry;
    }
    return nullptr;
}

} // namespace

class FindTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void anExpressionFromTheDialogRepeatsWithF3AndShiftF3();
    void theDialogOptionsDecideTheMatch_data();
    void theDialogOptionsDecideTheMatch();
    void returnInTheFieldSearchesForwardOnce();
    void anInvalidExpressionWarnsAndKeepsThePreviousSearch();
    void f3BeforeAnySearchOpensTheDialog();
    void withoutATabTheDialogOnlyStoresTheOptions();
    void remoteDesktopTabsRefuseTheDialogButNotTheRepeat();

private:
    // Opens a window with one unconnected local-shell tab holding knownText().
    void openWindowWithText();
    // Gives null when the dialog did not come up. The dialog is the window's own and is used again
    // on the next call.
    FindDialog *openDialog(const QString &text, bool regex, bool matchCase, bool wholeWords);
    void pressInTerminal(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    QTemporaryDir temp;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window, so it is valid only until cleanup() destroys that.
    SessionPage *page = nullptr;
};

void FindTest::init()
{
    QVERIFY(temp.isValid());
    window = std::make_unique<MainWindow>(temp.path(), true);
    window->show();
    // Key clicks and focus depend on an active window, which the window system grants some time
    // after show().
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void FindTest::cleanup()
{
    window.reset();
    page = nullptr;
}

void FindTest::openWindowWithText()
{
    page = window->open(shell("Shell"), false, nullptr);
    QVERIFY(page);
    page->terminal->feed(knownText());
    QVERIFY(page->terminal->historySize() > 5);
}

FindDialog *FindTest::openDialog(const QString &text, bool regex, bool matchCase, bool wholeWords)
{
    menuEntry(*window, "Find…")->trigger();
    FindDialog *dialog = window->findDialog;
    if (!dialog || !dialog->isVisible())
        return nullptr;
    // All four fields are set on each call because the dialog is kept after closing and still
    // holds the earlier choices.
    dialog->text->setText(text);
    dialog->regex->setChecked(regex);
    dialog->matchCase->setChecked(matchCase);
    dialog->wholeWords->setChecked(wholeWords);
    return dialog;
}

void FindTest::pressInTerminal(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // The dialog may be the active window at this point; the key has to reach the terminal, and
    // the shortcut the main window.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(page->terminal, key, modifiers);
}

void FindTest::anExpressionFromTheDialogRepeatsWithF3AndShiftF3()
{
    openWindowWithText();
    FindDialog *dialog = openDialog("alpha \\d+", true, false, false);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QString("Find in terminal"));
    // With nothing selected the first search starts at the oldest line. selected() counts rows
    // from there as well, so "alpha 5" is on row 5 although it has scrolled off the screen.
    QTest::mouseClick(button(dialog, "Find next"), Qt::LeftButton);
    QCOMPARE(page->terminal->selectedText(), QString("alpha 5"));
    QVERIFY(page->terminal->selected(5, 0));
    // The whole object is compared, so an option added to the dialog has to be added here too.
    QCOMPARE(window->findOptions,
             QJsonObject({{"text", "alpha \\d+"}, {"regex", true}, {"case", false}, {"whole", false}}));

    QTest::mouseClick(button(dialog, "Close"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(window->findDialog, dialog);  // kept, only hidden

    // Without "Match case" the capitalised line matches too; the search wraps round.
    const QStringList forward = {"Alpha 20", "alpha 35", "alpha 5"};
    for (const QString &expected : forward) {
        pressInTerminal(Qt::Key_F3);
        QCOMPARE(page->terminal->selectedText(), expected);
    }
    const QStringList backward = {"alpha 35", "Alpha 20", "alpha 5"};
    for (const QString &expected : backward) {
        pressInTerminal(Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(page->terminal->selectedText(), expected);
    }
    QCOMPARE(window->findOptions.value("text").toString(), QString("alpha \\d+"));

    // "Find previous" from the dialog starts a backward search with the dialog's text.
    dialog = openDialog("line 3", false, false, false);
    QCOMPARE(dialog->text->text(), QString("line 3"));
    QTest::mouseClick(button(dialog, "Find previous"), Qt::LeftButton);
    QCOMPARE(page->terminal->selectedText(), QString("line 3"));
    QVERIFY(page->terminal->selected(3, 0));  // backwards from line 5, not "line 30"
    QCOMPARE(window->findOptions.value("regex").toBool(), false);
}

void FindTest::theDialogOptionsDecideTheMatch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeWords");
    QTest::addColumn<QString>("selected");  // empty: no match

    QTest::newRow("case kept") << "Alpha \\d+" << true << true << false << "Alpha 20";
    QTest::newRow("case kept, no such text") << "ALPHA" << false << true << false << "";
    QTest::newRow("literal text, not an expression") << "alpha \\d+" << false << false << false << "";
    QTest::newRow("part of a word") << "alphab" << false << false << false << "alphab";
    QTest::newRow("whole words only") << "alphab" << false << false << true << "";
}

void FindTest::theDialogOptionsDecideTheMatch()
{
    QFETCH(QString, text);
    QFETCH(bool, regex);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeWords);
    QFETCH(QString, selected);
    openWindowWithText();
    FindDialog *dialog = openDialog(text, regex, matchCase, wholeWords);
    QVERIFY(dialog);
    QTest::mouseClick(button(dialog, "Find next"), Qt::LeftButton);
    QCOMPARE(page->terminal->selectedText(), selected);
    // A match has to leave the status bar empty, so a message left from an earlier miss would fail
    // here.
    QCOMPARE(window->statusBar()->currentMessage(), selected.isEmpty() ? QString("No further match") : QString());
    QCOMPARE(window->findOptions,
             QJsonObject({{"text", text}, {"regex", regex}, {"case", matchCase}, {"whole", wholeWords}}));
}

void FindTest::returnInTheFieldSearchesForwardOnce()
{
    openWindowWithText();
    FindDialog *dialog = openDialog("alpha", false, true, true);
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // Whole words in this case: lines 5 and 35 only. A default button taking the
    // Return as well would search twice and land on line 35 at once.
    QTest::keyClick(dialog->text, Qt::Key_Return);
    // The text alone would not tell the two lines apart, since only "alpha" is selected on each;
    // hence the check of the row.
    QCOMPARE(page->terminal->selectedText(), QString("alpha"));
    QVERIFY(page->terminal->selected(5, 0));
    QTest::keyClick(dialog->text, Qt::Key_Return);
    QVERIFY(page->terminal->selected(35, 0));
    QVERIFY(dialog->isVisible());
}

void FindTest::anInvalidExpressionWarnsAndKeepsThePreviousSearch()
{
    openWindowWithText();
    FindDialog *dialog = openDialog("line 3", false, false, false);
    QTest::mouseClick(button(dialog, "Find next"), Qt::LeftButton);
    // A copy, so that the comparison after the refused expression sees any change to the stored
    // options.
    const QJsonObject before = window->findOptions;
    QCOMPARE(before.value("text").toString(), QString("line 3"));

    dialog->text->setText("(");
    dialog->regex->setChecked(true);
    // Set up before the click, because the message box is modal and is answered while the click is
    // still being handled.
    ModalDriver box({ModalDriver::press(QMessageBox::Ok)});
    QTest::mouseClick(button(dialog, "Find next"), Qt::LeftButton);
    QVERIFY(answeredAll(box));
    QCOMPARE(box.shown.value(0).title, QString("Invalid expression"));
    // The expected text is taken from QRegularExpression itself, so the test does not depend on
    // the wording of a library version.
    QCOMPARE(box.shown.value(0).text, QRegularExpression("(").errorString());
    QCOMPARE(window->findOptions, before);

    QTest::mouseClick(button(dialog, "Close"), Qt::LeftButton);
    pressInTerminal(Qt::Key_F3);
    QCOMPARE(page->terminal->selectedText(), QString("line 3"));
    QVERIFY(page->terminal->selected(30, 0));  // the literal text again, now in "line 30"
}

void FindTest::f3BeforeAnySearchOpensTheDialog()
{
    openWindowWithText();
    QVERIFY(!window->findDialog);
    pressInTerminal(Qt::Key_F3);
    QVERIFY(window->findDialog);
    QVERIFY(window->findDialog->isVisible());
    QCOMPARE(window->findDialog->text->placeholderText(), QString("Text or regular expression"));
    QVERIFY(page->terminal->selectedText().isEmpty());
    // Merely opening the dialog must store nothing; otherwise the next F3 would have an empty
    // search to repeat.
    QVERIFY(window->findOptions.isEmpty());
}

void FindTest::withoutATabTheDialogOnlyStoresTheOptions()
{
    FindDialog *dialog = openDialog("anything", false, true, false);
    QVERIFY(dialog);
    // There is no page to search, but the options are still kept for a tab opened later, and no
    // "No further match" is shown.
    QTest::mouseClick(button(dialog, "Find next"), Qt::LeftButton);
    QCOMPARE(window->findOptions,
             QJsonObject({{"text", "anything"}, {"regex", false}, {"case", true}, {"whole", false}}));
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    window->findRepeat(true);  // nothing to search, nothing said
    QCOMPARE(window->statusBar()->currentMessage(), QString());
}

void FindTest::remoteDesktopTabsRefuseTheDialogButNotTheRepeat()
{
    page = window->open(QJsonObject{{"name", "Desk"}, {"protocol", "RDP"}, {"host", "127.0.0.1"}}, false, nullptr);
    QVERIFY(page);
    FindDialog *dialog = openDialog("x", false, false, false);
    // The search is refused with a message naming the protocol, yet its text is stored, which is
    // what gives the repeat below something to repeat.
    QTest::mouseClick(button(dialog, "Find next"), Qt::LeftButton);
    QCOMPARE(window->statusBar()->currentMessage(), QString("Find is not available on RDP tabs."));
    QCOMPARE(window->findOptions.value("text").toString(), QString("x"));
    // Cleared so that the next comparison cannot be met by an old message.
    window->statusBar()->clearMessage();
    menuEntry(*window, "Find Next")->trigger();
    QCOMPARE(window->statusBar()->currentMessage(), QString("No further match"));
}

QTEST_MAIN(FindTest)
#include "tst_find.moc"
