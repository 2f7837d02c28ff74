#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Pieces of the settings import, shared by its files and by the sync's hold.

// The import object of a file's bytes: text rows for a .csv or .txt path, XML
// when the content starts with "<", JSON otherwise.
[[nodiscard]] bool importReadObject(const QString &path, const QByteArray &bytes, QJsonObject &object,
                                    QString &error);

// The import object of a file, or false with the file's or the reader's error.
[[nodiscard]] bool importReadFile(const QString &path, QJsonObject &object, QString &error);

// Text rows (name, host, protocol, port, username, folder) as {"schema": 1,
// "sessions": [...]}; a row that could never connect fails with its line number.
[[nodiscard]] bool importReadRows(const QByteArray &bytes, QJsonObject &object, QString &error);

struct Config;

// One setting that waits for trust. Comparisons use the whole value; only the
// question's line is collapsed and cut, so a change past what the line shows
// still counts as a change.
struct ImportItem {
    QString label;          // whose setting: "Session \"Board\"", "Global settings"
    QString what;           // which one: "proxy command"
    QString value;          // the value as the record holds it
    bool verbatim = false;  // the line shows the value as written, neither collapsed nor cut

    QString line() const;   // "label: what — value"
    bool operator==(const ImportItem &other) const
    {
        return label == other.label && what == other.what && value == other.value;
    }
};
using ImportItems = QList<ImportItem>;

QStringList importLines(const ImportItems &items);

// Items of an imported category that would run a program on this computer,
// appended in the order found.
void importSessionPrograms(const QString &label, const QJsonObject &session, ImportItems &items);
void importCommandPrograms(const QJsonArray &commands, ImportItems &items);
void importGlobalPrograms(const QJsonObject &global, ImportItems &items);

// Settings of a session that open this computer or its credentials to the
// network: port forwards (one line each), agent and X11 forwarding, Kerberos
// delegation.
void importSessionNetwork(const QString &label, const QJsonObject &session, ImportItems &items);

// Items that set where this computer writes logs, known hosts, received files
// or the sync file, or which private key it offers.
void importSessionPaths(const QString &label, const QJsonObject &session, ImportItems &items);
void importCredentialPaths(const QJsonArray &credentials, ImportItems &items);
void importGlobalPaths(const QJsonObject &global, ImportItems &items);

// A stored credential the session logs in with (its secret then goes to the
// session's host), and the session's safeguards switched to the less safe value.
void importSessionGuards(const QString &label, const QJsonObject &session, ImportItems &items);
void importGlobalGuards(const QJsonObject &global, ImportItems &items);

// Every kind of a session record, into the store's lists.
void importSessionItems(const QString &label, const QJsonObject &session, Config &config);

// Tab records of a workspace (a snapshot's or the last one) carry whole sessions.
void importWorkspaceItems(const QString &where, const QJsonValue &workspace, Config &config);

// The tabs that the start-up action of `after` connects, each with its host, that
// the start-up of `before` did not connect the same way.
void importStartupItems(const QJsonObject &before, const QJsonObject &after, ImportItems &items);
