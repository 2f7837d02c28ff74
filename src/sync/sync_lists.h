#pragma once

#include "app/list_items.h"
#include "app/stamps.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

using SyncListShape = ListShape;

// The record kind of the field tables that declares the keys of a sync kind
// ("bar" → "buttonBar", "defaults" → "session").
QString syncRecordKind(const QString &syncKind);

// A list item or a value as a question shows it: a text as it is, anything else as JSON.
QString syncValueText(const QJsonValue &value);

// The shape of `key` in a record of the sync kind ("session", "defaults", "bar", ...);
// `value`, a version of it, is a list of its elements when it is an array.
SyncListShape syncListShape(const QString &syncKind, const QString &key, const QJsonValue &value);

// One list as both computers hold it, item by item by identity: an item both hold
// takes the newer version, one that only one side holds stays unless the other
// removed it later than it was last changed, and the items both keep follow the
// order of the side that reordered them last. Both computers get the same result.
StampedList syncMergeList(const StampedList &local, const StampedList &remote);

// The items of `local` that `merged` no longer holds as they were: what of this
// computer's own list would go.
QStringList syncListLosses(const SyncListShape &shape, const QJsonValue &local, const QJsonValue &merged);
