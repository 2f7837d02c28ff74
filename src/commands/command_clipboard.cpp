#include "commands/command_clipboard.h"

#include "app/commands.h"
#include "app/config_import.h"
#include "app/json_text.h"
#include "app/setting_holds.h"
#include "commands/commands_controller.h"
#include "dialogs/owned_dialogs.h"
#include "window/trust_question.h"
#include "window/window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QSet>
#include <QStatusBar>
#include <QTreeWidget>

namespace {

const QString folderPrefix = QStringLiteral("folder:");

} // namespace

QStringList CommandClipboard::selectedIds(const MainWindow &window)
{
    const QJsonArray commands = window.config.root.value("commands").toArray();
    QSet<QString> wanted;
    for (const QTreeWidgetItem *item : window.commandTree->selectedItems()) {
        const QString key = item->data(0, Qt::UserRole).toString();
        if (!key.startsWith(folderPrefix)) {
            if (!key.isEmpty())
                wanted.insert(key);
            continue;
        }
        const QString path = key.mid(folderPrefix.size());
        for (const QJsonValue &value : commands) {
            const QString folder = jsonText(value.toObject().value("folder"));
            if (folder == path || folder.startsWith(path + QLatin1Char('/')))
                wanted.insert(jsonText(value.toObject().value("id")));
        }
    }
    QStringList ids;
    for (const QJsonValue &value : commands) {
        const QString id = jsonText(value.toObject().value("id"));
        if (wanted.remove(id))
            ids.append(id);
    }
    return ids;
}

void CommandClipboard::copy(bool cutting, QStringList ids)
{
    if (ids.isEmpty())
        ids = selectedIds(window);
    const CommandLibrary library{&window.config};
    QJsonArray found;
    for (const QString &id : std::as_const(ids)) {
        const QJsonObject command = library.command(id);
        if (!command.isEmpty())
            found.append(command);
    }
    if (found.isEmpty())
        return;
    record = commandClipboardRecord(found);
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(commandClipboardMime), record);
    data->setText(QString::fromUtf8(record));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    cut = cutting;
    window.statusBar()->showMessage(cut ? QStringLiteral("Commands cut; originals move when pasted in this window.")
                                        : QStringLiteral("Commands copied."),
                                    5000);
}

QString CommandClipboard::targetFolder(const QString &barId) const
{
    const CommandLibrary library{&window.config};
    if (!barId.isEmpty())
        return QStringLiteral("Button bars/") + jsonText(library.bar(barId).value("name"));
    const QTreeWidgetItem *item = window.commandTree->currentItem();
    if (!item)
        return QString();
    const QString key = item->data(0, Qt::UserRole).toString();
    if (key.startsWith(folderPrefix))
        return key.mid(folderPrefix.size());
    return jsonText(library.command(key).value("folder"));
}

// Any program may leave text on the clipboard, and a pasted command acts at the
// next click: it is judged as a settings import is, beside this window's own
// commands and on its defaults, and what would act anew is confirmed first.
void CommandClipboard::whenTrusted(const QJsonArray &commands, std::function<void()> paste) const
{
    // A record the library refuses anyway is not worth a question.
    for (const QJsonValue &value : commands) {
        QString refusal;
        if (!value.isObject() || !CommandLibrary::validate(value.toObject(), refusal))
            return paste();
    }
    if (commands.size() > 1000)
        return paste();
    // Pasted commands keep only the keys a command has, as the paste stores them,
    // and get ids of their own, so none stands in for a stored one.
    const QJsonObject &root = window.config.root;
    QJsonObject after = root;
    QJsonArray stored = root.value("commands").toArray();
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QJsonObject command = declaredRecord(QStringLiteral("command"), commands.at(i).toObject(), QString());
        command.insert("id", QStringLiteral("pasted/") + QString::number(i));
        stored.append(command);
    }
    after.insert("commands", stored);
    const ImportItems items = settingsGate(root, after).all();
    if (items.isEmpty())
        return paste();
    const QString text = QStringLiteral("The clipboard holds commands that run programs here, type text into tabs "
                                        "or open connections that send secrets, forward ports or switch off "
                                        "safeguards:\n\n")
                         + importLines(items).join(QLatin1Char('\n'))
                         + QStringLiteral("\n\nPaste them only if you trust where they came from. Paste them?");
    askTrust(&window, QStringLiteral("Paste commands"), text, [paste = std::move(paste)](bool yes) {
        if (yes)
            paste();
    });
}

void CommandClipboard::paste(const QString &barId)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QString mime = QString::fromLatin1(commandClipboardMime);
    const QByteArray bytes = !data ? QByteArray()
                             : data->hasFormat(mime) ? data->data(mime)
                                                     : data->text().toUtf8();
    QJsonArray pasted;
    QString error;
    if (!commandClipboardRead(bytes, pasted, error)) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Paste commands"), error);
        return;
    }
    // A cut moves this window's own commands, which run nothing new.
    if (cut && bytes == record)
        return storePasted(bytes, pasted, barId);
    whenTrusted(pasted, [this, bytes, pasted, barId] { storePasted(bytes, pasted, barId); });
}

// Runs when the paste is answered: the library, the bars and the cut are read as they are then.
void CommandClipboard::storePasted(const QByteArray &bytes, const QJsonArray &pasted, const QString &barId)
{
    const bool moving = cut && bytes == record;
    // Storing several commands and a bar's buttons is all or nothing.
    const QJsonArray commandsBefore = window.config.root.value("commands").toArray();
    const QJsonArray barsBefore = window.config.root.value("buttonBars").toArray();
    QString error;
    if (!store(bytes, pasted, barId, error)) {
        window.config.setCommands(commandsBefore);
        window.config.setButtonBars(barsBefore);
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Paste commands"), error);
        return;
    }
    if (moving) {
        cut = false;
        record.clear();
    }
    window.save(false);
    controller.refreshCommands();
    controller.rebuildButtonBar();
}

bool CommandClipboard::store(const QByteArray &bytes, const QJsonArray &pasted, const QString &barId,
                             QString &error)
{
    CommandLibrary library{&window.config};
    const QString folder = targetFolder(barId);
    QStringList ids;
    if (cut && bytes == record) {
        for (const QJsonValue &value : pasted) {
            QJsonObject command = library.command(jsonText(value.toObject().value("id")));
            if (command.isEmpty()) {
                error = QStringLiteral("An original command was removed. Copy the remaining commands again.");
                return false;
            }
            if (barId.isEmpty())
                command.insert("folder", folder);
            if (!library.put(command, error))
                return false;
            ids.append(jsonText(command.value("id")));
        }
    } else {
        ids = library.paste(pasted, folder, error);
        if (ids.isEmpty() && !error.isEmpty())
            return false;
    }
    if (!barId.isEmpty()) {
        QStringList buttons = library.buttons(barId);
        for (const QString &id : std::as_const(ids)) {
            if (!buttons.contains(id))
                buttons.append(id);
        }
        if (!library.setButtons(barId, buttons, error))
            return false;
    }
    if (ids.isEmpty()) {
        error = QStringLiteral("There are no commands to paste.");
        return false;
    }
    return true;
}
