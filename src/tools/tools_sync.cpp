#include "tools/tools_controller.h"

#include "app/config.h"
#include "sync/sync.h"
#include "dialogs/owned_dialogs.h"
#include "tools/sync_aside.h"
#include "tools/sync_watch.h"
#include "window/trust_question.h"
#include "window/window.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

namespace {

// What a run says in the status bar beyond its count of changes, each once.
QString syncNotes(SyncResult &result)
{
    QString notes;
    result.renamed.removeDuplicates();
    for (const QString &renamed : std::as_const(result.renamed))
        notes += QLatin1Char(' ') + renamed + QLatin1Char('.');
    // What the folder brought that this program does not know is named, never taken.
    result.leftOut.removeDuplicates();
    if (!result.leftOut.isEmpty())
        notes += QStringLiteral(" Left out, unknown to this program: ") + result.leftOut.join(QStringLiteral(", "));
    // A damaged stamp says nothing of which side is newer: that record keeps this computer's version.
    result.damaged.removeDuplicates();
    if (!result.damaged.isEmpty())
        notes += QStringLiteral(" Left alone, damaged in the sync file: ") + result.damaged.join(QStringLiteral(", "));
    result.refused.removeDuplicates();
    if (!result.refused.isEmpty())
        notes += QStringLiteral(" Kept out, not allowed here: ") + result.refused.join(QLatin1Char(' '));
    return notes;
}

// What a No refused: the item and what its question showed. The same item that
// brings something else, or no longer brings what was shown, is asked about again;
// an edit of anything else is not.
QString refusalOf(const SyncHeld &held)
{
    QStringList shown = held.programs;
    shown.sort();
    return held.key + QLatin1Char('\n') + shown.join(QLatin1Char('\n'));
}

QStringList refusals(const Config &config)
{
    QStringList refused;
    for (const QJsonValue &value : config.globals().value("syncRefused").toArray())
        refused << value.toString();
    return refused;
}

} // namespace

void ToolsController::syncNow(bool quiet)
{
    // A timer may fire while a question about the settings is open.
    if (syncHolds > 0)
        return;
    const QString folder = syncFolderOf(window.config.globals());
    if (folder.isEmpty()) {
        if (!quiet)
            showNotice(&window, QMessageBox::Information, QStringLiteral("Sync"),
                       QStringLiteral("Choose a sync folder first: Options → Global settings → General → "
                                      "Sync. Use a folder that Nextcloud, Syncthing, Dropbox or a "
                                      "network share keeps the same on every computer."));
        return;
    }
    syncWith(folder, quiet, {}, false);
}

// One merge, then its question: everything else of the merge is applied and saved at
// once; what waits for trust is asked without blocking, and no sync runs until the
// answer. A Yes merges again with what was shown allowed, onto the settings as they
// are then; what arrived meanwhile beyond it is asked in a follow-up at once.
void ToolsController::syncWith(const QString &folder, bool quiet, const QStringList &trusted, bool followUp)
{
    Config &config = window.config;
    sinceLastSync.restart();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (!syncIsLarge(config, folder)) {
        const QJsonObject before = config.root;
        const SyncResult result = Sync::run(config, folder, nowMs, trusted);
        syncDone(folder, quiet, followUp, before, result, false);
        return;
    }
    // A large merge runs on a copy away from the window; no other sync starts meanwhile.
    holdSync(true);
    const QPointer<ToolsController> self(this);
    runSyncAside(config, folder, nowMs, trusted, this, [self, folder, quiet, trusted, followUp](SyncAside &job) {
        self->holdSync(false);
        Config &settings = self->window.config;
        // Settings changed while it ran (an edit, a session opened): the copy is not put
        // back over them; they are merged again as they are now.
        if (settings.root != job.before) {
            if (syncFolderOf(settings.globals()) == folder)
                self->syncWith(folder, quiet, trusted, followUp);
            return;
        }
        settings.root = job.merged.root;
        self->syncDone(folder, quiet, followUp, job.before, job.result, true);
    });
}

