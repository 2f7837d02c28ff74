/*
 * Works on the stamps that say when each field, list item and removal of a shared record last
 * changed, and merges two versions of a record by them. A stamps object holds either a plain stamp
 * per key or, for a list, an object with "order", "at" and "gone", so most functions here branch
 * on whether the value is an object. The merge goes key by key, hands lists to syncMergeList, and
 * ends in syncCanonicalStamps, which drops the stamps that the record's "*" already implies.
 * Nothing is shared between calls: each works on its arguments alone.
 */
#include "sync/sync_fields.h"

#include "app/stamps.h"
#include "sync/sync_lists.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace {

QByteArray digestOf(const QJsonValue &value)
{
    return QCryptographicHash::hash(syncValueText(value).toUtf8(), QCryptographicHash::Sha256);
}

// Compares values place by place, so a different order counts as different; ids and stamps play no
// part.
bool sameItems(const StampedList &first, const QList<ListItem> &second)
{
    if (first.items.size() != second.size())
        return false;
    for (qsizetype i = 0; i < second.size(); ++i) {
        if (first.items.at(i).value != second.at(i).value)
            return false;
    }
    return true;
}

// Only booleans and change marks are turned into times; a stamp that is already a time passes
// through as it is.
QJsonValue resolved(const QJsonValue &stamp, qint64 floor, qint64 now)
{
    if (!stamp.isBool() && !isChangeMark(stamp))
        return stamp;
    return syncMarkTime(stamp, floor, now);
}

} // namespace

qint64 syncMarkTime(const QJsonValue &mark, qint64 floor, qint64 now)
{
    // The cap at `now` comes first and the floor last, so the floor wins when the two conflict: a
    // mark of 300 with now 400 and floor 500 gives 500, a time ahead of this clock but not behind
    // a stamp already seen.
    return std::max(floor, std::min(markTime(mark, now), now));
}

qint64 syncLatestStamp(const QJsonObject &stamps)
{
    // Stays 0 for a record without stamps.
    qint64 latest = 0;
    for (auto it = stamps.begin(); it != stamps.end(); ++it) {
        if (it.key() == QLatin1String("h"))
            continue;
        if (!it.value().isObject()) {
            latest = std::max(latest, stampValue(it.value()));
            continue;
        }
        const QJsonObject list = it.value().toObject();
        latest = std::max(latest, stampValue(list.value("order")));
        for (const QJsonValue &at : list.value("at").toArray())
            latest = std::max(latest, stampValue(at));
        // A removal counts as a change too, and may be the latest one in the list.
        const QJsonObject gone = list.value("gone").toObject();
        for (auto removed = gone.begin(); removed != gone.end(); ++removed)
            latest = std::max(latest, stampValue(removed.value()));
    }
    return latest;
}

QJsonObject syncForgetRemovals(QJsonObject stamps, qint64 before)
{
    for (auto it = stamps.begin(); it != stamps.end(); ++it) {
        QJsonObject list = it.value().toObject();
        QJsonObject gone = list.value("gone").toObject();
        // Also the way out for plain stamps: toObject() makes an empty object of them, and writing
        // that back would wipe the stamp.
        if (gone.isEmpty())
            continue;
        // keys() returns a list of its own, so entries can be removed during the loop. A removal
        // stamped exactly `before` stays.
        for (const QString &id : gone.keys()) {
            if (stampValue(gone.value(id)) < before)
                gone.remove(id);
        }
        // An empty "gone" would make these stamps compare unequal to the same stamps without the
        // key.
        if (gone.isEmpty())
            list.remove("gone");
        else
            list.insert("gone", gone);
        it.value() = list;
    }
    return stamps;
}

QJsonObject syncResolveStamps(QJsonObject stamps, qint64 floor, qint64 now)
{
    for (auto it = stamps.begin(); it != stamps.end(); ++it) {
        if (!it.value().isObject()) {
            it.value() = resolved(it.value(), floor, now);
            continue;
        }
        QJsonObject list = it.value().toObject();
        list.insert("order", resolved(list.value("order"), floor, now));
        QJsonArray at = list.value("at").toArray();
        for (auto item = at.begin(); item != at.end(); ++item)
            *item = resolved(*item, floor, now);
        // Written back even when the list had no "at", which then becomes an empty array; "gone"
        // is written only when it holds something.
        list.insert("at", at);
        QJsonObject gone = list.value("gone").toObject();
        for (auto removed = gone.begin(); removed != gone.end(); ++removed)
            removed.value() = resolved(removed.value(), floor, now);
        if (!gone.isEmpty())
            list.insert("gone", gone);
        it.value() = list;
    }
    return stamps;
}

// Works in place and stops at the first damaged stamp, so after false the object may be partly
// converted and should not be used.
bool syncTakeStamps(QJsonObject &stamps, qint64 nowMs, bool marks)
{
    const auto take = [&](QJsonValue &stamp) {
        // Marks are kept unchanged here; they get their time in syncResolveStamps.
        if (marks && (stamp.isBool() || isChangeMark(stamp)))
            return true;
        const std::optional<qint64> taken = takenStamp(stamp, nowMs);
        if (taken)
            stamp = *taken;
        return taken.has_value();
    };
    stamps.remove("h");
    for (auto it = stamps.begin(); it != stamps.end(); ++it) {
        // The iterator yields a reference proxy, not a QJsonValue, so each stamp is copied out,
        // converted and written back.
        QJsonValue value = it.value();
        if (!value.isObject()) {
            if (!take(value))
                return false;
            it.value() = value;
            continue;
        }
        QJsonObject list = value.toObject();
        const QJsonValue atValue = list.value("at"), goneValue = list.value("gone");
        // toArray() and toObject() turn a value of the wrong type into an empty container, which
        // would hide the damage. A missing key is allowed.
        if ((!atValue.isUndefined() && !atValue.isArray()) || (!goneValue.isUndefined() && !goneValue.isObject()))
            return false;
        if (list.contains("order")) {
            QJsonValue order = list.value("order");
            if (!take(order))
                return false;
            list.insert("order", order);
        }
        QJsonArray at = atValue.toArray();
        for (auto item = at.begin(); item != at.end(); ++item) {
            QJsonValue stamp = *item;
            if (!take(stamp))
                return false;
            *item = stamp;
        }
        if (list.contains("at"))
            list.insert("at", at);
        QJsonObject gone = goneValue.toObject();
        for (auto removed = gone.begin(); removed != gone.end(); ++removed) {
            QJsonValue stamp = removed.value();
            if (!take(stamp))
                return false;
            removed.value() = stamp;
        }
        if (list.contains("gone"))
            list.insert("gone", gone);
        it.value() = list;
    }
    return true;
}

