#include "window/window.h"

#include "commands/button_bar.h"
#include "commands/button_bar_manager.h"
#include "commands/command_actions.h"
#include "commands/command_clipboard.h"
#include "commands/command_editor.h"
#include "commands/command_window.h"
#include "commands/commands_dock.h"

// The command library's members of the window; each hands its work to the class
// of its area.

void MainWindow::executeAction(SessionPage *page, const QString &type, const QString &value, const QString &arguments)
{
    CommandActions(*this).execute(page, type, value, arguments);
}

void MainWindow::commandSend()
{
    CommandActions(*this).runTreeItem();
}

void MainWindow::sendCommand(const QString &text, const QString &scope)
{
    CommandWindow(*this).send(text, scope);
}

void MainWindow::refreshCommands()
{
    CommandsDock(*this).refresh();
}

void MainWindow::commandTreeMenu(const QPoint &position)
{
    CommandsDock(*this).menu(position);
}

void MainWindow::commandDelete()
{
    CommandsDock(*this).deleteSelected();
}

void MainWindow::editCommand(bool edit, const QString &id, const QString &barId)
{
    CommandEditor(*this).open(edit, id, barId);
}

QStringList MainWindow::selectedCommandIds() const
{
    return CommandClipboard::selectedIds(*this);
}

void MainWindow::commandCopy(bool cut, const QStringList &ids)
{
    CommandClipboard(*this).copy(cut, ids);
}

void MainWindow::commandPaste(const QString &barId)
{
    CommandClipboard(*this).paste(barId);
}

void MainWindow::rebuildButtonBar()
{
    ButtonBar(*this).rebuild();
}

void MainWindow::manageButtonBars()
{
    ButtonBarManager dialog(*this);
    dialog.exec();
}
