#pragma once

#include "app/config_import.h"
#include "app/session_target.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

// What a setting from another computer (an import file, the sync folder) would do
// here, derived from what each field and record key declares it can do (see
// Effect in fields.h): nothing here names a key of its own.

// The items that wait for trust, by the question's heading.
struct HeldItems {
    ImportItems programs;  // run a program here or type into a tab
    ImportItems network;   // open this computer to the peer
    ImportItems paths;     // local files and folders
    ImportItems guards;    // secrets sent to a host, safeguards lowered, start-up connections

    ImportItems all() const { return programs + network + paths + guards; }
    bool isEmpty() const { return all().isEmpty(); }
};

// The one gate every way in (import, sync, BBS lists, rows files) passes: `before`
// is the settings document as it is, `after` the whole document the way in would
// leave behind. Everything of `after` that can act (saved sessions, the defaults,
// each start-up and snapshot tab's own copy, key maps, button bars, commands) is
// resolved as the program resolves it when it connects and starts tabs, a command
// or key-map rule as its action would run at the click, and every
// capability `after` has that `before` lacks is returned, each once. Empty: nothing
// waits for trust.
HeldItems settingsGate(const QJsonObject &before, const QJsonObject &after);
// The same with the user's own BBS directory entries beside each document: each
// board is judged as the session the directory dials, under an identity no
// session, tab or command of the document can take.
HeldItems settingsGate(const QJsonObject &before, const QJsonArray &boardsBefore, const QJsonObject &after,
                       const QJsonArray &boardsAfter);

// The same gate with `before` resolved once, for a way in that judges several
// results against the same settings (the sync, item after item).
class SettingsJudge {
public:
    explicit SettingsJudge(const QJsonObject &before, const QJsonArray &boards = {});
    ~SettingsJudge();
    SettingsJudge(const SettingsJudge &) = delete;
    SettingsJudge &operator=(const SettingsJudge &) = delete;

    HeldItems judge(const QJsonObject &after, const QJsonArray &boards = {}) const;

private:
    struct Before;
    std::unique_ptr<Before> before;
};

// `document` (a settings document, an import file's object) with only the keys the
// tables declare, at every level, and none of the program's own state keys; each
// key left out is named in `leftOut` ("Global settings: lastScript", "Session
// \"Board\": foo").
QJsonObject declaredOnly(const QJsonObject &document, QStringList *leftOut = nullptr);
// The same for one record of `kind` ("session", "credential", ...), named `label`.
QJsonObject declaredRecord(const QString &kind, const QJsonObject &record, const QString &label,
                           QStringList *leftOut = nullptr);

// The keys of a record kind ("session", "credential", ...) that never leave this computer.
QStringList thisComputerKeys(const QString &kind = QStringLiteral("session"));
