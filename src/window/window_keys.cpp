/*
 * Decides which key presses count as the window's own shortcuts, and lists the window's keys for
 * the user. The decision goes by modifiers first, then by function keys, which a session setting
 * can give up, and last by Alt with a digit, which a global setting turns on. The key list is
 * gathered from the menu bar when its dialog opens, with a few rows added by hand.
 */
#include "window/window.h"

#include "session/session.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

bool isOwnedFunctionKey(int key)
{
    // F10 is absent, so isAppShortcut answers false for plain F10.
    return (key >= Qt::Key_F1 && key <= Qt::Key_F9) || key == Qt::Key_F11 || key == Qt::Key_F12;
}

// Function keys stay with the window unless the session hands them to the remote program.
bool functionKeyRule(const SessionPage *page, int key, Qt::KeyboardModifiers mods)
{
    // Tested before the modifiers, so the session setting overrides the rules below.
    if (page->profile.value("functionKeysToRemote").toBool(false))
        return false;
    if (mods == Qt::NoModifier)
        return true;
    if (mods == Qt::ShiftModifier)
        return key == Qt::Key_F3 || key == Qt::Key_F12;
    if (mods == Qt::ControlModifier)
        return key == Qt::Key_F12;
    // Alt ends up here, so Alt+F4 is not claimed for the window.
    return false;
}

// Goes down into submenus and adds a row for an entry that has a key, labelled with the title of
// the menu directly holding it.
void collectShortcuts(QMenu *menu, QTreeWidget *tree)
{
    QString title = menu->title();
    title.remove(QLatin1Char('&'));
    for (QAction *entry : menu->actions()) {
        if (entry->menu())
            collectShortcuts(entry->menu(), tree);
        if (entry->shortcut().isEmpty())
            continue;
        new QTreeWidgetItem(tree, {entry->shortcut().toString(QKeySequence::NativeText),
                                   title + QStringLiteral(" > ") + entry->text()});
    }
}

} // namespace

bool MainWindow::isAppShortcut(const SessionPage *page, const QKeyEvent *event) const
{
    const int key = event->key();
    // Drops other flags such as the keypad one, which would make the exact comparisons below fail
    // for Ctrl with the number pad's plus.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // The key itself is not looked at, so this pair wins even when the session takes the function
    // keys: Ctrl+Shift+F5 gives true.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier))
        return true;
    if (mods == Qt::ControlModifier) {
        if (key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Equal || key == Qt::Key_Tab)
            return true;
        return isOwnedFunctionKey(key) && functionKeyRule(page, key, mods);
    }
    if (isOwnedFunctionKey(key))
        return functionKeyRule(page, key, mods);
    if (mods == Qt::AltModifier && key >= Qt::Key_1 && key <= Qt::Key_9)
        return config.globals().value("altNumbers").toBool(false);
    return false;
}

void MainWindow::altNumber(int n)
{
    if (!config.globals().value("altNumbers").toBool(false))
        return;
    // Tabs are numbered from 1 but indexed from 0: with three tabs, 3 selects index 2 and 4 does
    // nothing.
    if (activeGroup && activeGroup->count() >= n)
        activeGroup->setCurrentIndex(n - 1);
}

void MainWindow::showShortcuts()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Keyboard shortcuts"));
    dialog->resize(560, 620);
    auto *layout = new QVBoxLayout(dialog);
    auto *tree = new QTreeWidget(dialog);
    tree->setRootIsDecorated(false);
    tree->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Action")});
    for (QAction *top : menuBar()->actions()) {
        if (top->menu())
            collectShortcuts(top->menu(), tree);
    }
    // No menu entry carries these keys, so the walk above cannot find them.
    new QTreeWidgetItem(tree, {QStringLiteral("F10"), QStringLiteral("Always goes to the remote program")});
    new QTreeWidgetItem(tree, {QStringLiteral("Alt+F1 … Alt+F12"),
                               QStringLiteral("Send the plain function key to the remote program")});
    new QTreeWidgetItem(tree, {QStringLiteral("Ctrl+Shift+C / Ctrl+Shift+V"), QStringLiteral("Copy / paste")});
    tree->sortItems(0, Qt::AscendingOrder);
    tree->resizeColumnToContents(0);
    layout->addWidget(tree);
    auto *note = new QLabel(QStringLiteral("Session properties → Terminal → Input → \"Function keys go to the remote "
                                           "program\" gives every function key to the remote program. Your own key "
                                           "mappings win over these keys."),
                            dialog);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->show();
}
