#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct Config;

// Largest BBS list file read; a file of exactly this size is accepted.
constexpr qint64 bbsListLimit = 8388608;

// The list's bytes; false when the file cannot be read or is too large.
[[nodiscard]] bool bbsListRead(const QString &path, QByteArray &bytes);

// Saves the entries as sessions in `folder` (a name taken there gets " (2)",
// " (3)" …), each with the BBS preset and the list's own keys: the default
// session fills in the rest when it connects, but never a secret. With
// `passwords` each non-empty password becomes a credential whose secret goes only
// to the vault; no password ever stays in a session. Entries that fail add a line
// to `problems` and the rest go on. When the settings gate holds anything of the
// list, `trust` is asked with its lines; unset or false saves nothing. Returns the
// count saved.
int bbsListSave(Config &config, const QList<QJsonObject> &entries, const QString &folder, bool passwords,
                QStringList &problems, const std::function<bool(const QStringList &held)> &trust);
