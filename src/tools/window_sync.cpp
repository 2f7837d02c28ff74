/*
 * Syncs the configuration with the chosen folder, on request or from syncPoll. A run may hold
 * items back; those not refused before are put to the user, and a yes leads to a second run that
 * carries their fingerprints. The folder stamp, the last error and the refused fingerprints stay
 * in the window between runs, so polling neither repeats work nor nags.
 */
#include "window/window.h"

#include "app/sync.h"
#include "tools/sync_watch.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMessageBox>
#include <QStatusBar>

namespace {

QByteArray compact(const QJsonObject &root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

void MainWindow::syncNow(bool quiet)
{
    // A timer may fire while the question about held program items is open.
    if (syncAsking)
        return;
    const QString folder = syncFolderOf(config.globals());
    if (folder.isEmpty()) {
        if (!quiet)
            QMessageBox::information(this, QStringLiteral("Sync"),
                                     QStringLiteral("Choose a sync folder first: Options → Global settings → General → "
                                                    "Sync. Use a folder that Nextcloud, Syncthing, Dropbox or a "
                                                    "network share keeps the same on every computer."));
        return;
    }
    // Restarted before the run, so a failing sync is also retried by time only after 30 seconds.
    sinceSync.restart();
    const QByteArray before = compact(config.root);
    SyncResult result = Sync::run(config, folder, QDateTime::currentMSecsSinceEpoch());

    QList<SyncHeld> held;
    for (const SyncHeld &item : std::as_const(result.held)) {
        // An item refused once is not asked about again at each poll.
        if (!syncRefused.contains(item.fingerprint))
            held << item;
    }
    if (result.error.isEmpty() && !held.isEmpty()) {
        syncAsking = true;
        const bool allowed = syncAllowPrograms(this, held);
        syncAsking = false;
        QStringList fingerprints;
        for (const SyncHeld &item : std::as_const(held))
            fingerprints << item.fingerprint;
        if (allowed) {
            // The counts add up: 3 changes, then 2, report 5. The first error was empty, so the
            // second replaces nothing.
            const SyncResult again = Sync::run(config, folder, QDateTime::currentMSecsSinceEpoch(), fingerprints);
            result.changes += again.changes;
            result.error = again.error;
        } else {
            syncRefused << fingerprints;
        }
    }
    // Read after the last run, so what the runs themselves wrote is not taken for news by
    // syncPoll.
    syncStamp = syncFileStamp(folder);

    if (!result.error.isEmpty()) {
        // A quiet run shows the same error once, until another error or a success comes between.
        if (!quiet || result.error != syncError) {
            statusBar()->showMessage(QStringLiteral("Sync: ") + result.error, 10000);
            if (!quiet)
                QMessageBox::warning(this, QStringLiteral("Sync"), result.error);
        }
        syncError = result.error;
        return;
    }
    syncError.clear();
    if (compact(config.root) != before)
        save(false);
    if (result.changes > 0) {
        refreshTree();
        upcall.refreshCommands();
        upcall.rebuildButtonBar();
        statusBar()->showMessage(QStringLiteral("Sync: %1 change(s) from other computers.").arg(result.changes), 8000);
    } else if (!quiet) {
        statusBar()->showMessage(QStringLiteral("Sync: everything is up to date."), 5000);
    }
}

void MainWindow::syncPoll()
{
    const QString folder = syncFolderOf(config.globals());
    if (folder.isEmpty() || syncAsking)
        return;
    if (syncFileStamp(folder) != syncStamp || sinceSync.elapsed() > 30000)
        syncNow(true);
}
