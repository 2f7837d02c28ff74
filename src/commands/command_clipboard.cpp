/*
 * Copies, cuts and pastes saved commands through the system clipboard. A copy puts one record
 * there under the commands' own format and as plain text, and keeps the same bytes here. A paste
 * reads either form, builds the resulting configuration on a copy, asks about what would newly
 * act, and only then stores the commands and bars. The cut flag and the kept bytes together tell a
 * move of this window's own commands from a paste of foreign ones.
 */
#include "commands/command_clipboard.h"

#include "app/commands.h"
#include "app/config.h"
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
#include <QPointer>
#include <QSet>
#include <QStatusBar>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Marks folder rows in the tree's keys: "folder:Net/DNS" is a folder, while a key without the
// prefix is a command id.
const QString folderPrefix = QStringLiteral("folder:");

} // namespace

// Gathers the ids in a set first, because a command may be selected both by itself and through its
// folder.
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
            // The slash keeps out folders that merely begin alike: "Net" takes "Net" and "Net/DNS"
            // but not "Network".
            if (folder == path || folder.startsWith(path + QLatin1Char('/')))
                wanted.insert(jsonText(value.toObject().value("id")));
        }
    }
    QStringList ids;
    for (const QJsonValue &value : commands) {
        const QString id = jsonText(value.toObject().value("id"));
        // Walking the stored commands gives their saved order, not that of the selection, and
        // remove() succeeds once for each id, so none comes out twice.
        if (wanted.remove(id))
            ids.append(id);
    }
    return ids;
}

void CommandClipboard::copy(bool cutting, QStringList ids)
{
    // An empty list means the selection in the Commands tree.
    if (ids.isEmpty())
        ids = selectedIds(window);
    const CommandLibrary library{&window.config};
    QJsonArray found;
    for (const QString &id : std::as_const(ids)) {
        const QJsonObject command = library.command(id);
        if (!command.isEmpty())
            found.append(command);
    }
    // With nothing to copy, the clipboard and an earlier cut stay as they were.
    if (found.isEmpty())
        return;
    // Kept to compare with at the paste: equal bytes show that the clipboard still holds what was
    // put there here.
    record = commandClipboardRecord(found);
    // The clipboard takes ownership of this object.
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(commandClipboardMime), record);
    data->setText(QString::fromUtf8(record));
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    cut = cutting;
    window.statusBar()->showMessage(cut ? QStringLiteral("Commands cut; originals move when pasted in this window.")
                                        : QStringLiteral("Commands copied."),
                                    5000);
}

// One paste between its question and its answer: what was read from the clipboard
// and where the user pasted it; the library and the bars are read at each step.
struct CommandClipboard::Pending {
    QByteArray bytes;
    QJsonArray commands;
    QString barId;   // empty: a folder of the Commands tree
    QString folder;  // that folder, as current when the user pasted
    QPointer<QWidget> owner;
    std::function<void()> pasted;
    QStringList shown;  // what the user said Yes to
};

// A folder row gives its own path and a command row the folder it lies in; with no current row the
// path is empty.
QString CommandClipboard::treeFolder() const
{
    const QTreeWidgetItem *item = window.commandTree->currentItem();
    if (!item)
        return QString();
    const QString key = item->data(0, Qt::UserRole).toString();
    if (key.startsWith(folderPrefix))
        return key.mid(folderPrefix.size());
    return jsonText(CommandLibrary{&window.config}.command(key).value("folder"));
}

void CommandClipboard::paste(const QString &barId, QWidget *owner, std::function<void()> pasted)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QString mime = QString::fromLatin1(commandClipboardMime);
    auto pending = std::make_shared<Pending>();
    // The commands' own format comes first; plain text is the fallback, so a record that was
    // passed on as text can be pasted too.
    pending->bytes = !data ? QByteArray()
                     : data->hasFormat(mime) ? data->data(mime)
                                             : data->text().toUtf8();
    pending->owner = owner ? owner : &window;
    QString error;
    if (!commandClipboardRead(pending->bytes, pending->commands, error)) {
        showNotice(pending->owner, QMessageBox::Warning, QStringLiteral("Paste commands"), error);
        return;
    }
    pending->barId = barId;
    // Settled now, so that moving about in the tree while the question is open does not change
    // where the commands go.
    if (barId.isEmpty())
        pending->folder = treeFolder();
    pending->pasted = std::move(pasted);
    settle(pending);
}

