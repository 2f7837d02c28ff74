#pragma once

#include "app/config.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QList>
#include <QLocalServer>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <functional>
#include <memory>

class ApiController;
class CommandsController;
class CopyKeyDialog;
class FindDialog;
class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class SettingsWriter;
class QPlainTextEdit;
class QSplitter;
class QTabBar;
class QTabWidget;
class QToolBar;
class QKeyEvent;
class QTreeWidget;
class QTreeWidgetItem;
class SessionManager;
class SessionPage;
class TftpServer;
class ToolsController;

// A tab's title: its label, else the title the remote side set, else the session name.
QString titleFor(const SessionPage *page);

// Dresses the whole application as "System", "Dark" or, for any other name, "Light".
void applyApplicationTheme(const QString &name);

// The one main window. It is declared here, but each member function is defined
// in the folder of the subsystem that owns its behaviour: the shell in window/,
// opening and the session tree in sessions/, commands in commands/, tools in
// tools/ and the automation API in api/. The members that call into all of them
// (constructor, menus, context menus, workspace restoring) are in window/assembly/.
class MainWindow : public QMainWindow {
public:
    MainWindow(const QString &configDir, bool noSave);
    ~MainWindow() override;

    // Construction, start-up and shutdown
    // The window's question to go on, asked by a window-modal child of `owner` (the tab
    // or dialog it is about): `yes` runs on Yes, never once `owner` is gone.
    void confirm(QWidget *owner, const QString &text, std::function<void()> yes);
    // Ends the run as closing does, asking nothing (a kill or the end of a desktop
    // session): detached tabs docked, the settings saved, every tab disconnected.
    void closeWithoutQuestions();
    // Disconnects every tab as the run ends with no window left to show a warning:
    // a log that could not take its last output is told on standard error.
    void disconnectAllAtExit();

    // Furniture: toolbar, docks and menus
    QAction *action(QMenu *menu, const QString &text, std::function<void()> handler,
                    const QKeySequence &shortcut = QKeySequence());

    // Tab groups and split panes
    QTabWidget *newGroup(bool addToSplitter);
    QList<QTabWidget *> tabGroups() const;
    QTabWidget *groupFor(const SessionPage *page) const;
    QList<SessionPage *> sessions() const;
    SessionPage *current() const;
    SessionPage *tab(const QString &tabId) const;  // the open tab of that id, or none
    int detachedCount() const;
    void split(Qt::Orientation orientation);
    void collapseGroups();
    void nextSplitPane();
    void moveTabToNextGroup();
    void stepTab(bool forward);
    void toggleBroadcast();

    // Saving and workspaces
    QJsonObject workspace() const;
    void save(bool force);
    // An automatic save on behalf of something no person waits at (a script started by a
    // key, a logon or the API): a failure goes to the status line instead of a box.
    void saveUnattended();
    // Writes the settings file now, whatever "autosave" says, and asks nothing: false,
    // with the reason in `error`, when the file stays as it was (a profile kept
    // read-only after a failed load included).
    [[nodiscard]] bool saveNow(QString &error);
    void keepWindowLayout();  // the geometry, dock state and open tabs into the document
    void restoreWorkspace(const QJsonObject &workspace);
    // The same for a workspace that may change while the user is asked (a snapshot a
    // script saves again): `now` reads it once more at the answer, false when it is gone.
    void restoreWorkspace(const QJsonObject &workspace, std::function<bool(QJsonObject &)> now);

    // Status refresh, titles, detached windows and window actions
    void updateSessions();
    static constexpr int refreshIntervalMs = 50;  // the least time between two refreshes of a tab
    void disconnectAll();
    void altNumber(int n);
    [[nodiscard]] bool isAppShortcut(const SessionPage *page, const QKeyEvent *event) const;
    void showShortcuts();
    void tabMenu(QTabWidget *group, const QPoint &position);
    void activateListItem(QTreeWidgetItem *item);
    void resetTabName(SessionPage *page);

    // Session actions of the menus and toolbar: the current tab, all tabs, the window
    void lockSelected();

