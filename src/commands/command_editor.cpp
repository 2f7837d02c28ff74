#include "commands/command_editor.h"

#include "app/commands.h"
#include "app/json_text.h"
#include "commands/commands_controller.h"
#include "session/session.h"
#include "sessions/field_editor.h"
#include "window/window.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QUuid>

namespace {

const QString defaultColour = QStringLiteral("#ffbf69");

// A blank label used to close the form and drop the whole command without a
// word; the form now says which field is missing and stays open.
class CommandForm : public FieldEditor {
public:
    using FieldEditor::FieldEditor;

    void accept() override
    {
        if (values().value("label").toString().trimmed().isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("Command"), QStringLiteral("Label must not be empty."));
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

void CommandEditor::open(bool edit, QString id, QString barId)
{
    CommandLibrary library{&window.config};
    if (barId.isEmpty()) {
        const SessionPage *page = window.current();
        barId = library.activeBar(page ? page->profile : QJsonObject());
    }
    QJsonObject values{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"label", "New command"},
                       {"type", "Send String"},
                       {"button", true},
                       {"color", defaultColour}};
    if (edit) {
        if (id.isEmpty() && window.commandTree->currentItem())
            id = window.commandTree->currentItem()->data(0, Qt::UserRole).toString();
        values = library.command(id);
        if (values.isEmpty())
            return;
        values.insert("button", library.buttons(barId).contains(jsonText(values.value("id"))));
    }

    CommandForm form(edit ? QStringLiteral("Edit command") : QStringLiteral("New command"), rows(), values,
                     &window, false);
    if (form.exec() != QDialog::Accepted)
        return;
    const QJsonObject command = form.values();
    if (jsonText(command.value("label")).trimmed().isEmpty())
        return;
    QString error;
    if (!library.put(command, error)) {
        QMessageBox::warning(&window, QStringLiteral("Command"), error);
        return;
    }
    // The form ran a nested event loop: read the bar as it stands now.
    const QString commandId = jsonText(command.value("id"));
    QStringList buttons = library.buttons(barId);
    if (command.value("button").toBool(false)) {
        if (barId != QLatin1String("none") && !buttons.contains(commandId))
            buttons.append(commandId);
    } else {
        buttons.removeAll(commandId);
    }
    if (barId != QLatin1String("none"))
        (void)library.setButtons(barId, buttons, error);
    window.save(false);
    controller.refreshCommands();
    controller.rebuildButtonBar();
}
