/*
 * Opens a window-modal form for a command and returns at once; the storing happens later, when the
 * form is accepted. The handler then reads the library again, merges an edit into the command
 * found at that moment, stores it, and adjusts the button bar. Only after that are the settings
 * saved, the tree and bar redrawn and the caller's callback run. The bar and the command id are
 * settled before the form opens, so both stay the same however long the user takes.
 */
#include "commands/command_editor.h"

#include "app/commands.h"
#include "app/json_text.h"
#include "commands/commands_controller.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "sessions/field_editor.h"
#include "window/window.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QUuid>

namespace {

// Serves both as the field's default in rows() and as the starting value in open(), so the two
// agree.
const QString defaultColour = QStringLiteral("#ffbf69");

// A blank label used to close the form and drop the whole command without a
// word; the form now says which field is missing and stays open.
class CommandForm : public FieldEditor {
public:
    using FieldEditor::FieldEditor;

    void accept() override
    {
        // Trimming makes a label of spaces alone count as empty. The refusal returns without
        // calling the base class, so what was typed stays in the form.
        if (values().value("label").toString().trimmed().isEmpty()) {
            showNotice(this, QMessageBox::Warning, QStringLiteral("Command"), QStringLiteral("Label must not be empty."));
            if (auto *label = qobject_cast<QLineEdit *>(editors.value(QStringLiteral("label"))))
                label->setFocus();
            return;
        }
        FieldEditor::accept();
    }
};

} // namespace

QList<Field> CommandEditor::rows()
{
    const QString group = QStringLiteral("Command");
    return {
        f("label", "Label", "string", group, ""),
        f("folder", "Folder", "string", group, ""),
        f("description", "Description", "multiline", group, ""),
        f("type", "Action", "enum", group, "Send String",
          {"Send String", "Run Script", "Launch Application", "Connect Session", "Menu"}),
        f("value", "Command / script / application / action", "multiline", group, ""),
        f("color", "Icon colour", "color", group, defaultColour),
        f("arguments", "Script arguments (quoted argument list)", "string", group, ""),
        f("button", "Also show on the selected button bar", "bool", group, true),
    };
}

// The form is answered later, and the command may have changed meanwhile (another
// computer's edit brought in by the sync) or gone: what the user changed is laid
// onto the command as it is then, and a command deleted meanwhile stays deleted.
void CommandEditor::open(bool edit, QString id, QString barId, QWidget *owner, std::function<void()> saved)
{
    CommandLibrary library{&window.config};
    // An empty bar id means the bar active for the current tab. It is looked up now because the
    // answer comes later, when another tab may be current.
    if (barId.isEmpty()) {
        const SessionPage *page = window.current();
        barId = library.activeBar(page ? page->profile : QJsonObject());
    }
    // The new id is made here, so the acceptance handler can capture it and put the same id on the
    // bar.
    QJsonObject values{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"label", "New command"},
                       {"type", "Send String"},
                       {"button", true},
                       {"color", defaultColour}};
    if (edit) {
        if (id.isEmpty() && window.commandTree->currentItem())
            id = window.commandTree->currentItem()->data(0, Qt::UserRole).toString();
        values = library.command(id);
        // An empty object means there is no command to edit, so no form opens.
        if (values.isEmpty())
            return;
        // The checkbox shows membership of this bar, worked out from the bar's list and not read
        // from the command.
        values.insert("button", library.buttons(barId).contains(jsonText(values.value("id"))));
    }

    QWidget *parent = owner ? owner : &window;
    auto *form = new CommandForm(edit ? QStringLiteral("Edit command") : QStringLiteral("New command"), rows(),
                                 values, parent, false);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    // The handler holds the controller and the window, not this editor, which may be gone by then.
    // With `parent` as context, Qt drops the connection when that widget is destroyed.
    QObject::connect(form, &QDialog::accepted, parent,
                     [&window = window, &controller = controller, form, parent, edit, barId,
                      commandId = jsonText(values.value("id")), saved = std::move(saved)] {
                         CommandLibrary now{&window.config};
                         QJsonObject command = form->values();
                         QJsonObject changes = form->changes();
                         if (edit) {
                             command = now.command(commandId);
                             if (command.isEmpty()) {
                                 showNotice(parent, QMessageBox::Warning, QStringLiteral("Command"),
                                            QStringLiteral("This command was deleted while it was being edited, "
                                                           "so the changes were not saved."));
                                 return;
                             }
                             if (changes.isEmpty())
                                 return;
                             // If the user changed only the label while a sync changed the colour,
                             // the stored command ends up with the new label and the new colour.
                             const QJsonObject edits = form->changesOnto(command);
                             for (auto it = edits.begin(); it != edits.end(); ++it)
                                 command.insert(it.key(), it.value());
                         }
                         if (jsonText(command.value("label")).trimmed().isEmpty())
                             return;
                         QString error;
                         if (!now.put(command, error)) {
                             showNotice(parent, QMessageBox::Warning, QStringLiteral("Command"), error);
                             return;
                         }
                         // The bar as it stands now; an edit that left the box alone leaves it alone.
                         if (!edit || changes.contains(QLatin1String("button"))) {
                             QStringList buttons = now.buttons(barId);
                             if (command.value("button").toBool(false)) {
                                 // "none" stands for no bar: nothing is appended and no list is
                                 // stored under it.
                                 if (barId != QLatin1String("none") && !buttons.contains(commandId))
                                     buttons.append(commandId);
                             } else {
                                 buttons.removeAll(commandId);
                             }
                             if (barId != QLatin1String("none"))
                                 (void)now.setButtons(barId, buttons, error);
                         }
                         window.save(false);
                         // The tree is rebuilt from the settings in memory, so the refresh has to
                         // follow the store.
                         controller.refreshCommands();
                         controller.rebuildButtonBar();
                         if (saved)
                             saved();
                     });
    form->open();
}
