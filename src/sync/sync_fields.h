#pragma once

#include <QJsonObject>
#include <QJsonValue>

// What a key missing from a synced record means, by the record's key in the sync
// ("defaults:default", "session:<id>", ...): the defaults lay themselves over the
// field defaults, so a missing key of theirs means that default and a factory-equal
// value written where none was is no edit. A missing key of any other record (a
// session inherits the defaults) means nothing but itself: an empty object.
QJsonObject syncAbsentMeaning(const QString &itemKey);

// Whether two versions of one record say the same, key by key, `absent` standing in
// for missing keys.
bool syncSameRecord(const QJsonObject &first, const QJsonObject &second, const QJsonObject &absent);

// One record (sync key `itemKey`) as both computers left it, against `base`, the
// version both last agreed on: a key changed on one side only takes that side's
// value, a list both changed is merged item by item, any other key changed on both
// takes the value of `remoteWins`'s side, and so does a key both sides hold alike in
// meaning, so that both computers settle on the same text.
QJsonObject syncMergeFields(const QString &itemKey, const QJsonObject &base, const QJsonObject &local,
                            const QJsonObject &remote, bool remoteWins, const QJsonObject &absent);
