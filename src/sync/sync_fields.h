#pragma once

#include <QJsonObject>
#include <QString>

// One shared record as both computers hold it, each with the stamps of its fields and
// list items: every field takes the newer side's value, every list is merged item by
// item; equal stamps go to the same side on both computers. The merged stamps are
// written canonically (fields stamped like the record's "*" are not named), so that
// two computers that agree write the same text.
struct StampedRecord {
    QJsonObject data;
    QJsonObject stamps;
};
StampedRecord syncMergeRecord(const QString &itemKey, const StampedRecord &local, const StampedRecord &remote);

// The latest stamp a record's stamps hold.
qint64 syncLatestStamp(const QJsonObject &stamps);

// The stamps without what `data` says by itself: fields stamped like the record, lists
// whose items all are.
QJsonObject syncCanonicalStamps(const QString &itemKey, const QJsonObject &data, QJsonObject stamps);

// The stamps without the removals of list items stamped before `before`: like a
// record's tombstone, an item's lives only so long.
QJsonObject syncForgetRemovals(QJsonObject stamps, qint64 before);

// The time a "changed here" mark is ordered by: when the change was made (`now` when
// unknown, never later), but after every stamp seen before it (`floor`).
qint64 syncMarkTime(const QJsonValue &mark, qint64 floor, qint64 now);

// Every "changed here" mark of a record's stamps given the time the change was made
// (`now` when unknown, never later), but no earlier than `floor`.
QJsonObject syncResolveStamps(QJsonObject stamps, qint64 floor, qint64 now);

// A record's stamps as a file holds them, taken as this computer reads outside stamps
// (`takenStamp`); false when one is damaged. Marks of changes made here are kept when
// `marks` (this computer's own settings), else damaged.
[[nodiscard]] bool syncTakeStamps(QJsonObject &stamps, qint64 nowMs, bool marks);
