#pragma once

#include "app/list_items.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// Which computer's version of a shared setting is newer is known from stamps the
// store keeps beside the records, in root "stamps" of the settings document:
//
//   "records": item key ("session:<id>", "credential:<id>", "command:<id>", "bar:<id>",
//              "folder:<path>", "defaults:default") → the record's stamps:
//              {"*": the stamp of every field not named,
//               "h": digest of the record as the stamps describe it,
//               <field>: its stamp,
//               <list field>: {"ids": [item ids], "at": [each item's stamp],
//                              "gone": {removed item id: stamp}, "order": stamp}}
//   "gone":    item key → stamp of a record removed here
//   "clock":   the latest stamp this profile has seen
//
// A stamp is a time in milliseconds since the epoch, an exact integer; or a mark: a
// text, the decimal time a change was made here, not yet synced (true: changed at a
// time unknown, as earlier versions marked). The sync gives a mark the later of its
// time and the latest stamp seen + 1. Every write through the store's members marks
// what it changed; a record whose digest no longer matches was changed behind the
// store (the settings file edited by hand), and the sync finds what changed by
// comparing it with the last merged state, dated by the settings file's time.

// The shared lists of records: item kind, root array, record kind of the field tables.
struct SharedList {
    QString kind;
    QString arrayKey;
    QString recordKind;
};
const QList<SharedList> &sharedLists();

extern const QString stampsKey;          // "stamps"
extern const QString defaultsItemKey;    // "defaults:default"
extern const QString folderItemPrefix;   // "folder:"

// The record kind of the field tables that declares the keys of an item key or kind
// ("bar:x" or "bar" → "buttonBar", "defaults" → "session").
QString sharedRecordKind(const QString &itemKeyOrKind);

// Every shared record of the document by its item key, whole (this computer's own
// keys included); a folder is {"path": its path}.
std::map<QString, QJsonObject> sharedRecords(const QJsonObject &root);

// What a key missing from a shared record means: the defaults lay themselves over
// the field defaults, so a missing key of theirs means that default and a
// factory-equal value written where none was is no edit. A missing key of any
// other record means nothing but itself: an empty object.
QJsonObject recordAbsentMeaning(const QString &itemKey);
QJsonValue meaningOf(const QJsonObject &record, const QString &key, const QJsonObject &absent);

QString recordDigest(const QJsonObject &record);

// A stamp as read: a time, or `pending` for a mark.
constexpr qint64 pendingStamp = -1;
qint64 stampValue(const QJsonValue &stamp, qint64 otherwise = 0);
// The mark of a change made here at `editedMs`, and the time a mark holds
// (`otherwise` for one of an unknown time, or for a time).
QJsonValue changeMark(qint64 editedMs);
bool isChangeMark(const QJsonValue &stamp);
qint64 markTime(const QJsonValue &mark, qint64 otherwise);
// A stamp that comes from outside (a sync file, or a settings file another version or
// a hand wrote) as this computer takes it: one later than `nowMs` by more than a day is
// `nowMs`; a negative, fractional or non-numeric one is no stamp (nullopt).
std::optional<qint64> takenStamp(const QJsonValue &stamp, qint64 nowMs);
// The stamp of `key` in a record's stamps: its own, else the record's "*".
QJsonValue fieldStamp(const QJsonObject &stamps, const QString &key);

// A list with the identity and stamp of each item. Items keep their identity when
// other items are added, removed or moved around them, and when they are changed.
struct StampedList {
    QList<ListItem> items;
    QStringList ids;
    QList<QJsonValue> at;
    QJsonObject gone;
    QJsonValue order;
};
// `stamps` as stored; items without them (a list never stamped, or one changed
// behind the store) are named by their key, repeats numbered, and stamped `fallback`.
StampedList stampedList(const ListShape &shape, const QJsonValue &value, const QJsonValue &stamps,
                        const QJsonValue &fallback);
QJsonObject listStamps(const StampedList &list);
// A new id for an item of `key` that none of `taken` has.
QString freshItemId(const QString &key, const QStringList &taken);

// The stamps of a record after it changed from `before` to `after` (empty: not there):
// each field and list item that changed is marked with `mark`.
QJsonObject changeStamps(const QString &itemKey, const QJsonObject &before, const QJsonObject &after,
                         QJsonObject stamps, const QJsonValue &mark = true);
