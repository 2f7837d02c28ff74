/*
 * Lets the user create sessions, edit one or several, change the defaults and save an open tab as
 * a session. Each command collects values in a form, wizard or prompt, and a cancelled dialog
 * returns before the configuration is touched. Accepted values go into config, through putSession
 * or, for the defaults, straight into config.root; then save and refreshTree run in that order.
 */
#include "app/commands.h"
#include "app/fields.h"
#include "session/session.h"
#include "sessions/bbs_preset.h"
#include "sessions/field_editor.h"
#include "sessions/session_wizard.h"
#include "sessions/validation.h"
#include "window/window.h"

#include <QInputDialog>
#include <QJsonArray>
#include <QMessageBox>
#include <QTreeWidget>

namespace {

QList<Field> editSessionRows(const Config &config)
{
    return fieldsWithBars(sessionFields(), config, false);
}

// Compares ids as JSON values, type included, so the text "5" does not match the number 5. Callers
// use it to tell a tab whose session is in the saved list from one that has no record there.
bool editHasSession(const Config &config, const QJsonValue &id)
{
    for (const QJsonValue &value : config.sessions()) {
        if (value.toObject().value("id") == id)
            return true;
    }
    return false;
}

} // namespace

void MainWindow::newSession(bool bbs)
{
    QJsonObject record = config.effective(QJsonObject());
    record.insert("id", newId());
    record.insert("name", bbs ? QStringLiteral("New BBS session") : QStringLiteral("New session"));
    if (bbs) {
        record.insert("protocol", QStringLiteral("Telnet"));
        record.insert("port", 23);
    }
    if (QTreeWidgetItem *item = sessionTree->currentItem()) {
        const QString key = item->data(0, Qt::UserRole).toString();
        // A folder row's key is "folder:" plus its name, so mid(7) turns "folder:Work" into
        // "Work". Any other key is taken as a session id, and the new session joins that session's
        // folder.
        const QString folder = key.startsWith(QLatin1String("folder:"))
                                   ? key.mid(7)
                                   : config.session(key).value("folder").toString();
        record.insert("folder", folder);
    }
    if (config.globals().value("useWizard").toBool(true)) {
        record = sessionWizard(record, this, bbs);
        if (record.isEmpty())
            return;
    } else {
        if (bbs)
            record = bbsWithPreset(record);
        const QString title = bbs ? QStringLiteral("New BBS session") : QStringLiteral("New session");
        FieldEditor form(title, editSessionRows(config), record, this, true);
        if (form.exec() != QDialog::Accepted)
            return;
        record = form.values();
    }

    QString error;
    // putSession runs only for a record that passed validation. An empty error therefore points to
    // putSession's refusal, and the message comes from config.error.
    if (!validateSession(record, error) || !config.putSession(record)) {
        QMessageBox::warning(this, QStringLiteral("New session"), error.isEmpty() ? config.error : error);
        return;
    }
    save(false);
    refreshTree();
}

void MainWindow::editSession(bool currentTab)
{
    if (currentTab) {
        SessionPage *page = current();
        if (!page)
            return;
        FieldEditor form(QStringLiteral("Session properties — ") + page->profile.value("name").toString(),
                         editSessionRows(config), page->profile, this, true);
        if (form.exec() != QDialog::Accepted)
            return;
        const QJsonObject values = form.values();
        QString error;
        if (!validateSession(values, error)) {
            QMessageBox::warning(this, QStringLiteral("Session properties"), error);
            return;
        }
        // The open tab takes the new values first, whether or not its session is saved. What is
        // stored below is the tab's profile after apply, not the form's own values.
        page->apply(values);
        if (!editHasSession(config, page->profile.value("id")))
            return;
        if (!config.putSession(page->profile)) {
            QMessageBox::warning(this, QStringLiteral("Save session"), config.error);
            return;
        }
        save(false);
        refreshTree();
        return;
    }

    QStringList ids;
    for (QTreeWidgetItem *item : sessionTree->selectedItems()) {
        const QString key = item->data(0, Qt::UserRole).toString();
        if (!key.startsWith(QLatin1String("folder:")))
            ids << key;
    }
    if (ids.isEmpty())
        return;
    const bool single = ids.size() == 1;
    const QString title = single ? QStringLiteral("Session properties")
                                 : QStringLiteral("Edit %1 sessions — only changed fields apply").arg(ids.size());
    // The first selected session fills the form, even when several are being edited.
    FieldEditor form(title, editSessionRows(config), config.effective(config.session(ids.first())), this, single);
    if (form.exec() != QDialog::Accepted)
        return;
    const QJsonObject changes = form.changes();

    // All or nothing: one refused session undoes the edits of those before it.
    const QJsonObject before = config.root;
    for (const QString &id : std::as_const(ids)) {
        // Changes are merged into the stored record, while validation sees its effective form, so
        // values that effective() fills in are not written into each session. With ports 22 and
        // 2222 and only the folder changed, both sessions keep their ports.
        QJsonObject stored = config.session(id);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            stored.insert(it.key(), it.value());
        QString error;
        if (!validateSession(config.effective(stored), error) || !config.putSession(stored)) {
            config.root = before;
            QMessageBox::warning(this, QStringLiteral("Session properties"), error.isEmpty() ? config.error : error);
            return;
        }
    }
    save(false);
    refreshTree();
}

void MainWindow::defaultSettings()
{
    FieldEditor form(QStringLiteral("Default session"), editSessionRows(config),
                     config.effective(config.root.value("defaults").toObject()), this, false);
    if (form.exec() != QDialog::Accepted)
        return;
    const QJsonObject changes = form.changes();
    config.root.insert("defaults", form.values());
    // Without changes there is no question, and No is the default button, so existing sessions are
    // rewritten only on an explicit Yes.
    if (!changes.isEmpty()
        && QMessageBox::question(this, QStringLiteral("Default session"),
                                 QStringLiteral("Also apply only these changed fields to all existing saved sessions?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes) {
        // This is a copy of the saved array; the merged records count only once it is put back
        // into config.root.
        QJsonArray list = config.sessions();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject record = list.at(i).toObject();
            for (auto it = changes.begin(); it != changes.end(); ++it)
                record.insert(it.key(), it.value());
            list.replace(i, record);
        }
        config.root.insert("sessions", list);
    }
    save(false);
    refreshTree();
}

void MainWindow::saveAdHoc()
{
    SessionPage *page = current();
    if (!page)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Save session"), QStringLiteral("Session name"),
                                               QLineEdit::Normal, page->profile.value("name").toString(), &ok)
                             .trimmed();
    if (!ok || name.isEmpty())
        return;
    QJsonObject record = page->profile;
    record.insert("name", name);
    // A tab whose session is in the saved list keeps its id under the new name; otherwise the
    // record gets a fresh id.
    if (!editHasSession(config, record.value("id")))
        record.insert("id", newId());
    if (!config.putSession(record)) {
        QMessageBox::warning(this, QStringLiteral("Save session"), config.error);
        return;
    }
    // Done only after putSession accepts the record, so the tab carries the stored name and id and
    // a later save finds that id.
    page->profile = record;
    save(false);
    refreshTree();
}
