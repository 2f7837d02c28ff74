#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// What a setting can do to this computer, its secrets or the hosts it reaches.
// Every field and every key of a stored record declares at least one; what arrives
// from another computer (an import, the sync folder) is held by these alone.
namespace Effect {
enum : unsigned {
    Inert = 1u << 0,        // names, looks, layout, folders
    Destination = 1u << 1,  // where a connection goes: protocol, host, port, user, jump host, proxy
    RunsHere = 1u << 2,     // runs a program here, or is typed into a tab (and so into its shell)
    LocalPath = 1u << 3,    // a file or folder of this computer the program writes or offers
    Secret = 1u << 4,       // bears a secret that goes to the session's destination
    Guard = 1u << 5,        // a safeguard; Field::safe holds its safe value(s)
    Opens = 1u << 6,        // opens this computer to the peer (forwards, agent, X display)
    ThisComputer = 1u << 7, // names things of one computer only: never synced
    // The program's own record of what it did (the last script, the last update
    // check, the window layout): written by this program only, never taken from a
    // file or another computer.
    State = 1u << 8,
    // Decides what a key, a button, a Commands-tree entry, the command window or a
    // connection text reaches (a key-map key, a command's label, a session's name):
    // judged by what each of those does before and after, not by the value itself.
    Trigger = 1u << 9,
};
}

// One row of a settings table: where a value is stored, how forms show it,
// what applies when a record lacks it and what it can do.
struct Field {
    QString key;
    QString label;
    QString type;   // enum, string, int, bool, file, directory, multiline, font, color
    QString group;  // form page path, levels separated by "/"
    QJsonValue defaultValue;
    QStringList choices;
    QStringList choiceValues;  // parallel to choices; empty: the text itself is stored
    int minimum = 0;
    int maximum = 1000000;
    unsigned effects = 0;  // Effect flags; none declared is a fault the field walk catches
    QString what;          // how a question names it: "proxy command"
    // Guard: the safe value, or an array of them; for an int, the nearer, the safer.
    QJsonValue safe;
    QString refersTo;      // the record kind its value names ("credential")
    // The record kind of what the value holds: each element of an array, the object
    // itself, or each line of a multiline text (its columns split at TABs).
    QString records;
    // Guard: the key of the safeguard a value off this field's safe value switches
    // off as well (paste pacing sends pastes without bracketed-paste markers).
    QString lowers;
    // What stands between the items of a text that lists them other than one a line
    // (a multiline text holds one item a line): "," in a list of algorithms.
    QString separator;
    bool identifies = false;  // the key that tells the records of a list apart
    bool titles = false;      // the key a question names the record by
    // An "enum" that takes any text matching this expression whole; its choices are
    // suggestions (a terminal type is any TERM name). `patternText` says it in words.
    QString pattern;
    QString patternText;

    Field does(unsigned flags, const QString &description = QString(), const QJsonValue &safeValue = {}) const;
    Field naming(const QString &kind) const;
    Field holding(const QString &kind) const;
    Field lowering(const QString &guardKey) const;
    Field separatedBy(const QString &text) const;
    Field identifying() const;
    Field titling() const;
    Field matching(const QString &expression, const QString &description) const;
};

// Whether the field acts on a session of `protocol`: the fields of a protocol's own
// page ("Connection/RLogin") only on that protocol, the SSH page's on SFTP as well.
bool fieldActsOn(const Field &field, const QString &protocol);

Field f(const QString &key, const QString &label, const QString &type, const QString &group,
        const QJsonValue &defaultValue, const QStringList &choices = {}, int minimum = 0,
        int maximum = 1000000);

// Fresh lists on every call; run-time defaults (user name, home and download
// folders) are read at the time of the call.
QList<Field> sessionFields();
// Each session field's key with its default value.
QJsonObject sessionFieldDefaults();
QList<Field> globalFields();

// The keys of stored records that forms do not show, by kind: "session" (beyond
// sessionFields), "command", "keymap" (the columns of one key-map line), "credential",
// "buttonBar", "snapshot", "workspace", "group" and "tab" (a workspace's parts).
QList<Field> recordFields(const QString &kind);
// Every key a session record may hold: the form's fields, then the record's own.
QList<Field> sessionRecordFields();
// Every key a record of `kind` may hold: "session" (sessionRecordFields), "global"
// (globalFields and the program's own state keys), "document" (the top level of
// the settings file) and the kinds of recordFields.
QList<Field> fieldsOf(const QString &kind);
const Field *fieldNamed(const QList<Field> &fields, const QString &key);
// What a question names a record by: the value of its titling key.
QString recordTitle(const QList<Field> &fields, const QJsonObject &record);
