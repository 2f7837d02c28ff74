#pragma once

#include <QString>
#include <QList>
#include <QStringList>

struct Config;

// An item from another computer that would bring a new or changed setting that
// runs a program here (a "Launch Application" or "Run Script" command or key,
// extra SSH options), forwards a port, the SSH agent or the X display,
// delegates Kerberos credentials, sends a stored credential to a host or switches
// off a safeguard (remote clipboard writes, Zmodem overwrites). It is not applied:
// the local value and its stamps stay, so every later run holds the same arrival
// again.
struct SyncHeld {
    QString key;          // kind ":" id
    QString fingerprint;  // the key and the content that arrived
    QStringList programs; // the program-running and forwarding settings it brings, one line each
    QStringList replaced; // what of this computer's own version it would remove or replace
    QString label;        // how the question names the item: 'Session "Router"'
    // Of `programs`, the lines of settings this computer held already, which the
    // arriving items would make do so: a snapshot whose tab opens an arriving session.
    QStringList own;
};

struct SyncResult {
    int changes = 0;  // changes made to the local settings from the merged state
    QString error;    // empty on success
    QList<SyncHeld> held;
    QStringList leftOut;  // keys of arriving items that no table declares, left out
    // Records and deletions of the file whose stamps are damaged (negative, fractional,
    // no number): they decide nothing, and the file is written without them.
    QStringList damaged;
    QStringList refused;  // values of arriving items these settings do not allow, kept out
    // Records renamed because another of that name came into their folder, and what
    // named them that follows them: 'Session "Gamma" of this computer is now "Gamma (2)":
    // another computer has one of that name in its folder'.
    QStringList renamed;
};

// Keeps the shareable settings of several computers alike through one JSON file,
// "corvaso-sync.json", in a folder that an outside service mirrors. Every run is a
// merge of the local document and the file, field by field and list item by list
// item by the stamps the settings store keeps (root "stamps"), which travel beside
// each item in the file, with deletions carried as tombstones. This computer's
// record of the last merge (root "syncState") only finds what was changed behind
// the store. The settings file itself is not saved here.
struct Sync {
    // Session keys that name things of one computer only; they never travel.
    static const QStringList localFields;

    // `nowMs` is read once by the caller; every time the run stamps is this value.
    // Program items whose fingerprint is in `trusted` are applied like any other, and
    // so are items that bring nothing but lines of `trusted` (the user allowed what
    // the question showed, also where the item changed in other ways meanwhile).
    [[nodiscard]] static SyncResult run(Config &config, const QString &folder, qint64 nowMs,
                                        const QStringList &trusted = {});
};
