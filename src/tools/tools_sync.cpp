#include "tools/tools_controller.h"

#include "app/sync.h"
#include "tools/sync_watch.h"
#include "window/window.h"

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

void ToolsController::syncNow(bool quiet)
{
    // A timer may fire while a question about the settings is open.
    if (syncHolds > 0)
        return;
    Config &config = window.config;
    const QString folder = syncFolderOf(config.globals());
    if (folder.isEmpty()) {
        if (!quiet)
            QMessageBox::information(&window, QStringLiteral("Sync"),
                                     QStringLiteral("Choose a sync folder first: Options → Global settings → General → "
                                                    "Sync. Use a folder that Nextcloud, Syncthing, Dropbox or a "
                                                    "network share keeps the same on every computer."));
        return;
    }
    sinceLastSync.restart();
    const QByteArray before = compact(config.root);
    SyncResult result = Sync::run(config, folder, QDateTime::currentMSecsSinceEpoch());

    QList<SyncHeld> held;
    for (const SyncHeld &item : std::as_const(result.held)) {
        if (!refused.contains(item.fingerprint))
            held << item;
    }
    if (result.error.isEmpty() && !held.isEmpty()) {
        holdSync(true);
        const bool allowed = syncAllowPrograms(&window, held);
        holdSync(false);
        QStringList fingerprints;
        for (const SyncHeld &item : std::as_const(held))
            fingerprints << item.fingerprint;
        if (allowed) {
            const SyncResult again = Sync::run(config, folder, QDateTime::currentMSecsSinceEpoch(), fingerprints);
            result.changes += again.changes;
            result.error = again.error;
        } else {
            refused << fingerprints;
        }
    }
    stamp = syncFileStamp(folder);

    QStatusBar *status = window.statusBar();
    if (!result.error.isEmpty()) {
        if (!quiet || result.error != lastError) {
            status->showMessage(QStringLiteral("Sync: ") + result.error, 10000);
            if (!quiet)
                QMessageBox::warning(&window, QStringLiteral("Sync"), result.error);
        }
        lastError = result.error;
        return;
    }
    lastError.clear();
    if (compact(config.root) != before)
        window.save(false);
    // What the folder brought that this program does not know is named, never taken.
    result.leftOut.removeDuplicates();
    const QString leftOut = result.leftOut.isEmpty()
        ? QString()
        : QStringLiteral(" Left out, unknown to this program: ") + result.leftOut.join(QStringLiteral(", "));
    if (result.changes > 0) {
        window.refreshTree();
        hooks.refreshCommands();
        hooks.rebuildButtonBar();
        status->showMessage(QStringLiteral("Sync: %1 change(s) from other computers.").arg(result.changes) + leftOut,
                            8000);
    } else if (!quiet) {
        status->showMessage(QStringLiteral("Sync: everything is up to date.") + leftOut, 5000);
    }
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
    if (syncFileStamp(folder) != stamp || sinceLastSync.elapsed() > 30000)
        syncNow(true);
}
