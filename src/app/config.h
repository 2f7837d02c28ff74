#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// The settings store of one profile directory: the whole document in memory,
// written back atomically under a lock file and only when nobody else changed it.
struct Config {
    explicit Config(const QString &directory = QString());

    QString dir;
    QString error;
    QStringList programItems;
    QStringList networkItems;  // port forwards, agent, X11 and Kerberos forwarding the last import switches on
    QStringList pathItems;     // log, key, known-hosts, download and sync paths the last import sets
    // Tabs the next start connects, stored credentials sent to a host and safeguards
    // switched off by the last import
    QStringList guardItems;
    // Keys the last import left out: no table declares them, or they are this
    // computer's own record of what the program did.
    QStringList leftOutKeys;
    QJsonObject root;
    bool noSave = false;
    QByteArray fileHash;
    // When the settings file read last was last written: what was changed in it behind
    // the store was changed by then.
    qint64 fileModifiedMs = 0;
    // The time changes are marked with; the system clock when empty.
    std::function<qint64()> clock;

    [[nodiscard]] bool load();
    [[nodiscard]] bool save();
    // The write of save() for any thread: `root` whole to the settings file of `dir`,
    // under the profile's lock and only while the file is the one `fileHash` names,
    // which then names the new one.
    [[nodiscard]] static bool writeFile(const QString &dir, const QJsonObject &root, QByteArray &fileHash,
                                        QString &error);

    QJsonObject session(const QString &id) const;
    QJsonArray sessions() const;
    [[nodiscard]] bool putSession(QJsonObject session);
    bool removeSession(const QString &id);
    QJsonObject effective(const QJsonObject &session) const;
    QJsonObject globals() const;

    // Settings export and import live with the export code.
    [[nodiscard]] bool importFile(const QString &path, bool replace);
    // The merge of importFile, for an import object read before: a question asked
    // about it can then be answered onto the document as it is by then.
    [[nodiscard]] bool importObject(const QJsonObject &imported, bool replace);
    [[nodiscard]] bool exportFile(const QString &path, const QStringList &sections);

    QString settingsPath() const;

    // Marks in root "stamps" each field and list item of a shared record that differs
    // from `before` (the document before a write) as changed here. Every member that
    // writes shared records calls it; code that writes `root` itself calls it after.
    void noteChanges(const QJsonObject &before);

    // Writes of whole records and of the window's own state; nothing outside this
    // folder writes the document directly.
    void setGlobals(const QJsonObject &global);
    void setGlobal(const QString &key, const QJsonValue &value);  // an undefined value removes the key
    void setSnapshots(const QJsonArray &snapshots);
    void setWindowLayout(const QString &geometry, const QString &state, const QJsonObject &lastWorkspace);
    void setCredentials(const QJsonArray &credentials);

    // Session tree: folders, manual order, expanded folders and edits of many sessions at once
    void setFolders(const QJsonArray &paths);
    void setSessionOrder(const QJsonArray &keys);
    void setExpandedFolders(const QJsonArray &keys);
    void setSessionSort(const QString &sort);
    void setDefaults(const QJsonObject &defaults);
    // Replaces the whole list as given: no name check, and ids stay as they are.
    void setSessions(const QJsonArray &sessions);
    // Stores every record through putSession, or none: the first one that `check` or the
    // store refuses undoes the others and leaves its reason in `error`.
    [[nodiscard]] bool putSessions(const QList<QJsonObject> &records,
                                   const std::function<bool(const QJsonObject &, QString &)> &check = {});
    // The session opened last comes first among the recent ones, when it is saved.
    void noteRecentSession(const QString &id, int keep);

    // Tools, sync and credentials (defined in config_tools.cpp)
    // One saved credential: it replaces the records with its "id", or is added last.
    void putCredential(const QJsonObject &credential);
    // Whether the system vault holds the secret of the credential `id`.
    void setCredentialSecret(const QString &id, bool stored);
    void removeCredential(const QString &id);

    // Automation API
    // Remembers the script run last and its arguments, for "Run Last Script Again".
    void setLastScript(const QString &path, const QStringList &arguments);
    // Stores a workspace as the newest snapshot, in place of every one named `name`.
    void putSnapshot(const QString &name, const QJsonObject &workspace);
    // Commands and button bars
    void setCommands(const QJsonArray &commands);
    void setButtonBars(const QJsonArray &bars);
    // The global bar choice: a bar id, or "none".
    void setGlobalButtonBar(const QString &barId);
};

QString newId();  // a random UUID without braces

// What an export of `root` holds: the listed sections (all when none are listed),
// never the machine-local window layout and open tabs.
QJsonObject exportedObject(const QJsonObject &root, const QStringList &sections = {});
QJsonObject defaultSession();
QJsonObject bbsTemplate();
// The settings document of a profile that was never saved: what the program seeds
// (the defaults, the global settings, the default bar) and nothing of the user's.
QJsonObject factoryDocument();

// Makes the "default" bar from the commands marked as buttons when the document
// has no "buttonBars" key at all; a document that has one is left alone.
void migrateButtonBars(QJsonObject &root);
