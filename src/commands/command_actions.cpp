/*
 * Carries out command actions for the window. An action given as type, value and arguments is
 * first turned into a CommandAction, and execute() then acts on what that says it does: type into
 * the tab, run a script, launch a program, open a session or show a refusal. Verbs for the tab
 * itself go on to menu(). The item chosen in the Commands tree takes the same path, except for
 * "Send String", which goes to the controller.
 */
#include "commands/command_actions.h"

#include "app/command_action.h"
#include "app/commands.h"
#include "app/json_text.h"
#include "commands/commands_controller.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTreeWidget>

QString CommandActions::decoded(QString text)
{
    return commandDecoded(std::move(text));
}

void CommandActions::execute(SessionPage *page, const QString &type, const QString &value,
                             const QString &arguments)
{
    using Does = CommandAction::Does;
    // What the action means is settled here from the configuration; the switch below only carries
    // out the result.
    const CommandAction action = commandAction(window.config, type, value, arguments);
    switch (action.does) {
    case Does::Types:
        // Typing and scripts need a tab, and without one they are passed over with no message.
        if (page)
            page->send(action.text.toUtf8(), false);
        break;
    case Does::RunsScript:
        if (page)
            window.runScript(page, action.program, action.arguments);
        break;
    case Does::Launches:
        // Detached: the program outlives this one and is never waited for.
        if (!QProcess::startDetached(action.program, action.arguments))
            showNotice(&window, QMessageBox::Warning, QStringLiteral("Launch application"),
                       QStringLiteral("Could not launch the configured executable."));
        break;
    case Does::Opens:
        window.open(action.session, true, nullptr);
        break;
    case Does::Refused:
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Connect"), action.error);
        break;
    case Does::TabMenu:
        menu(page, value);
        break;
    case Does::Nothing:
        break;
    }
}

void CommandActions::menu(SessionPage *page, const QString &value)
{
    // Verbs match whatever their case, so "Clear Screen" works like "clear screen".
    const QString verb = value.toLower();
    if (page && verb == QLatin1String("clear screen")) {
        page->terminal->clear(false);
    } else if (page && verb == QLatin1String("clear scrollback")) {
        page->terminal->clear(true);
    } else if (page && verb == QLatin1String("copy")) {
        page->terminal->copySelection();
    } else if (page && verb == QLatin1String("paste")) {
        window.paste(page, false);
    } else if (page && verb == QLatin1String("disconnect")) {
        page->disconnectSession();
    } else if (page && verb == QLatin1String("reconnect")) {
        page->connectSession();
    } else {
        // Reached by an unknown verb, and also by a known one when there is no tab.
        showNotice(&window, QMessageBox::Information, QStringLiteral("Menu action"),
                   QStringLiteral("Supported menu actions: clear screen, clear scrollback, copy, "
                                  "paste, disconnect, reconnect, new local shell."));
    }
}

// The row holds the id of its command. A folder row's key names no command, so the lookup comes
// back empty and nothing runs.
void CommandActions::runTreeItem()
{
    const QTreeWidgetItem *item = window.commandTree->currentItem();
    if (!item)
        return;
    const QJsonObject command = CommandLibrary{&window.config}.command(item->data(0, Qt::UserRole).toString());
    if (command.isEmpty())
        return;
    const QString type = jsonText(command.value("type"));
    if (type == QLatin1String("Send String")) {
        // Shift is read at the moment of running and sends the text to all sessions; otherwise the
        // target is left empty.
        const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
        controller.sendCommand(decoded(jsonText(command.value("value"))),
                           shift ? QStringLiteral("All sessions") : QString());
        // The text has already gone out, and going on to execute() would handle the command a
        // second time.
        return;
    }
    execute(window.current(), type, jsonText(command.value("value")), jsonText(command.value("arguments")));
}
