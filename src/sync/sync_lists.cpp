#include "sync/sync_lists.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

struct Side {
    const StampedList &list;
    QHash<QString, qsizetype> index;  // id → place
    explicit Side(const StampedList &stamped) : list(stamped)
    {
        for (qsizetype i = 0; i < list.ids.size(); ++i)
            index.insert(list.ids.at(i), i);
    }
    bool holds(const QString &id) const { return index.contains(id); }
    qint64 at(const QString &id) const { return stampValue(list.at.at(index.value(id))); }
    const ListItem &item(const QString &id) const { return list.items.at(index.value(id)); }
    qint64 removed(const QString &id) const { return stampValue(list.gone.value(id), -1); }
};

QByteArray digestOf(const QJsonValue &value)
{
    return QCryptographicHash::hash(syncValueText(value).toUtf8(), QCryptographicHash::Sha256);
}

// The order in which a side holds the items both sides keep. Two sides that order
// them alike give the same digest, and then either may lead; else the larger leads,
// on every computer.
template <typename IdHere>
QByteArray orderDigest(const StampedList &side, const QSet<QString> &both,
                       const QHash<QString, std::pair<ListItem, QJsonValue>> &kept, const IdHere &idHere)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &id : side.ids) {
        const auto found = kept.constFind(idHere(side, id));
        if (found == kept.constEnd() || !both.contains(found.key()))
            continue;
        const QByteArray text = syncValueText(found->first.value).toUtf8();
        hash.addData(QByteArray::number(text.size()) + ':' + text);
    }
    return hash.result();
}

// Of two versions stamped alike, both computers take the same one.
bool remoteIsNewer(qint64 mine, const QJsonValue &myValue, qint64 theirs, const QJsonValue &theirValue)
{
    return theirs > mine || (theirs == mine && digestOf(theirValue) > digestOf(myValue));
}

} // namespace

QString syncRecordKind(const QString &syncKind)
{
    return sharedRecordKind(syncKind);
}

QString syncValueText(const QJsonValue &value)
{
    return listValueText(value);
}

SyncListShape syncListShape(const QString &syncKind, const QString &key, const QJsonValue &value)
{
    return listShape(syncRecordKind(syncKind), key, value);
}

StampedList syncMergeList(const StampedList &local, const StampedList &remote)
{
    const Side mine(local), theirs(remote);
    // Two computers that added the same line each under an id of its own hold one item.
    QHash<QString, QString> sameAs;  // a remote id → the local id of its twin
    {
        QHash<QString, QString> ownNew;  // value text → local id held only here
        for (const QString &id : local.ids) {
            if (!theirs.holds(id) && theirs.removed(id) < 0)
                ownNew.insert(syncValueText(mine.item(id).value), id);
        }
        for (const QString &id : remote.ids) {
            if (mine.holds(id) || mine.removed(id) >= 0)
                continue;
            const QString twin = ownNew.take(syncValueText(theirs.item(id).value));
            if (!twin.isEmpty())
                sameAs.insert(id, twin);
        }
    }

    StampedList merged;
    QHash<QString, std::pair<ListItem, QJsonValue>> kept;  // id → item and stamp
    for (const QString &id : local.ids) {
        const ListItem &item = mine.item(id);
        const qint64 at = mine.at(id);
        if (theirs.holds(id)) {
            const qint64 other = theirs.at(id);
            if (remoteIsNewer(at, item.value, other, theirs.item(id).value))
                kept.insert(id, {theirs.item(id), other});
            else
                kept.insert(id, {item, at});
        } else if (theirs.removed(id) < at) {
            kept.insert(id, {item, at});  // added here, or changed after the removal
        }
    }
    for (const QString &id : remote.ids) {
        if (mine.holds(id) || sameAs.contains(id))
            continue;
        if (mine.removed(id) < theirs.at(id))
            kept.insert(id, {theirs.item(id), theirs.at(id)});
    }
    for (auto it = sameAs.cbegin(); it != sameAs.cend(); ++it) {
        const qint64 at = std::max(mine.at(it.value()), theirs.at(it.key()));
        kept[it.value()].second = at;
    }
    for (const StampedList *side : {&local, &remote}) {
        for (auto it = side->gone.begin(); it != side->gone.end(); ++it) {
            if (kept.contains(it.key()))
                continue;
            const qint64 when = stampValue(it.value());
            if (when > stampValue(merged.gone.value(it.key()), -1))
                merged.gone.insert(it.key(), when);
        }
    }

    // The order of the items both keep is that of the side that ordered them last
    // (on a tie, the same side on both computers); the other side's own items follow
    // the item they followed there, after the leading side's own.
    const auto idHere = [&](const StampedList &side, const QString &id) {
        return &side == &remote ? sameAs.value(id, id) : id;
    };
    QSet<QString> both;
    for (const QString &id : remote.ids) {
        if (mine.holds(idHere(remote, id)))
            both.insert(idHere(remote, id));
    }
    const qint64 myOrder = stampValue(local.order), theirOrder = stampValue(remote.order);
    const bool theirsLead = theirOrder > myOrder
        || (theirOrder == myOrder && orderDigest(remote, both, kept, idHere) > orderDigest(local, both, kept, idHere));
    const StampedList &lead = theirsLead ? remote : local;
    const StampedList &follow = theirsLead ? local : remote;
    QSet<QString> inFollow;
    for (const QString &id : follow.ids)
        inFollow.insert(idHere(follow, id));
    const auto followHolds = [&](const QString &id) { return inFollow.contains(id); };
    QStringList sequence;
    for (const QString &id : lead.ids) {
        if (kept.contains(idHere(lead, id)))
            sequence << idHere(lead, id);
    }
    qsizetype anchor = -1;
    for (const QString &raw : follow.ids) {
        const QString id = idHere(follow, raw);
        if (!kept.contains(id))
            continue;
        const qsizetype there = sequence.indexOf(id);
        if (there >= 0) {
            anchor = std::max(anchor, there);
            continue;
        }
        // After the leading side's own items at that place.
        qsizetype at = anchor + 1;
        while (at < sequence.size() && !followHolds(sequence.at(at)))
            ++at;
        sequence.insert(at, id);
        anchor = at;
    }
    for (const QString &id : std::as_const(sequence)) {
        merged.ids << id;
        merged.items << kept.value(id).first;
        merged.at << kept.value(id).second;
    }
    merged.order = std::max(myOrder, theirOrder);
    return merged;
}

QStringList syncListLosses(const SyncListShape &shape, const QJsonValue &local, const QJsonValue &merged)
{
    QHash<QString, int> after;
    for (const ListItem &item : listItems(shape, merged))
        ++after[syncValueText(item.value)];
    QStringList lost;
    for (const ListItem &item : listItems(shape, local)) {
        int &left = after[syncValueText(item.value)];
        if (left > 0)
            --left;
        else
            lost << syncValueText(item.value);
    }
    return lost;
}
