#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Pieces of the settings import, shared by its files only.

// The import object of a file's bytes: text rows for a .csv or .txt path, XML
// when the content starts with "<", JSON otherwise.
[[nodiscard]] bool importReadObject(const QString &path, const QByteArray &bytes, QJsonObject &object,
                                    QString &error);

// Text rows (name, host, protocol, port, username, folder) as {"schema": 1,
// "sessions": [...]}; a row that could never connect fails with its line number.
[[nodiscard]] bool importReadRows(const QByteArray &bytes, QJsonObject &object, QString &error);

struct Config;

// Items of an imported category that would run a program on this computer,
// one line each ("label: what — value"), appended in the order found.
void importSessionPrograms(const QString &label, const QJsonObject &session, QStringList &items);
void importCommandPrograms(const QJsonArray &commands, QStringList &items);
void importGlobalPrograms(const QJsonObject &global, QStringList &items);

// Settings of a session that open this computer or its credentials to the
// network: port forwards (one line each), agent and X11 forwarding, Kerberos
// delegation; worded like the program items.
void importSessionNetwork(const QString &label, const QJsonObject &session, QStringList &items);

// Items that set where this computer writes logs, known hosts, received files
// or the sync file, or which private key it offers, worded like the program items.
void importSessionPaths(const QString &label, const QJsonObject &session, QStringList &items);
void importCredentialPaths(const QJsonArray &credentials, QStringList &items);
void importGlobalPaths(const QJsonObject &global, QStringList &items);

// All three kinds of a session record, into the store's lists.
void importSessionItems(const QString &label, const QJsonObject &session, Config &config);

// Tab records of a workspace (a snapshot's or the last one) carry whole sessions.
void importWorkspaceItems(const QString &where, const QJsonValue &workspace, Config &config);
