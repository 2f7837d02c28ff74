#pragma once

#include <QJsonObject>
#include <QString>

struct Config;

// A saved session by stable id, folder/name path or bare name. An empty record
// and an error text when nothing or more than one session matches.
QJsonObject resolveSavedSession(const Config &config, const QString &text, QString &error);
// The "folder/name" path of a saved session ("name" alone at the top level).
QString sessionPath(const QJsonObject &session);
