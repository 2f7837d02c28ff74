#pragma once

#include "app/fields.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

// The "Generate SSH key" form: its rows, the values it starts from (a new
// ed25519 key under ~/.ssh) and the ssh-keygen arguments its values give.
// Nothing of it is stored in the settings.
QList<Field> keygenFields();
QJsonObject keygenStartValues();
QStringList keygenArguments(const QJsonObject &values);

// Makes the key's folder, owner-only, unless it exists already (then it is
// left as it is); false with a message naming the folder when it cannot be made.
[[nodiscard]] bool keygenPrepareFolder(const QString &keyPath, QString &error);
