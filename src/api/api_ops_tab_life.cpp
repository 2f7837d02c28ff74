/*
 * Serves the requests that change what a tab is doing: connecting, closing, copying, locking,
 * logging, running scripts, queueing ZMODEM files and storing its profile. The handlers receive a
 * page that the caller has already found, and use the window where a request reaches past that
 * page, as in opening a copy or saving settings. The longest path is saveProfile, which takes the
 * edits noted on the page, checks them, merges them into the stored session and then has the
 * window save the config.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "app/config.h"
#include "app/field_values.h"
#include "app/fields.h"
#include "app/list_edits.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>

namespace {

// Shared by "clone" and "sftp". An empty protocol keeps the one in the profile, and failed is the
// error text used when no tab could be opened.
QJsonObject openCopy(MainWindow &window, const SessionPage &page, const QString &protocol, const QString &failed)
{
    // A copy by value, so a changed protocol does not reach the page's own profile. The id is
    // carried over with the other members.
    QJsonObject copy = page.profile;
    if (!protocol.isEmpty())
        copy.insert("protocol", protocol);
    SessionPage *made = window.open(copy, true, nullptr);
    return made ? QJsonObject{{"id", made->tabId}} : apiError(failed);
}

QJsonObject activate(MainWindow &window, SessionPage &page, const QJsonObject &)
{
    // The group is made the active one before its tab is brought forward. When the page belongs to
    // no group, only the focus call below runs.
    if (QTabWidget *group = window.groupFor(&page)) {
        window.activeGroup = group;
        group->setCurrentWidget(&page);
    }
    page.terminal->setFocus(Qt::OtherFocusReason);
    return QJsonObject{{"active", true}};
}

// A session saved for the first time keeps only what differs from the defaults,
// so it goes on following them; its name, protocol and id always stay.
QJsonObject ownRecord(const Config &config, const QJsonObject &profile)
{
    // The effective form of an empty record is the defaults alone, which is the base for the
    // comparison below.
    const QJsonObject defaults = config.effective(QJsonObject());
    QJsonObject record;
    for (auto it = profile.begin(); it != profile.end(); ++it) {
        const bool named = it.key() == QLatin1String("id") || it.key() == QLatin1String("name")
            || it.key() == QLatin1String("protocol");
        // If the defaults hold breakMs 250, a profile with 250 drops the key and one with 400
        // keeps it. A key the defaults lack reads as undefined, which differs from a stored value,
        // so it is kept as well.
        if (named || defaults.value(it.key()) != it.value())
            record.insert(it.key(), it.value());
    }
    return record;
}

// Stores what scripts changed on the tab onto the saved session as it is now, so
// what another computer or a form changed meanwhile stays; nothing changed, nothing
// is written.
QJsonObject saveProfile(MainWindow &window, SessionPage &page, const QJsonObject &)
{
    Config &config = window.config;
    // A record opened without an id carries the defaults' id; saved as it is, a
    // second such tab would replace the first saved session.
    const QString id = page.profile.value("id").toString();
    // The id is settled first because the lookup below goes by it. That lookup reads the profile
    // again and not the local id, which still holds the old value after setSessionId.
    if (id.isEmpty() || page.profile.value("id") == config.root.value("defaults").toObject().value("id"))
        page.setSessionId(newId());
    // An empty result means nothing is stored under this id, so the record is built from the tab.
    // Otherwise the stored record is the base and receives the tab's edits alone.
    QJsonObject record = config.session(page.profile.value("id").toString());
    QStringList refused;
    if (record.isEmpty()) {
        record = ownRecord(config, page.profile);
        refused = disallowedValues(QStringLiteral("session"), record);
    } else {
        QStringList removed;
        QJsonObject before;
        // Changed keys come back as the result and dropped keys in removed. before is filled for
        // editsOnto, which compares it with changed to find the list items that were touched.
        const QJsonObject changed = apiTabEdits(page, removed, &before);
        if (changed.isEmpty() && removed.isEmpty())
            return QJsonObject{{"saved", true}};
        // A list the script changed is written as the items it changed.
        const QJsonObject edits = editsOnto(sessionFields(), before, changed, config.effective(record));
        // Just the edits are checked on this path, so a value already in the stored record does
        // not block an unrelated change.
        refused = disallowedValues(QStringLiteral("session"), edits);
        for (auto it = edits.begin(); it != edits.end(); ++it)
            record.insert(it.key(), it.value());
        // Once removed from the record, a key follows the defaults again. std::as_const keeps the
        // loop from detaching the shared list, which would copy it.
        for (const QString &key : std::as_const(removed))
            record.remove(key);
    }
    // Only what the settings allow is stored; the tab keeps its values.
    if (!refused.isEmpty())
        return apiError(refused.join(QLatin1Char('\n')));
    if (!config.putSession(record))
        return apiError(config.error);
    // The edits are forgotten once the config has accepted them, so a refused record leaves them
    // noted for another try. If the save below fails, the config still holds the record and
    // "settings.save" can write it later.
    apiForgetTabEdits(page);
    QString error;
    const bool saved = window.saveNow(error);
    // Refreshed before the result is looked at, because the config has changed even when writing
    // it failed.
    window.refreshTree();
    if (!saved)
        return apiError(error);
    return QJsonObject{{"saved", true}};
}

QJsonObject lock(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    const QString password = apiText(request, QStringLiteral("password"));
    if (password.isEmpty())
        return apiError(QStringLiteral("Unlock password must not be empty"));
    page.lock(password);
    return QJsonObject{{"locked", true}};
}

QJsonObject unlock(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    // A wrong password is not an error reply; the client sees it as "unlocked": false.
    return QJsonObject{{"unlocked", page.unlock(apiText(request, QStringLiteral("password")))}};
}

QJsonObject runScript(MainWindow &window, SessionPage &page, const QJsonObject &request)
{
    // One script at a time per page, since the page has a single scriptProcess to track it. This
    // is tested before the path, so a busy tab gives the same answer whatever file is named.
    if (page.scriptProcess)
        return apiError(QStringLiteral("A script is already running in this session."));
    const QString path = apiText(request, QStringLiteral("path"));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return apiError(QStringLiteral("Script file not found"));
    window.runScript(&page, path, apiTexts(request, QStringLiteral("arguments")));
    // Whether the start worked is read from the page afterwards: a null scriptProcess gives
    // "running": false.
    return QJsonObject{{"running", page.scriptProcess != nullptr}};
}

QJsonObject queueUploads(MainWindow &, SessionPage &page, const QJsonObject &request)
{
    QStringList kept;
    // Empty paths, folders and missing files are dropped without a message. Three paths of which
    // one is a folder give "queued": 2, and an error comes back when none is left, so a client
    // should compare the count with what it sent.
    for (const QString &path : apiTexts(request, QStringLiteral("files"))) {
        if (!path.isEmpty() && QFileInfo(path).isFile())
            kept << path;
    }
    if (kept.isEmpty())
        return apiError(QStringLiteral("No readable files to upload"));
    page.setZmodemUploads(kept);
    return QJsonObject{{"queued", int(kept.size())}};
}

} // namespace

void apiAddTabLifeOps(ApiTabOps &ops)
{
    ops.insert(QStringLiteral("disconnect"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.disconnectSession();
        return QJsonObject{{"disconnected", true}};
    });
    // The reply says that connecting has begun, not that it worked; a client follows "connected"
    // in "info".
    ops.insert(QStringLiteral("reconnect"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.connectSession();
        return QJsonObject{{"connecting", true}};
    });
    ops.insert(QStringLiteral("activate"), activate);
    ops.insert(QStringLiteral("close"), [](MainWindow &window, SessionPage &page, const QJsonObject &) {
        window.closeSession(&page, true);
        return QJsonObject{{"closed", true}};
    });
    ops.insert(QStringLiteral("clone"), [](MainWindow &window, SessionPage &page, const QJsonObject &) {
        return openCopy(window, page, QString(), QStringLiteral("Clone failed"));
    });
    ops.insert(QStringLiteral("sftp"), [](MainWindow &window, SessionPage &page, const QJsonObject &) {
        return openCopy(window, page, QStringLiteral("SFTP"), QStringLiteral("SFTP failed"));
    });
    ops.insert(QStringLiteral("profile.save"), saveProfile);
    ops.insert(QStringLiteral("lock"), lock);
    ops.insert(QStringLiteral("unlock"), unlock);
    // The outcome is read from the log file and not from startLog's result, so "logging": false
    // tells the client that no log is open.
    ops.insert(QStringLiteral("log.start"), [](MainWindow &, SessionPage &page, const QJsonObject &request) {
        (void)page.startLog(apiText(request, QStringLiteral("path")));
        return QJsonObject{{"logging", page.logFile.isOpen()}};
    });
    ops.insert(QStringLiteral("log.stop"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.stopLog();
        return QJsonObject{{"logging", false}};
    });
    ops.insert(QStringLiteral("script.run"), runScript);
    ops.insert(QStringLiteral("script.cancel"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.stopScript();
        return QJsonObject{{"running", false}};
    });
    ops.insert(QStringLiteral("zmodem.upload"), queueUploads);
    ops.insert(QStringLiteral("zmodem.cancel"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        page.cancelZmodem();
        return QJsonObject{{"cancelled", true}};
    });
    // The two values are independent: files can wait in the queue while no transfer is active.
    ops.insert(QStringLiteral("zmodem.status"), [](MainWindow &, SessionPage &page, const QJsonObject &) {
        return QJsonObject{{"active", apiTransferActive(page)},
                           {"queued", int(page.queuedZmodemUploads().size())}};
    });
}
