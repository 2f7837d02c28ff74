/*
 * Shows a short form for a connection that need not be saved, then opens what was entered.
 * quickConnect fills the form from the effective values of an empty record; quickConnectAccepted
 * names the record, validates it, saves it if ticked and connects.
 */
#include "window/window.h"

#include "app/fields.h"
#include "dialogs/owned_dialogs.h"
#include "sessions/field_editor.h"
#include "sessions/validation.h"

#include <QMessageBox>
#include <QUuid>

namespace {

const QString quickTitle = QStringLiteral("Quick Connect");

// The session rows that matter for the usual protocols, in session-table order,
// all on one page, plus the form's own "Save session" tick.
QList<Field> quickRows()
{
    // This list only selects rows; their order comes from sessionFields, so moving a key here
    // changes nothing.
    static const QStringList keys{"protocol", "host", "port", "username", "keyFile", "proxyJump", "shell",
                                  "workingDirectory", "device", "baud", "dataBits", "parity", "stopBits",
                                  "flow", "rdpDomain"};
    QList<Field> rows;
    for (Field row : sessionFields()) {
        if (!keys.contains(row.key))
            continue;
        row.group = quickTitle;
        rows << row;
    }
    rows << f(QStringLiteral("saveQuick"), QStringLiteral("Save session"), QStringLiteral("bool"), quickTitle,
              false);
    return rows;
}

} // namespace

void MainWindow::quickConnect()
{
    QJsonObject start = config.effective(QJsonObject());
    start.insert("name", QStringLiteral("Quick connection"));
    openForm<FieldEditor>(this, new FieldEditor(quickTitle, quickRows(), start, this, false),
                          [this](FieldEditor &form) { quickConnectAccepted(form.values()); });
}

void MainWindow::quickConnectAccepted(QJsonObject record)
{
    const QString host = record.value("host").toString();
    // The form has no name row, yet validateSession demands a name. The host serves, or the
    // protocol where the host is empty, as it may be for Serial.
    record.insert("name", host.isEmpty() ? record.value("protocol") : QJsonValue(host));
    // The effective record carries the default session's id; a quick connection needs its own.
    record.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));

    QString error;
    // open validates as well, but only after the record would have been saved.
    if (!validateSession(record, error)) {
        showNotice(this, QMessageBox::Warning, quickTitle, error);
        return;
    }
    if (record.value("saveQuick").toBool(false)) {
        // A record that cannot be stored is not opened either; the user sees the reason instead.
        if (!config.putSession(record)) {
            showNotice(this, QMessageBox::Warning, quickTitle, config.error);
            return;
        }
        save(false);
        refreshTree();
    }
    open(record, true, nullptr);
}
