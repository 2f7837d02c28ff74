/*
 * Creates, edits and saves sessions and the default settings through forms whose answers arrive in
 * callbacks. An entry method opens its form and returns; the work is done later, when sessions may
 * have changed or gone, so the callbacks look the records up again. Edits to existing records are
 * laid on as changes only, while a new session is stored whole. Changes to the configuration end
 * in saveAndRefresh, and a refused one shows a notice and returns before it.
 */
#include "app/commands.h"
#include "app/fields.h"
#include "app/list_edits.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "sessions/bbs_preset.h"
#include "sessions/field_editor.h"
#include "sessions/session_manager.h"
#include "sessions/session_wizard.h"
#include "sessions/validation.h"
#include "window/window.h"

#include <QInputDialog>
#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>
#include <QTreeWidget>

namespace {

// Shared by the new, edit, tab and defaults forms, so a field added to sessionFields reaches them
// all.
QList<Field> editSessionRows(const Config &config)
{
    return fieldsWithBars(sessionFields(), config, false);
}

// Compares JSON values, so the type must match too: the number 5 is not the text "5".
bool editHasSession(const Config &config, const QJsonValue &id)
{
    for (const QJsonValue &value : config.sessions()) {
        if (value.toObject().value("id") == id)
            return true;
    }
    return false;
}

} // namespace

void SessionManager::newSession(bool bbs)
{
    Config &config = window.config;
    // The effective values of an empty record are the defaults, so the form opens with them filled
    // in. The id is given now and comes back through values(), which keeps keys that have no row.
    QJsonObject record = config.effective(QJsonObject());
    record.insert("id", newId());
    record.insert("name", bbs ? QStringLiteral("New BBS session") : QStringLiteral("New session"));
    if (bbs) {
        record.insert("protocol", QStringLiteral("Telnet"));
        record.insert("port", 23);
    }
    // The new session goes into the selected folder, or beside the selected session. The 7 skips
    // "folder:", so "folder:Lab/x" gives "Lab/x".
    if (QTreeWidgetItem *item = window.sessionTree->currentItem()) {
        const QString key = item->data(0, Qt::UserRole).toString();
        const QString folder = key.startsWith(QLatin1String("folder:"))
                                   ? key.mid(7)
                                   : config.session(key).value("folder").toString();
        record.insert("folder", folder);
    }
    // The wizard is used unless the setting turns it off. It is told about BBS by the flag, so the
    // preset below is applied only for the plain form; both ways end in storeNewSession.
    if (config.globals().value("useWizard").toBool(true)) {
        sessionWizard(record, &window, bbs, [this](const QJsonObject &created) { storeNewSession(created); });
        return;
    }
    if (bbs)
        record = bbsWithPreset(record);
    const QString title = bbs ? QStringLiteral("New BBS session") : QStringLiteral("New session");
    auto *form = new FieldEditor(title, editSessionRows(config), record, &window, true);
    // The whole record is needed, not just the changes, because nothing is stored under this id
    // yet.
    openForm<FieldEditor>(&window, form, [this](FieldEditor &done) { storeNewSession(done.values()); });
}

void SessionManager::storeNewSession(const QJsonObject &record)
{
    Config &config = window.config;
    QString error;
    // A failed validation skips putSession and leaves its reason in error. An empty error
    // therefore means that the configuration refused the record, and its own message is shown.
    if (!validateSession(record, error) || !config.putSession(record)) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("New session"), error.isEmpty() ? config.error : error);
        return;
    }
    saveAndRefresh();
}