    // Detached windows, tab dragging, the command input's keys and snapshots
    void detachTab(SessionPage *page, const QPoint &position);
    void dockTab(SessionPage *page, QTabWidget *target);
    bool eventFilter(QObject *object, QEvent *event) override;
    void sendCommand(const QString &text, const QString &scope);
    void saveSnapshot();
    // Asks where to write the recording of `page` and writes it there, also when the tab
    // closes meanwhile; `done` says whether it was written.
    void saveRecordingAs(SessionPage *page, const QString &title, std::function<void(bool saved)> done);
    void manageSnapshots();

    // Opening sessions and the session tree
    SessionPage *open(const QJsonObject &session, bool connect, QTabWidget *group);
    void closeSession(SessionPage *page, bool force);
    void closeAll();
    void paste(SessionPage *page, bool quoted);
    void refreshTree();
    void refreshTreeInTurns(std::function<void()> done);
    void connectText(const QString &text);
    void quickConnect();
    void quickConnectAccepted(QJsonObject record);  // the quick-connect form's OK
    void connectSelected();
    void createSessionShortcut();

    // Tree editing: folders, order and the session clipboard
    void newFolder();
    void renameSelected();
    void deleteSelected();
    void moveSessionItem(int delta);
    void treeCopy(bool cut);
    void treePaste();

    void refreshCommands();
    void rebuildButtonBar();
    void executeAction(SessionPage *page, const QString &type, const QString &value, const QString &arguments);
    void commandSend();
    void editCommand(bool edit, const QString &id, const QString &barId);
    void commandDelete();
    void commandTreeMenu(const QPoint &position);
    QStringList selectedCommandIds() const;
    void commandCopy(bool cut, const QStringList &ids);
    void commandPaste(const QString &barId);
    void manageButtonBars();
    // What the command window and the command clipboard keep, read-only here.
    const QStringList &history() const;
    int historyIndex() const;
    const QByteArray &commandClipboard() const;
    bool commandsCut() const;

    // Tools, sync and updates: the state lives in the tools controller.
    void syncNow(bool quiet);
    TftpServer *tftpServer() const;  // none before the first start
    [[nodiscard]] bool startTftp(QString &error);
    void stopTftp();
    QJsonObject sshTarget(bool fromTree) const;
    void sftpBrowser(QJsonObject session);
    void copyPublicKey(QJsonObject session, const QString &keyPath);
    // The key copy dialog for a session, deleted when closed. A key whose check login
    // worked becomes the saved session's private key when the session names none.
    CopyKeyDialog *copyKeyDialog(const QJsonObject &session, const QString &keyPath);
    [[nodiscard]] bool keepCopiedKey(const QString &id, const QString &privateKey, QString &error);
    void openBbsDirectory();

    // Tool dialogs and commands of the Tools and Options menus
    void importBbsList(const QString &path);

    // Automation API: the server, its token and the script runs live in the window's
    // ApiController; these hand over to it. Scripts find the server by its name.
    const QString &apiName() const;
    const QString &apiToken() const;
    const QLocalServer &apiServer() const;
    // The tool windows scripts opened, by window id; a closed one leaves an empty pointer.
    const QHash<QString, QPointer<QWidget>> &apiWindows() const;

    // Scripts: every start passes runScript or startScript, which gives each script a
    // token of its own, valid while its process lives.
    void runScript(SessionPage *page, QString path, QStringList arguments);
    QProcessEnvironment scriptEnvironment(const SessionPage &page, qint64 streamStart) const;
    void startScript(SessionPage &page, const QString &path, const QStringList &arguments,
                     QProcessEnvironment environment);

private:
    void startApi();
    void acceptApiClient();
    QJsonObject rpc(const QJsonObject &request);
    void addScriptMenu(QMenu *menu);
    std::unique_ptr<ApiController> api;

public:

    // Creating and editing sessions
    void newSession(bool bbs);
    void editSession(bool currentTab);
    void defaultSettings();
    void saveAdHoc();
    int applyBbsSettings(const QStringList &ids, bool confirm);

