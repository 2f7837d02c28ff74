#pragma once

#include <QJsonObject>
#include <QString>

struct Config;

// A saved session by stable id, folder/name path or bare name. An id this
// program made (a UUID) is looked up first; any other id only when no name or
// path matches, so a record from outside cannot take a name the user types by
// giving itself that id. An empty record and an error text when nothing or more
// than one session matches.
QJsonObject resolveSavedSession(const Config &config, const QString &text, QString &error);
// The "folder/name" path of a saved session ("name" alone at the top level).
QString sessionPath(const QJsonObject &session);
// Whether `id` has the form of the ids this program gives records: a UUID
// without braces.
bool sessionIdIsOwn(const QString &id);
