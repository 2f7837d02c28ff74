#pragma once
// The Sessions tree and the editing of saved sessions: the tree's view of the
// settings, its menu, folders, manual order, the session clipboard, and the
// dialogs that create and change saved sessions.

#include "sessions/saved_keymaps.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class FieldEditor;
class MainWindow;
class QPoint;
class SessionPage;
struct TreePlan;
class QTreeWidgetItem;

class SessionManager {
public:
    // The tree menu's tools live above the session tree, so they come as callbacks.
    struct Tools {
        std::function<void(QJsonObject session)> sftpBrowser;
        std::function<void(QJsonObject session, const QString &keyPath)> copyPublicKey;
    };

    SessionManager(MainWindow &window, Tools tools);

    // The tree, rebuilt from the settings with what the user saw kept; every change of
    // the settings ends here, so the open tabs follow their saved sessions' key maps too.
    void refreshTree();
    // The same, its rows worked out in this turn and put in the tree in the next one, so
    // thousands of new rows never hold up the window in one go; `done` runs after.
    void refreshTreeInTurns(std::function<void()> done);
    void tabOpened(const SessionPage &page) { keymaps.opened(page); }
    bool refreshing() const { return rebuilding; }
    void treeExpansionChanged();
    void sessionTreeMenu(const QPoint &position);
    void sessionTreeActivated(QTreeWidgetItem *item);
    void connectSelected();
    void createSessionShortcut();

    // Folders, manual order and the session clipboard
    void newFolder();
    void renameSelected();
    void deleteSelected();
    void moveSessionItem(int delta);
    void treeCopy(bool cut);
    void treePaste();

    // Creating and editing saved sessions
    void newSession(bool bbs);
    void editSession(bool currentTab);
    void defaultSettings();
    void saveAdHoc();
    // With `confirm` the preset is applied once the question is answered, and 0 is returned.
    int applyBbsSettings(const QStringList &ids, bool confirm);
    void applyBbsSettingsToTab();

private:
    void showTree(const TreePlan &plan);
    void saveAndRefresh();
    void storeNewSession(const QJsonObject &record);
    void openSessions(const QStringList &ids);
    int applyBbsPreset(const QStringList &targetIds);
    void renameKey(const QString &key, const QString &answer);
    void deleteKeys(const QStringList &folderPaths, QStringList ids);
    void editTabAccepted(SessionPage &page, const QString &savedAtOpen, const FieldEditor &form);
    void editSessionsAccepted(const QStringList &ids, const FieldEditor &form);
    void defaultsAccepted(const FieldEditor &form);

    MainWindow &window;
    Tools tools;
    QJsonArray clipboard;    // saved sessions taken by the last cut or copy
    bool clipboardCut = false;
    bool rebuilding = false;  // the expansion handler must not store what a rebuild does
    SavedKeymaps keymaps;
};
