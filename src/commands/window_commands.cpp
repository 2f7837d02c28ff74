/*
 * Forwards the window's command methods to the controller behind `commands`, which must exist
 * before any of them is called, since none checks the pointer. The methods keep nothing
 * themselves, so results come straight from the controller.
 */
#include "window/window.h"

#include "commands/commands_controller.h"

// The command library's members of the window, each handed over to the commands
// controller that the window owns.

void MainWindow::executeAction(SessionPage *page, const QString &type, const QString &value, const QString &arguments)
{
    commands->executeAction(page, type, value, arguments);
}

void MainWindow::commandSend() { commands->commandSend(); }

void MainWindow::sendCommand(const QString &text, const QString &scope) { commands->sendCommand(text, scope); }

void MainWindow::refreshCommands() { commands->refreshCommands(); }

void MainWindow::commandTreeMenu(const QPoint &position) { commands->commandTreeMenu(position); }

void MainWindow::commandDelete() { commands->commandDelete(); }

void MainWindow::editCommand(bool edit, const QString &id, const QString &barId)
{
    // Without an owner or a callback the form opens over the main window, and the caller isn't
    // told when a change is stored.
    commands->editCommand(edit, id, barId);
}

QStringList MainWindow::selectedCommandIds() const { return commands->selectedCommandIds(); }

void MainWindow::commandCopy(bool cut, const QStringList &ids) { commands->commandCopy(cut, ids); }

// Questions and warnings likewise open over the main window.
void MainWindow::commandPaste(const QString &barId) { commands->commandPaste(barId); }

void MainWindow::rebuildButtonBar() { commands->rebuildButtonBar(); }

void MainWindow::manageButtonBars() { commands->manageButtonBars(); }

// Hands out the controller's own list, so it changes as texts are sent.
const QStringList &MainWindow::history() const { return commands->history(); }

int MainWindow::historyIndex() const { return commands->historyIndex(); }

const QByteArray &MainWindow::commandClipboard() const { return commands->commandClipboard(); }

bool MainWindow::commandsCut() const { return commands->commandsCut(); }
