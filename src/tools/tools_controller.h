#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class MainWindow;
struct SyncHeld;
struct SyncResult;
class QAction;
class QMenu;
class TftpServer;
class WaitingQuestions;

// The tools of one main window that keep state: the settings sync with its timers,
// the daily update check and the TFTP server. The window builds and owns it; what
// it needs of the subsystems linked above it arrives as the hooks.
class ToolsController : public QObject {
public:
    struct Hooks {
        std::function<void()> refreshCommands;
        std::function<void()> rebuildButtonBar;
    };

    ToolsController(MainWindow &window, Hooks hooks);
    ~ToolsController() override;

    // Starts the sync poll and the first quiet sync, and the daily update check
    // where the platform allows it.
    void armTimers();

    // The settings sync: `quiet` for the timers, false when the user asked.
    void syncNow(bool quiet);
    // While a question about the settings is open, no sync runs: a merge then would
    // save and share the document in the middle of a change. Holds nest.
    void holdSync(bool held);
    // The poll of the sync file and the first sync after start; read when the timers are armed.
    static int syncPollMs;
    static int firstSyncMs;
    // The longest a sync folder goes unmerged while its file stays as it was.
    static int syncEveryMs;
    QString syncStamp() const { return stamp; }
    QString syncError() const { return lastError; }
    const QElapsedTimer &sinceSync() const { return sinceLastSync; }

    // The Help menu's check, or the daily one.
    void checkForUpdates(bool interactive);

    // The Transfer menu: the current tab's transfers, SFTP and the TFTP server.
    void setupTransferMenu(QMenu *menu, QAction *connectSftp);

    // None before its first start.
    TftpServer *tftpServer() const;
    // Makes the server on first use and starts it for the hosts of the tabs connected now.
    [[nodiscard]] bool startTftp(QString &error);
    void stopTftp();
    void toggleTftp();

private:
    void syncPoll();
    void syncWith(const QString &folder, bool quiet, const QStringList &trusted, bool followUp);
    // `aside`: the merge ran away from the window, which then rebuilds its views in turns of their own.
    void syncDone(const QString &folder, bool quiet, bool followUp, const QJsonObject &before,
                  const SyncResult &result, bool aside);
    void syncShown(const QString &folder, bool quiet, bool followUp, SyncResult result, const QList<SyncHeld> &held,
                   bool treeRefreshed = false);
    void askAboutHeld(const QString &folder, bool quiet, bool followUp, const QList<SyncHeld> &held);
    // A merge away from the window has ended: what waited for it runs now.
    void mergeAsideEnded();
    WaitingQuestions &waitingQuestions();

    MainWindow &window;
    Hooks hooks;
    QString stamp;  // the sync file as the last sync saw it
    QString lastError;
    QElapsedTimer sinceLastSync;
    int syncHolds = 0;  // questions open that syncs wait for
    bool mergingAside = false;        // a large merge runs away from the window
    bool syncAskedMeanwhile = false;  // the user chose Sync Now during it
    std::function<void()> afterMergeAside;  // a Yes given during it
    QPointer<WaitingQuestions> questions;  // a child of the status bar, made on first use
    QPointer<TftpServer> tftp;  // a child of the window
};
