#include "commands/command_actions.h"

#include "app/commands.h"
#include "app/json_text.h"
#include "commands/commands_controller.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTreeWidget>

QString CommandActions::decoded(QString text)
{
    text.replace(QLatin1String("\\e"), QString(QChar(27)));
    text.replace(QLatin1String("\\r"), QStringLiteral("\r"));
    text.replace(QLatin1String("\\n"), QStringLiteral("\n"));
    text.replace(QLatin1String("\\t"), QStringLiteral("\t"));
    return text;
}

void CommandActions::execute(SessionPage *page, const QString &type, const QString &value,
                             const QString &arguments)
{
    if (type == QLatin1String("Send String")) {
        if (page)
            page->send(decoded(value).toUtf8(), false);
    } else if (type == QLatin1String("Run Script")) {
        if (page)
            window.runScript(page, value, QProcess::splitCommand(arguments));
    } else if (type == QLatin1String("Launch Application")) {
        launch(value);
    } else if (type == QLatin1String("Connect Session")) {
        window.connectText(value);
    } else if (type == QLatin1String("Menu")) {
        menu(page, value);
    }
    // "Disable" and any other type do nothing.
}

void CommandActions::launch(const QString &value)
{
    QStringList words = QProcess::splitCommand(value);
    if (words.isEmpty())
        return;
    const QString program = words.takeFirst();
    // Detached: the program outlives this one and is never waited for.
    if (!QProcess::startDetached(program, words))
        QMessageBox::warning(&window, QStringLiteral("Launch application"),
                             QStringLiteral("Could not launch the configured executable."));
}

void CommandActions::menu(SessionPage *page, const QString &value)
{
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
    } else if (verb == QLatin1String("new local shell")) {
        const QJsonObject shell{{"name", "Local shell"}, {"protocol", "Local Shell"}};
        window.open(window.config.effective(shell), true, nullptr);
    } else {
        QMessageBox::information(&window, QStringLiteral("Menu action"),
                                 QStringLiteral("Supported menu actions: clear screen, clear scrollback, copy, "
                                                "paste, disconnect, reconnect, new local shell."));
    }
}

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
        const bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
        controller.sendCommand(decoded(jsonText(command.value("value"))),
                           shift ? QStringLiteral("All sessions") : QString());
        return;
    }
    execute(window.current(), type, jsonText(command.value("value")), jsonText(command.value("arguments")));
}
