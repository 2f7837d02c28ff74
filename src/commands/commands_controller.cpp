/*
 * Passes operations on the commands to the classes that carry them out. The command window and the
 * clipboard are members, because the history and the last record must outlast a call. The dock,
 * the actions, the editor and the button bar are built for one call and gone when it returns, so
 * anything they start that finishes later has to hold the controller or the window instead of
 * them.
 */
#include "commands/commands_controller.h"

#include "commands/button_bar.h"
#include "commands/button_bar_manager.h"
#include "commands/command_actions.h"
#include "commands/command_editor.h"
#include "commands/commands_dock.h"

// The clipboard receives this controller before construction is finished; its constructor only
// stores the reference.
CommandsController::CommandsController(MainWindow &window)
    : window(window), commandWindow(window), clipboard(*this, window)
{
}

void CommandsController::refreshCommands()
{
    CommandsDock(*this, window).refresh();
}

void CommandsController::commandTreeMenu(const QPoint &position)
{
    CommandsDock(*this, window).menu(position);
}

QStringList CommandsController::selectedCommandIds() const
{
    return CommandClipboard::selectedIds(window);
}

void CommandsController::commandSend()
{
    CommandActions(*this, window).runTreeItem();
}

void CommandsController::editCommand(bool edit, const QString &id, const QString &barId, QWidget *owner,
                                     std::function<void()> saved)
{
    CommandEditor(*this, window).open(edit, id, barId, owner, std::move(saved));
}

void CommandsController::commandDelete()
{
    CommandsDock(*this, window).deleteSelected();
}

void CommandsController::executeAction(SessionPage *page, const QString &type, const QString &value,
                                       const QString &arguments)
{
    CommandActions(*this, window).execute(page, type, value, arguments);
}

void CommandsController::sendCommand(const QString &text, const QString &scope)
{
    commandWindow.send(text, scope);
}

bool CommandsController::commandKey(QKeyEvent *event)
{
    return commandWindow.key(event);
}

const QStringList &CommandsController::history() const
{
    // A reference to the live list, which changes with the next text recorded.
    return commandWindow.history();
}

int CommandsController::historyIndex() const
{
    return commandWindow.historyIndex();
}

void CommandsController::commandCopy(bool cut, const QStringList &ids)
{
    clipboard.copy(cut, ids);
}

void CommandsController::commandPaste(const QString &barId, QWidget *owner, std::function<void()> pasted)
{
    clipboard.paste(barId, owner, std::move(pasted));
}

const QByteArray &CommandsController::commandClipboard() const
{
    return clipboard.lastRecord();
}

bool CommandsController::commandsCut() const
{
    return clipboard.lastWasCut();
}

void CommandsController::rebuildButtonBar()
{
    ButtonBar(*this, window).rebuild();
}

void CommandsController::manageButtonBars()
{
    // The manager lives on the heap and deletes itself on close, since open() returns while it is
    // still on screen.
    auto *dialog = new ButtonBarManager(*this, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}