void SessionManager::editSession(bool currentTab)
{
    Config &config = window.config;
    if (currentTab) {
        SessionPage *page = window.current();
        if (!page)
            return;
        // The form belongs to the tab, so it goes when the tab does. The saved session is
        // found at OK by the tab's id then (the tab may have been saved meanwhile), and
        // only what the user changed is written onto it, a list as the items changed.
        const QJsonValue id = page->profile.value("id");
        // Empty when the tab had no saved session at this point. editTabAccepted needs this to
        // tell a session removed meanwhile, which deserves a notice, from one that was never
        // saved.
        const QString savedAtOpen = editHasSession(config, id) ? id.toString() : QString();
        auto *form = new FieldEditor(QStringLiteral("Session properties — ") + page->profile.value("name").toString(),
                                     editSessionRows(config), page->profile, page, true);
        openForm<FieldEditor>(page, form, [this, tab = QPointer<SessionPage>(page), savedAtOpen](FieldEditor &done) {
            if (tab)
                editTabAccepted(*tab, savedAtOpen, done);
        });
        return;
    }

    QStringList ids;
    // Folders in the selection are skipped, not expanded into their sessions.
    for (QTreeWidgetItem *item : window.sessionTree->selectedItems()) {
        const QString key = item->data(0, Qt::UserRole).toString();
        if (!key.startsWith(QLatin1String("folder:")))
            ids << key;
    }
    if (ids.isEmpty())
        return;
    const bool single = ids.size() == 1;
    const QString title = single ? QStringLiteral("Session properties")
                                 : QStringLiteral("Edit %1 sessions — only changed fields apply").arg(ids.size());
    // With several sessions the form shows the values of the first, and fields left alone are not
    // written to the others. The last argument adds the name, folder and description rows for a
    // single session only.
    auto *form = new FieldEditor(title, editSessionRows(config), config.effective(config.session(ids.first())),
                                 &window, single);
    openForm<FieldEditor>(&window, form, [this, ids](FieldEditor &done) { editSessionsAccepted(ids, done); });
}

// The edits are merged twice, onto the tab's profile and onto the saved record, since the two may
// differ: a setting changed on the tab alone must not slip into the saved session.
void SessionManager::editTabAccepted(SessionPage &page, const QString &savedAtOpen, const FieldEditor &form)
{
    if (form.changes().isEmpty())
        return;
    Config &config = window.config;
    QJsonObject values = page.profile;
    const QJsonObject edits = form.changesOnto(values);
    for (auto it = edits.begin(); it != edits.end(); ++it)
        values.insert(it.key(), it.value());
    QString error;
    // Validated before apply, so refused edits reach neither the tab nor the saved session.
    if (!validateSession(values, error)) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Session properties"), error);
        return;
    }
    page.apply(values);
    // Read from the tab now, not taken from savedAtOpen, so a tab saved while the form was open
    // updates its new record.
    const QString savedId = page.profile.value("id").toString();
    QJsonObject stored = editHasSession(config, savedId) ? config.session(savedId) : QJsonObject();
    if (stored.isEmpty()) {
        if (!savedAtOpen.isEmpty())
            showNotice(&window, QMessageBox::Information, QStringLiteral("Save session"),
                       QStringLiteral("The saved session \"%1\" was removed meanwhile; the changes apply to this tab "
                                      "only.")
                           .arg(values.value("name").toString()));
        return;
    }
    // Merged against the effective values, because the stored record may leave out what comes from
    // the defaults. Only the edited keys are then written: changing the name of a record without a
    // port still leaves it without one.
    const QJsonObject saved = form.changesOnto(config.effective(stored));
    for (auto it = saved.begin(); it != saved.end(); ++it)
        stored.insert(it.key(), it.value());
    // The tab has the new values by now; a refusal here concerns only the saved record.
    if (!config.putSession(stored)) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Save session"), config.error);
        return;
    }
    saveAndRefresh();
}

// Collects the edited records first and stores them in one call, which is what lets a refusal undo
// them together.
void SessionManager::editSessionsAccepted(const QStringList &ids, const FieldEditor &form)
{
    Config &config = window.config;
    const QJsonObject changes = form.changes();
    // All or nothing: one refused session undoes the edits of those before it. A session
    // removed while the form was open stays removed. Each session takes the user's
    // list edits onto its own list.
    QList<QJsonObject> records;
    QStringList removed;
    for (const QString &id : ids) {
        QJsonObject stored = config.session(id);
        if (stored.isEmpty()) {
            removed << id;
            continue;
        }
        const QJsonObject edits = form.changesOnto(config.effective(stored));
        for (auto it = edits.begin(); it != edits.end(); ++it)
            stored.insert(it.key(), it.value());
        records << stored;
    }
    // Judges the record with the defaults filled in, since a stored one may lack fields that the
    // check looks at.
    const auto valid = [&config](const QJsonObject &record, QString &error) {
        return validateSession(config.effective(record), error);
    };
    // The conditions come first, so an OK without changes stores nothing, yet still reaches the
    // notice about removed sessions below.
    if (!records.isEmpty() && !changes.isEmpty() && !config.putSessions(records, valid)) {
        showNotice(&window, QMessageBox::Warning, QStringLiteral("Session properties"), config.error);
        return;
    }
    if (!removed.isEmpty())
        showNotice(&window, QMessageBox::Information, QStringLiteral("Session properties"),
                   removed.size() == 1 && ids.size() == 1
                       ? QStringLiteral("The session was removed meanwhile; nothing was changed.")
                       : QStringLiteral("%1 of the sessions were removed meanwhile and stay removed.")
                             .arg(removed.size()));
    if (!records.isEmpty() && !changes.isEmpty())
        saveAndRefresh();
}

