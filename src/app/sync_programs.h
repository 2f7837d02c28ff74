#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The settings that run a program on this computer, forward its ports, SSH agent
// or X display, or delegate its Kerberos credentials, which a synced item brings
// and the local item (empty when there is none) lacks, one line each in the
// wording of the import's items. Empty for kinds that do none of these.
QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming);
