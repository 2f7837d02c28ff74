#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The settings that run a program on this computer, forward its ports, SSH agent
// or X display, delegate its Kerberos credentials, send a stored credential to a
// host or switch off a safeguard, which a synced item brings with a value the
// local item (empty when there is none) lacks, compared whole, one line each in
// the wording of the import's items. Empty for kinds that do none of these.
QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming);