void SessionManager::defaultSettings()
{
    Config &config = window.config;
    // Effective values fill the fields that the stored defaults leave out, so the form shows what
    // is really in force.
    auto *form = new FieldEditor(QStringLiteral("Default session"), editSessionRows(config),
                                 config.effective(config.root.value("defaults").toObject()), &window, false);
    openForm<FieldEditor>(&window, form, [this](FieldEditor &done) { defaultsAccepted(done); });
}

void SessionManager::defaultsAccepted(const FieldEditor &form)
{
    if (form.changes().isEmpty())
        return;
    Config &config = window.config;
    // Only what the user changed, onto the defaults as they are now: the form shows every
    // field, and writing the ones it merely showed (an empty bar choice where none was
    // stored) would make other computers take these defaults for an edit.
    QJsonObject defaults = config.root.value("defaults").toObject();
    const QJsonObject edits = form.changesOnto(config.effective(defaults));
    for (auto it = edits.begin(); it != edits.end(); ++it)
        defaults.insert(it.key(), it.value());
    // Saved before the question is asked, so answering No still keeps the new defaults.
    config.setDefaults(defaults);
    saveAndRefresh();
    // The question outlives the form: it keeps what the user changed, and from what.
    QMessageBox *question = askQuestion(
        &window, QStringLiteral("Default session"),
        QStringLiteral("Also apply only these changed fields to all existing saved sessions?"),
        QMessageBox::Yes | QMessageBox::No,
        [this, rows = form.fields, shown = form.shownValues(), changes = form.changes()](
            QMessageBox::StandardButton answer) {
            if (answer != QMessageBox::Yes)
                return;
            Config &config = window.config;
            QJsonArray list = config.sessions();  // the sessions as they are at the answer
            for (qsizetype i = 0; i < list.size(); ++i) {
                QJsonObject record = list.at(i).toObject();
                // The base is what the form showed for the defaults, and each session's effective
                // values are the side edited, so its other settings stay as they are.
                const QJsonObject edits = editsOnto(rows, shown, changes, config.effective(record));
                for (auto it = edits.begin(); it != edits.end(); ++it)
                    record.insert(it.key(), it.value());
                // record is a copy, so it has to be put back into the array; the whole array is
                // then stored once, after the loop.
                list.replace(i, record);
            }
            config.setSessions(list);
            saveAndRefresh();
        });
    // Pressing Enter without reading must not rewrite every saved session.
    question->setDefaultButton(QMessageBox::No);
}

void SessionManager::saveAdHoc()
{
    SessionPage *page = window.current();
    if (!page)
        return;
    askText(page, QStringLiteral("Save session"), QStringLiteral("Session name"), QLineEdit::Normal,
            page->profile.value("name").toString(), [this, tab = QPointer<SessionPage>(page)](const QString &typed) {
                const QString name = typed.trimmed();
                // The tab may have closed while the question was open, and a name of spaces alone
                // is empty after trimming; either way nothing is saved.
                if (!tab || name.isEmpty())
                    return;
                // The tab's record as it is now, and the saved sessions as they are now.
                Config &config = window.config;
                QJsonObject record = tab->profile;
                record.insert("name", name);
                // A tab whose session is still saved keeps its id, so the save replaces that
                // record under the typed name. Otherwise a new id makes it a separate session.
                if (!editHasSession(config, record.value("id")))
                    record.insert("id", newId());
                if (!config.putSession(record)) {
                    showNotice(&window, QMessageBox::Warning, QStringLiteral("Save session"), config.error);
                    return;
                }
                // Only once the record is stored does the tab take its id and name; a refused save
                // leaves the tab as it was.
                tab->setSessionId(record.value("id").toString());
                tab->setSessionName(name);
                saveAndRefresh();
            });
}