    // Sessions made from a tab
    void cloneSession(SessionPage *page);
    void connectLocalShell();
    void connectSftpSession();
    void uploadWithSftp();
    SessionPage *openSftpUpload(QJsonObject profile, const QStringList &files);

    // Find, theme choice, help documents, About and printing
    void findRepeat(bool forward);
    void showHelp(const QString &name);
    void printTerminal(bool selection);

    Config config;
    QSplitter *splitter = nullptr;
    QPointer<QTabWidget> activeGroup;
    QTreeWidget *sessionTree = nullptr;
    QTreeWidget *activeTree = nullptr;
    QTreeWidget *commandTree = nullptr;
    QLineEdit *sessionFilter = nullptr;
    QLineEdit *activeFilter = nullptr;
    QLineEdit *commandFilter = nullptr;
    QLineEdit *quickConnectEdit = nullptr;
    QPlainTextEdit *commandInput = nullptr;
    QPlainTextEdit *activityLog = nullptr;
    QComboBox *scopeCombo = nullptr;
    QDockWidget *sessionsDock = nullptr;
    QDockWidget *activeDock = nullptr;
    QDockWidget *messagesDock = nullptr;
    QToolBar *buttonBar = nullptr;
    QLabel *statusLabel = nullptr;
    QTimer statusTimer;
    FindDialog *findDialog = nullptr;
    int openGeneration = 0;
    QList<QPointer<QMainWindow>> detachedWindows;
    QPointer<QTabBar> dragBar;
    // The tab pressed, held by identity: another tab may become current before the release.
    QPointer<QWidget> dragPage;
    QJsonObject findOptions;

private:
    // Used only by the window's own members, wherever they are defined.

    // Construction, start-up and shutdown
    void runStartupAction();
    // Offers to save the recording of `page`, asked by `owner`; `proceed` runs unless the
    // user cancels or the recording could not be written.
    void askSaveRecording(QWidget *owner, SessionPage *page, std::function<void()> proceed);
    void saveRecordingAs(const QString &tabId, const QJsonArray &steps, const QString &title,
                         std::function<void(bool saved)> done);
    // False while a question of the window's close is open; the close is tried again
    // once it is answered.
    [[nodiscard]] bool closeQuestionsAnswered();
    struct {
        bool resumed = false;  // the next close comes from an answer, not from the user
        bool disconnect = false;
        bool exportOffered = false;
        QSet<QString> recordings;  // tabs whose recording was saved or given up
        QList<QPointer<SessionPage>> logging;  // the tabs logging when the user asked to close
    } closeAnswers;
    void showProfileRecovery();

    // Furniture: toolbar, docks and menus
    void setupUi();
    void setupMenus();
    QAction *addToolbarAction(const QString &text, QStyle::StandardPixmap icon, std::function<void()> handler);
    void addListDock(const QString &title, const QString &objectName, QDockWidget *&dock, QTreeWidget *&tree,
                     QLineEdit *&filter);
    void highlightChanged(const QString &text);

    // Tab groups and split panes
    void groupCurrentChanged(QTabWidget *group);
    void trackFocus(QWidget *now);

    // Status refresh, titles, detached windows and window actions
    // A tab's state changed. Its tab and list row follow on the next turn of the event
    // loop, at most every refreshIntervalMs, however many chunks arrive meanwhile.
    void tabChanged(SessionPage *page);
    void dockAll();
    void activityLine(const QString &text);
    void activeMenu(const QPoint &position);
    void renameTab(SessionPage *page);

    // Session actions of the menus and toolbar: the current tab, all tabs, the window
    void copyCurrent();
    void selectAllCurrent();
    void clearCurrent(bool scrollback, bool screen);
    void resetCurrent();
    void zoomCurrent(int delta);
    void sendBreakCurrent();
    void cancelSendCurrent();
    void reconnectCurrent();
    void disconnectCurrent(bool ask);
    void reconnectAll();
    void disconnectAllAsked();
    void lockCurrent();
    void toggleLogging();
    void startLogging();
    void toggleLogPause();
    void stopLogging();
    void hexView();
    void toggleFullScreen();
    void toggleStayOnTop();
    void goToCommandWindow();
    void goToSessionManager();
    void goToTerminal();