// What a merge says and asks once its settings are in place.
void ToolsController::syncDone(const QString &folder, bool quiet, bool followUp, const QJsonObject &before,
                               const SyncResult &result, bool aside)
{
    Config &config = window.config;
    stamp = syncFileStamp(folder);

    QStatusBar *status = window.statusBar();
    if (!result.error.isEmpty()) {
        // A failing sync keeps saying so until one works: every failing run shows it
        // again where something else took its place. The box is for the menu only.
        status->showMessage(QStringLiteral("Sync: ") + result.error);
        if (!quiet)
            showNotice(&window, QMessageBox::Warning, QStringLiteral("Sync"), result.error);
        lastError = result.error;
        return;
    }
    if (!lastError.isEmpty() && status->currentMessage() == QStringLiteral("Sync: ") + lastError)
        status->clearMessage();
    lastError.clear();

    // Refusals last across starts, and only as long as their item is still held. The
    // timers keep quiet about them; the user's own Sync Now asks again, so a No is never
    // beyond taking back.
    const QStringList refused = refusals(config);
    QStringList stillRefused;
    QList<SyncHeld> held;
    for (const SyncHeld &item : std::as_const(result.held)) {
        const bool wasRefused = refused.contains(refusalOf(item));
        if (wasRefused)
            stillRefused << refusalOf(item);
        if (!wasRefused || !quiet)
            held << item;
    }
    stillRefused.removeDuplicates();
    if (stillRefused != refused)
        config.setGlobal(QStringLiteral("syncRefused"), QJsonArray::fromStringList(stillRefused));
    if (config.root != before)
        window.save(false);
    if (!aside) {
        syncShown(folder, quiet, followUp, result, held);
        return;
    }
    // After a large merge the save took its time: the views are rebuilt on the next turn.
    holdSync(true);
    const QPointer<ToolsController> self(this);
    QTimer::singleShot(0, this, [self, folder, quiet, followUp, result, held] {
        self->holdSync(false);
        self->syncShown(folder, quiet, followUp, result, held);
    });
}

void ToolsController::syncShown(const QString &folder, bool quiet, bool followUp, SyncResult result,
                                const QList<SyncHeld> &held)
{
    QStatusBar *status = window.statusBar();
    const QString notes = syncNotes(result);
    if (result.changes > 0) {
        window.refreshTree();
        hooks.refreshCommands();
        hooks.rebuildButtonBar();
        status->showMessage(QStringLiteral("Sync: %1 change(s) from other computers.").arg(result.changes) + notes,
                            8000);
    } else if (!quiet || !notes.isEmpty()) {
        status->showMessage(notes.isEmpty() ? QStringLiteral("Sync: everything is up to date.")
                                            : QStringLiteral("Sync:") + notes,
                            notes.isEmpty() ? 5000 : 8000);
    }
    if (held.isEmpty())
        return;

    QStringList fingerprints;
    QStringList shown;
    QStringList asked;
    for (const SyncHeld &item : std::as_const(held)) {
        fingerprints << item.fingerprint;
        shown << item.programs;
        asked << refusalOf(item);
    }
    holdSync(true);
    const QPointer<ToolsController> self(this);
    askTrust(&window, QStringLiteral("Sync"), syncQuestion(held, followUp),
             [self, folder, quiet, fingerprints, shown, asked](bool allowed) {
                 if (!self)
                     return;
                 self->holdSync(false);
                 if (!allowed) {
                     Config &settings = self->window.config;
                     QStringList refused = refusals(settings) + asked;
                     refused.removeDuplicates();
                     settings.setGlobal(QStringLiteral("syncRefused"), QJsonArray::fromStringList(refused));
                     self->window.save(false);
                     return;
                 }
                 // The folder may have been changed or switched off meanwhile.
                 if (syncFolderOf(self->window.config.globals()) == folder)
                     self->syncWith(folder, quiet, fingerprints + shown, true);
             });
}

void ToolsController::holdSync(bool held)
{
    syncHolds += held ? 1 : -1;
}

void ToolsController::syncPoll()
{
    const QString folder = syncFolderOf(window.config.globals());
    if (folder.isEmpty() || syncHolds > 0)
        return;
    if (syncFileStamp(folder) != stamp || sinceLastSync.elapsed() > syncEveryMs)
        syncNow(true);
}
