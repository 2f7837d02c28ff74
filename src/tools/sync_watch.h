#pragma once

#include "app/sync.h"

#include <QJsonObject>
#include <QList>
#include <QString>

class QWidget;

// The sync folder of the global settings, trimmed; empty means sync is off.
QString syncFolderOf(const QJsonObject &globals);

// "corvaso-sync.json" in the folder as its modification time (ISO 8601 with
// milliseconds) followed by its size; empty when the file does not exist.
QString syncFileStamp(const QString &folder);

// Asks once, listing every held item, whether the program-running, forwarding,
// delegation, credential and safeguard settings that arrived by sync may be
// applied. True only for Yes.
[[nodiscard]] bool syncAllowPrograms(QWidget *parent, const QList<SyncHeld> &held);