// Any program may leave text on the clipboard, and a pasted command acts at the
// next click where it lands: beside the commands of that folder and that bar, by
// its label as drawn there. So the document the paste leaves behind is what is
// judged, as a settings import is, and what would act anew is confirmed first. A
// cut moves this window's own commands, which run nothing new.
void CommandClipboard::settle(const std::shared_ptr<Pending> &paste)
{
    if (!paste->owner)
        return;
    QJsonObject document;
    QString error;
    // Built anew on each pass, so that after the answer the paste is laid onto the commands and
    // bars as they are by then.
    if (!pastedDocument(*paste, document, error)) {
        showNotice(paste->owner, QMessageBox::Warning, QStringLiteral("Paste commands"), error);
        return;
    }
    const bool moving = cut && paste->bytes == record;
    const QStringList lines = moving ? QStringList() : importLines(settingsGate(window.config.root, document).all());
    // No lines means no question. After a Yes to [A, B], a second pass that gives [A] goes ahead,
    // while [A, C] asks again because C was never shown.
    const bool shown =
        std::all_of(lines.begin(), lines.end(), [&paste](const QString &line) { return paste->shown.contains(line); });
    if (!shown) {
        const QString text = QStringLiteral("The clipboard holds commands that run programs here, type text into tabs "
                                            "or open connections that send secrets, forward ports or switch off "
                                            "safeguards:\n\n")
                             + lines.join(QLatin1Char('\n'))
                             + QStringLiteral("\n\nPaste them only if you trust where they came from. Paste them?");
        askTrust(paste->owner, QStringLiteral("Paste commands"), text, [this, paste, lines](bool yes) {
            if (!yes)
                return;
            // The answer does not store anything itself; it notes what was agreed to and goes
            // through the whole check again.
            paste->shown = lines;
            settle(paste);
        });
        return;
    }
    // Only the commands and the bars are taken over from the result; the other settings are left
    // alone.
    window.config.setCommands(document.value("commands").toArray());
    window.config.setButtonBars(document.value("buttonBars").toArray());
    if (moving) {
        // A cut can be pasted once as a move. The clipboard still holds the bytes, and pasting
        // them again makes a copy.
        cut = false;
        record.clear();
    }
    window.save(false);
    controller.refreshCommands();
    controller.rebuildButtonBar();
    if (paste->pasted)
        paste->pasted();
}

// Works out the configuration as it would be after the paste, without touching the window's own.
// The document is filled in only on success; otherwise the error text says why.
bool CommandClipboard::pastedDocument(const Pending &paste, QJsonObject &document, QString &error) const
{
    Config result;
    result.root = window.config.root;
    CommandLibrary library{&result};
    // Commands pasted onto a bar named "Work" go into the folder "Button bars/Work".
    const QString folder = paste.barId.isEmpty()
        ? paste.folder
        : QStringLiteral("Button bars/") + jsonText(library.bar(paste.barId).value("name"));
    QStringList ids;
    if (cut && paste.bytes == record) {
        for (const QJsonValue &value : paste.commands) {
            // A move takes the command as the library has it now, so edits made since the cut are
            // kept. One missing original stops the whole move.
            QJsonObject command = library.command(jsonText(value.toObject().value("id")));
            if (command.isEmpty()) {
                error = QStringLiteral("An original command was removed. Copy the remaining commands again.");
                return false;
            }
            // A cut command pasted onto a bar keeps its folder and is only linked from the bar.
            if (paste.barId.isEmpty())
                command.insert("folder", folder);
            if (!library.put(command, error))
                return false;
            ids.append(jsonText(command.value("id")));
        }
    } else {
        ids = library.paste(paste.commands, folder, error);
        if (ids.isEmpty() && !error.isEmpty())
            return false;
    }
    if (!paste.barId.isEmpty()) {
        QStringList buttons = library.buttons(paste.barId);
        for (const QString &id : std::as_const(ids)) {
            // A command already on the bar is not linked twice: [a, b] with the ids b and c
            // becomes [a, b, c].
            if (!buttons.contains(id))
                buttons.append(id);
        }
        if (!library.setButtons(paste.barId, buttons, error))
            return false;
    }
    // Also catches a library paste that gave neither ids nor an error.
    if (ids.isEmpty()) {
        error = QStringLiteral("There are no commands to paste.");
        return false;
    }
    document = result.root;
    return true;
}
