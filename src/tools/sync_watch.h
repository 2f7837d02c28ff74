#pragma once

#include "sync/sync.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// The sync folder of the global settings, trimmed; empty means sync is off.
QString syncFolderOf(const QJsonObject &globals);

// "corvaso-sync.json" in the folder as its modification time (ISO 8601 with
// milliseconds) followed by its size; empty when the file does not exist.
QString syncFileStamp(const QString &folder);

// The question whether the program-running, forwarding, delegation, credential and
// safeguard settings that arrived by sync may be applied: every capability of the
// held items once, then what of this computer's own settings they would replace.
// `followUp`: asked after a Yes, about what arrived while the first question was open.
QString syncQuestion(const QList<SyncHeld> &held, bool followUp);
