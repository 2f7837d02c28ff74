#include "app/commands.h"
#include "app/fields.h"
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
#include <QTreeWidget>

namespace {

QList<Field> editSessionRows(const Config &config)
{
    return fieldsWithBars(sessionFields(), config, false);
}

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
    QJsonObject record = config.effective(QJsonObject());
    record.insert("id", newId());
    record.insert("name", bbs ? QStringLiteral("New BBS session") : QStringLiteral("New session"));
    if (bbs) {
        record.insert("protocol", QStringLiteral("Telnet"));
        record.insert("port", 23);
    }
    if (QTreeWidgetItem *item = window.sessionTree->currentItem()) {
        const QString key = item->data(0, Qt::UserRole).toString();
        const QString folder = key.startsWith(QLatin1String("folder:"))
                                   ? key.mid(7)
                                   : config.session(key).value("folder").toString();
        record.insert("folder", folder);
    }
    if (config.globals().value("useWizard").toBool(true)) {
        record = sessionWizard(record, &window, bbs);
        if (record.isEmpty())
            return;
    } else {
        if (bbs)
            record = bbsWithPreset(record);
        const QString title = bbs ? QStringLiteral("New BBS session") : QStringLiteral("New session");
        FieldEditor form(title, editSessionRows(config), record, &window, true);
        if (form.exec() != QDialog::Accepted)
            return;
        record = form.values();
    }

    QString error;
    if (!validateSession(record, error) || !config.putSession(record)) {
        QMessageBox::warning(&window, QStringLiteral("New session"), error.isEmpty() ? config.error : error);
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
        FieldEditor form(QStringLiteral("Session properties — ") + page->profile.value("name").toString(),
                         editSessionRows(config), page->profile, &window, true);
        if (form.exec() != QDialog::Accepted)
            return;
        const QJsonObject values = form.values();
        QString error;
        if (!validateSession(values, error)) {
            QMessageBox::warning(&window, QStringLiteral("Session properties"), error);
            return;
        }
        page->apply(values);
        if (!editHasSession(config, page->profile.value("id")))
            return;
        if (!config.putSession(page->profile)) {
            QMessageBox::warning(&window, QStringLiteral("Save session"), config.error);
            return;
        }
        saveAndRefresh();
        return;
    }

    QStringList ids;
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
    FieldEditor form(title, editSessionRows(config), config.effective(config.session(ids.first())), &window, single);
    if (form.exec() != QDialog::Accepted)
        return;
    const QJsonObject changes = form.changes();

    // All or nothing: one refused session undoes the edits of those before it.
    QList<QJsonObject> records;
    for (const QString &id : std::as_const(ids)) {
        QJsonObject stored = config.session(id);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            stored.insert(it.key(), it.value());
        records << stored;
    }
    const auto valid = [&config](const QJsonObject &record, QString &error) {
        return validateSession(config.effective(record), error);
    };
    if (!config.putSessions(records, valid)) {
        QMessageBox::warning(&window, QStringLiteral("Session properties"), config.error);
        return;
    }
    saveAndRefresh();
}

void SessionManager::defaultSettings()
{
    Config &config = window.config;
    FieldEditor form(QStringLiteral("Default session"), editSessionRows(config),
                     config.effective(config.root.value("defaults").toObject()), &window, false);
    if (form.exec() != QDialog::Accepted)
        return;
    const QJsonObject changes = form.changes();
    // Only what the user changed: the form shows every field, and writing the ones
    // it merely showed (an empty bar choice where none was stored) would make other
    // computers take these defaults for an edit.
    QJsonObject defaults = config.root.value("defaults").toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        defaults.insert(it.key(), it.value());
    config.setDefaults(defaults);
    if (!changes.isEmpty()
        && QMessageBox::question(&window, QStringLiteral("Default session"),
                                 QStringLiteral("Also apply only these changed fields to all existing saved sessions?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes) {
        QJsonArray list = config.sessions();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject record = list.at(i).toObject();
            for (auto it = changes.begin(); it != changes.end(); ++it)
                record.insert(it.key(), it.value());
            list.replace(i, record);
        }
        config.setSessions(list);
    }
    saveAndRefresh();
}

void SessionManager::saveAdHoc()
{
    Config &config = window.config;
    SessionPage *page = window.current();
    if (!page)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(&window, QStringLiteral("Save session"), QStringLiteral("Session name"),
                                               QLineEdit::Normal, page->profile.value("name").toString(), &ok)
                             .trimmed();
    if (!ok || name.isEmpty())
        return;
    QJsonObject record = page->profile;
    record.insert("name", name);
    if (!editHasSession(config, record.value("id")))
        record.insert("id", newId());
    if (!config.putSession(record)) {
        QMessageBox::warning(&window, QStringLiteral("Save session"), config.error);
        return;
    }
    page->setSessionId(record.value("id").toString());
    page->setSessionName(name);
    saveAndRefresh();
}
