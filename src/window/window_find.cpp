/*
 * Searches the current tab's terminal, from the find dialog or by repeating the last search. The
 * dialog calls findStep, which stores the text and options in findOptions; findRepeat reads them
 * back and takes just the direction from its caller. With nothing stored yet, a repeat opens the
 * search through the toolbar action instead.
 */
#include "window/find_dialog.h"
#include "window/window.h"

#include "session/session.h"
#include "terminal/terminal.h"

#include <QAction>
#include <QLineEdit>
#include <QStatusBar>
#include <QToolBar>

void MainWindow::showFind()
{
    // Created on first use and then kept, so later calls show the same dialog again.
    if (!findDialog) {
        findDialog = new FindDialog(this, [this](const QString &text, bool forward, bool regex, bool matchCase,
                                                 bool wholeWords) { findStep(text, forward, regex, matchCase, wholeWords); });
    }
    findDialog->show();
    findDialog->raise();
    findDialog->activateWindow();
    findDialog->text->setFocus();
}

// "Find…" and an empty repeat go through the toolbar's own action, so whatever
// is attached to that action is what the menu and F3 do too.
void MainWindow::triggerFind()
{
    for (QAction *entry : mainToolbar->actions()) {
        // The match is on the exact text, so an action with another label is not found and nothing
        // happens.
        if (entry->text() == QLatin1String("Find")) {
            entry->trigger();
            return;
        }
    }
}

void MainWindow::findStep(const QString &text, bool forward, bool regex, bool matchCase, bool wholeWords)
{
    // Stored before the tab is checked, so a search tried with no tab open can still be repeated
    // later on another one.
    findOptions = QJsonObject{{"text", text}, {"regex", regex}, {"case", matchCase}, {"whole", wholeWords}};
    SessionPage *page = current();
    if (page && page->profile.value("protocol").toString() == QLatin1String("RDP")) {
        statusBar()->showMessage(QStringLiteral("Find is not available on RDP tabs."), 4000);
        return;
    }
    if (!page)
        return;
    if (!page->terminal->findText(text, forward, regex, matchCase, wholeWords))
        statusBar()->showMessage(QStringLiteral("No further match"), 3000);
}

void MainWindow::findRepeat(bool forward)
{
    const QString text = findOptions.value("text").toString();
    // findOptions has no "text" before the first search, which reads as an empty string and lands
    // here too.
    if (text.isEmpty()) {
        triggerFind();
        return;
    }
    SessionPage *page = current();
    if (!page)
        return;
    if (!page->terminal->findText(text, forward, findOptions.value("regex").toBool(),
                                  findOptions.value("case").toBool(), findOptions.value("whole").toBool()))
        statusBar()->showMessage(QStringLiteral("No further match"), 3000);
}