    // Detached windows, tab dragging, the command input's keys and snapshots
    void tabDragEvent(QTabBar *bar, QEvent *event);
    void replaceWorkspace(const QJsonObject &workspace);  // closes every tab first, asking nothing

    // Opening sessions and the session tree
    void closeSelected();
    void pasteIntoCurrent(bool copyFirst, bool quoted);

    // Tool dialogs and commands of the Tools and Options menus
    void credentials();
    void knownHosts();
    void keyTools();
    void launchTool(const QString &program, const QList<QString> &arguments);
    void globalSettings();
    void exportSettings();
    void importSettings();

    // Find, theme choice, help documents, About and printing
    void showFind();
    void findStep(const QString &text, bool forward, bool regex, bool matchCase, bool wholeWords);
    void triggerFind();
    void chooseTheme(const QString &name);
    void showAbout();
    QLineEdit *highlightEdit = nullptr;
    QDockWidget *commandDock = nullptr;
    QDockWidget *commandsDock = nullptr;
    QToolBar *mainToolbar = nullptr;
    QPoint dragStart;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The Sessions tree and session editing; the members above hand over to it.
    std::unique_ptr<SessionManager> sessionManager;
    bool refreshing() const;

    void armTimers();
    void refreshChangedTabs();
    void dressTab(QTabWidget *group, int index, const SessionPage *page) const;
    void updateButtonBar(const SessionPage *currentPage);
    void updateStatusLine(const SessionPage *currentPage);

    bool busyForClose() const;
    // The two halves of closing; the export offer of a close that asks comes between,
    // after the warning of a save that failed (returned, or null), so one waits for the other.
    QMessageBox *prepareClose();
    void finishClose();
    // The tabs whose log is open now; once they are disconnected, lostLogs names
    // each tab and log file whose last output could not be written.
    QList<QPointer<SessionPage>> loggingTabs() const;
    QStringList lostLogs(const QList<QPointer<SessionPage>> &tabs) const;
    // Saving that cannot reach the disk: a profile that failed to load, or a write
    // that failed. The title says so, and closing offers to export the changes.
    void showSaveState();
    QMessageBox *saveWarned(bool force);
    [[nodiscard]] bool exportBeforeCloseWanted() const;
    void offerExportBeforeClose(std::function<void()> proceed);

    // The shell, the session tree and the tools are linked below the subsystems that
    // complete the window, so their few calls up into them go through these, which the
    // constructor sets.
    struct {
        std::function<void(QTabWidget *group, const QPoint &position)> tabMenu;
        std::function<void(SessionPage *page, bool force)> closeSession;
        std::function<void()> refreshCommands;
        std::function<void()> rebuildButtonBar;
        std::function<bool(QKeyEvent *event)> commandKey;
        std::function<void(SessionPage *page, const QString &type, const QString &value, const QString &arguments)>
            executeAction;
    } upcall;
    std::unique_ptr<ToolsController> toolsController;
    // The sync state, read by nothing outside the tools.
    QString syncStamp() const;
    QString syncError() const;
    const QElapsedTimer &sinceSync() const;
    std::unique_ptr<CommandsController> commands;
    bool loadFailed = false;
    bool autosaveSkips(bool force);
    QString loadError;
    QString saveProblem;
    QJsonObject savedSettings;  // what the file holds as far as this window knows
    std::unique_ptr<SettingsWriter> settingsWriter;
    void savedAside(bool saved, const QString &error, const QJsonObject &written);
    // Tabs that reported a change since the last refresh. Only compared, never
    // dereferenced, until found among the open tabs: one may be gone meanwhile.
    QSet<const SessionPage *> changedTabs;
    QTimer changedTabsTimer;
    QElapsedTimer sinceTabsRefreshed;
};