QJsonObject syncCanonicalStamps(const QString &itemKey, const QJsonObject &data, QJsonObject stamps)
{
    stamps.remove("h");
    const QJsonValue all = fieldStamp(stamps, QStringLiteral("*"));
    stamps.insert("*", all);
    const QString kind = itemKey.section(QLatin1Char(':'), 0, 0);
    for (const QString &key : stamps.keys()) {
        const QJsonValue stamp = stamps.value(key);
        if (key == QLatin1String("*"))
            continue;
        if (!stamp.isObject()) {
            // With "*" at 900, a field at 900 loses its entry and one at 950 keeps it.
            if (stamp == all)
                stamps.remove(key);
            continue;
        }
        const ListShape shape = syncListShape(kind, key, data.value(key));
        // Builds the stamps this list would have if nothing but "*" were known. An entry equal to
        // that adds nothing and can go, which is why `data` must be the record these stamps belong
        // to.
        const StampedList plain = stampedList(shape, data.value(key), QJsonValue(), all);
        if (listStamps(plain) == stamp.toObject())
            stamps.remove(key);
    }
    return stamps;
}

StampedRecord syncMergeRecord(const QString &itemKey, const StampedRecord &local, const StampedRecord &remote)
{
    const QString kind = itemKey.section(QLatin1Char(':'), 0, 0);
    const QJsonObject absent = recordAbsentMeaning(itemKey);
    QSet<QString> keys;
    // Stamps are searched as well as data, since a field cleared on one side may be left only in
    // its stamps.
    for (const QJsonObject *object : {&local.data, &remote.data, &local.stamps, &remote.stamps}) {
        for (auto it = object->begin(); it != object->end(); ++it)
            keys.insert(it.key());
    }
    keys.remove(QStringLiteral("*"));
    keys.remove(QStringLiteral("h"));
    StampedRecord merged;
    const qint64 all = std::max(stampValue(fieldStamp(local.stamps, "*")), stampValue(fieldStamp(remote.stamps, "*")));
    merged.stamps.insert("*", all);
    for (const QString &key : std::as_const(keys)) {
        const QJsonValue mine = meaningOf(local.data, key, absent), theirs = meaningOf(remote.data, key, absent);
        const bool listLike = local.stamps.value(key).isObject() || remote.stamps.value(key).isObject()
            || mine.isArray() || theirs.isArray();
        const ListShape shape = syncListShape(kind, key, mine.isArray() ? mine : theirs);
        // A key of the Array kind is merged as a list only if a side has an array or list stamps
        // for it; otherwise it is a plain field.
        if (shape.kind != ListShape::Kind::None && (listLike || shape.kind != ListShape::Kind::Array)) {
            const StampedList ours = stampedList(shape, mine, local.stamps.value(key), fieldStamp(local.stamps, key));
            const StampedList others =
                stampedList(shape, theirs, remote.stamps.value(key), fieldStamp(remote.stamps, key));
            const StampedList list = syncMergeList(ours, others);
            // A list one side holds as merged is written as that side wrote it.
            const QJsonObject *side = sameItems(list, ours.items) ? &local.data
                : sameItems(list, others.items)                  ? &remote.data
                                                                 : nullptr;
            // If the side that matches lacks the key, the key stays out of the data, though its
            // stamps are still recorded below.
            if (!side)
                merged.data.insert(key, listValue(shape, list.items));
            else if (side->contains(key))
                merged.data.insert(key, side->value(key));
            merged.stamps.insert(key, listStamps(list));
            continue;
        }
        const qint64 at = stampValue(fieldStamp(local.stamps, key));
        const qint64 other = stampValue(fieldStamp(remote.stamps, key));
        // Each computer sees itself as local, so a tie cannot go to "local": the larger digest
        // wins, which is the same value on both.
        const bool takeRemote = mine != theirs && (other > at || (other == at && digestOf(theirs) > digestOf(mine)));
        // Alike in meaning, one side holding the key and the other not: both computers
        // settle on the text without it.
        const bool remoteLacks = mine == theirs && !remote.data.contains(key);
        // The side's own text is copied, not the meaning compared above. A winning side without
        // the key leaves it out, and so a cleared field stays cleared.
        const QJsonObject &side = takeRemote || remoteLacks ? remote.data : local.data;
        if (side.contains(key))
            merged.data.insert(key, side.value(key));
        // Equal values stamped 100 and 300 become 300; otherwise the stamp goes with the value
        // taken.
        merged.stamps.insert(key, mine == theirs ? std::max(at, other) : takeRemote ? other : at);
    }
    // Must come after the loop, as list stamps are checked against the finished data.
    merged.stamps = syncCanonicalStamps(itemKey, merged.data, merged.stamps);
    return merged;
}
