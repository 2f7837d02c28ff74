#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The settings that run a program on this computer, or forward its SSH agent or
// X display to a server, which a synced item brings and the local item (empty
// when there is none) lacks, one line each in the wording of the import's
// program items. Empty for kinds that do neither.
QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming);
