#pragma once

#include "app/config_import.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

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
// resolved as the program resolves it when it connects and starts tabs, and every
// capability `after` has that `before` lacks is returned, each once. Empty: nothing
// waits for trust.
HeldItems settingsGate(const QJsonObject &before, const QJsonObject &after);

// `document` with only the keys the tables declare, at every level; each key left
// out is named in `leftOut` ("global.lastScript", "sessions[\"Board\"].foo").
QJsonObject declaredOnly(const QJsonObject &document, QStringList *leftOut = nullptr);

// The session the program would open from `record`: each field's default, then
// the local default session's members, then the record's own.
QJsonObject effectiveSession(const QJsonObject &defaults, const QJsonObject &record);

// Where a session connects: "rlogin://host:513", "the local shell", with its jump host.
QString sessionDestination(const QJsonObject &effective);

// A session record arriving over `before` (empty for a new one), both resolved
// over `defaults`. `credentials` names the records the references resolve to.
// With `secretsOnly`, only the secrets it would send to a changed destination count.
void sessionHolds(const QString &label, const QJsonObject &before, const QJsonObject &after,
                  const QJsonObject &defaults, const QJsonArray &credentials, HeldItems &held,
                  bool secretsOnly = false);

// The default session changed from `before` to `after` in `root`: its own fields,
// and what every session of `root` that inherits from it would now send where.
void defaultsHolds(const QJsonObject &root, const QJsonObject &before, const QJsonObject &after, HeldItems &held);

struct Field;
// Any other record, key by key.
void recordHolds(const QString &label, const QList<Field> &fields, const QJsonObject &before,
                 const QJsonObject &after, HeldItems &held);

void globalHolds(const QJsonObject &before, const QJsonObject &after, HeldItems &held);

// A command that starts a program, when new or when what it starts changed.
void commandHolds(const QJsonObject &before, const QJsonObject &after, ImportItems &items);

// Credential records as they were and will be: every reference of `root` that
// would resolve to another record (a rename, a removal, a new name) is held.
void credentialHolds(const QJsonObject &root, const QJsonArray &before, const QJsonArray &after, HeldItems &held);

// The tabs and typed text the start-up action of `after` brings that `before`'s did not.
void startupHolds(const QJsonObject &before, const QJsonObject &after, HeldItems &held);

// Whether the start-up action of `root` opens any tab (`sessionId` empty: the
// default session is in every one) or one of the saved session `sessionId`.
bool startupUses(const QJsonObject &root, const QString &sessionId = QString());

// The keys of a record kind ("session", "credential", ...) that never leave this computer.
QStringList thisComputerKeys(const QString &kind = QStringLiteral("session"));
