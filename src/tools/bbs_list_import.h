#pragma once

#include "app/config.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Largest BBS list file read; a file of exactly this size is accepted.
constexpr qint64 bbsListLimit = 8388608;

// The list's bytes; false when the file cannot be read or is too large.
[[nodiscard]] bool bbsListRead(const QString &path, QByteArray &bytes);

// One board of a list as a saved session, found again by the session's id.
struct BbsListBoard {
    QString sessionId;
    QString name;      // as the session was saved, for what is said about it
    QString password;  // the list's, when the user chose to import passwords
};

// The entries as sessions in `folder` of the document as it is now (a name taken
// there gets " (2)", " (3)" …), each with the BBS preset and the list's own keys:
// the default session fills in the rest when it connects, but never a secret. No
// password ever goes into a session. Entries that fail add a line to `problems`
// and the rest go on.
struct BbsListStaged {
    Config config;             // a copy of the document with the list's sessions in it
    QList<BbsListBoard> boards;
    QStringList held;          // what the settings gate holds of the list, as lines to ask about
    QStringList problems;
};
[[nodiscard]] BbsListStaged bbsListStage(const Config &config, const QList<QJsonObject> &entries,
                                         const QString &folder, bool passwords);

// Stores each board's non-empty password in the vault, one after the other; once
// stored it becomes a credential, joined to the board's session as the document
// holds it then (a session removed meanwhile keeps nothing of it). `done` gets a line
// for each password not kept; it runs once, and never once `context` is gone.
void bbsListStorePasswords(Config &config, QList<BbsListBoard> boards, QObject *context,
                           std::function<void(const QStringList &problems)> done);
