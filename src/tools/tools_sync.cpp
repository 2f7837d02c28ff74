#include "tools/tools_controller.h"

#include "app/config.h"
#include "sync/sync.h"
#include "dialogs/owned_dialogs.h"
#include "dialogs/waiting_questions.h"
#include "sync/sync_adopt.h"
#include "tools/sync_aside.h"
#include "tools/sync_watch.h"
#include "window/trust_question.h"
#include "window/window.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

#include <utility>

namespace {

const QString syncTopic = QStringLiteral("sync");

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
    QStatusBar *status = window.statusBar();
    // A large merge runs away from the window: the user's Sync Now follows it, and says so.
    if (mergingAside) {
        if (!quiet) {
            syncAskedMeanwhile = true;
            status->showMessage(QStringLiteral("Sync: a merge is still running; Sync Now follows when it ends."),
                                8000);
        }
        return;
    }
    // A timer may fire while a question about the settings is open.
    if (syncHolds > 0) {
        if (!quiet)
            status->showMessage(QStringLiteral("Sync: answer the open question first, then choose Sync Now again."),
                                8000);
        return;
    }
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
// once; what waits for trust is asked without blocking, and no sync runs while it is
// open. A Yes merges again with what was shown allowed, onto the settings as they are
// then; what arrived meanwhile beyond it is asked in a follow-up.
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
    mergingAside = true;
    const QPointer<ToolsController> self(this);
    runSyncAside(config, folder, nowMs, trusted, this, [self, folder, quiet, followUp](SyncAside &job) {
        Config &settings = self->window.config;
        // The folder was changed or switched off meanwhile: this merge is not its.
        if (syncFolderOf(settings.globals()) != folder) {
            self->mergeAsideEnded();
            return;
        }
        // What was changed here while it ran (an edit, a script's save) is kept on top of
        // the merge, which is never thrown away: a busy profile would starve it.
        const QJsonObject current = settings.root;
        settings.root = current == job.before ? job.merged.root
                                              : syncAdopt(job.before, current, job.merged.root);
        self->syncDone(folder, quiet, followUp, current, job.result, true);
    });
}

void ToolsController::mergeAsideEnded()
{
    mergingAside = false;
    if (afterMergeAside) {
        std::exchange(afterMergeAside, nullptr)();
        return;
    }
    if (syncAskedMeanwhile) {
        syncAskedMeanwhile = false;
        syncNow(false);
    }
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
        if (aside)
            mergeAsideEnded();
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
    // After a large merge the views are rebuilt in turns of their own, the session tree's
    // rows apart from their placing: thousands of new rows in one turn would hold up the
    // window. A call after 0 ms is a posted event, run in the same pass as this one, before
    // any key or paint; a timer lets them have their turn between.
    const auto rest = [this, folder, quiet, followUp, result, held] {
        QTimer::singleShot(1, this, [this, folder, quiet, followUp, result, held] {
            syncShown(folder, quiet, followUp, result, held, true);
            mergeAsideEnded();
        });
    };
    QTimer::singleShot(1, this, [this, changes = result.changes, rest] {
        if (changes > 0)
            window.refreshTreeInTurns(rest);
        else
            rest();
    });
}

void ToolsController::syncShown(const QString &folder, bool quiet, bool followUp, SyncResult result,
                                const QList<SyncHeld> &held, bool treeRefreshed)
{
    QStatusBar *status = window.statusBar();
    const QString notes = syncNotes(result);
    if (result.changes > 0) {
        if (!treeRefreshed)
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
    WaitingQuestions &questions = waitingQuestions();
    if (held.isEmpty()) {
        questions.withdraw(syncTopic);
        return;
    }
    // Only a question the user's own action brought (Sync Now, or the Yes a follow-up
    // comes from) is asked at once, and never over another question or form: one from
    // the timers waits in the status bar, so nothing the user types answers it.
    const bool bidden = !quiet || followUp;
    if (bidden && !QApplication::activeModalWidget()) {
        questions.withdraw(syncTopic);
        askAboutHeld(folder, quiet, followUp, held);
        return;
    }
    const QPointer<ToolsController> self(this);
    questions.post(syncTopic,
                   QStringLiteral("Sync: %1 item(s) from other computers wait for your answer…").arg(held.size()),
                   [self, folder, quiet, followUp, held] {
                       if (self)
                           self->askAboutHeld(folder, quiet, followUp, held);
                   });
}

void ToolsController::askAboutHeld(const QString &folder, bool quiet, bool followUp, const QList<SyncHeld> &held)
{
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
                 // The folder may have been changed or switched off meanwhile; a large merge
                 // that started before the question opened is let finish first.
                 const QStringList trusted = fingerprints + shown;
                 self->afterMergeAside = [self, folder, quiet, trusted] {
                     if (self && syncFolderOf(self->window.config.globals()) == folder)
                         self->syncWith(folder, quiet, trusted, true);
                 };
                 if (!self->mergingAside)
                     std::exchange(self->afterMergeAside, nullptr)();
             });
}

WaitingQuestions &ToolsController::waitingQuestions()
{
    if (!questions)
        questions = new WaitingQuestions(window.statusBar());
    return *questions;
}

void ToolsController::holdSync(bool held)
{
    syncHolds += held ? 1 : -1;
}

void ToolsController::syncPoll()
{
    const QString folder = syncFolderOf(window.config.globals());
    if (folder.isEmpty() || syncHolds > 0 || mergingAside)
        return;
    if (syncFileStamp(folder) != stamp || sinceLastSync.elapsed() > syncEveryMs)
        syncNow(true);
}
