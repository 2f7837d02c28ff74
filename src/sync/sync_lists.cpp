#include "sync/sync_lists.h"

#include "app/fields.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace {

using Kind = SyncListShape::Kind;

struct Item {
    QString id;        // what tells it apart: its key, or its whole text; a repeat is numbered
    QJsonValue value;  // the line or element as written
};

QHash<QString, SyncListShape> shapesOf(const QString &recordKind)
{
    QHash<QString, SyncListShape> shapes;
    for (const Field &field : fieldsOf(recordKind)) {
        SyncListShape shape;
        if (field.type == QLatin1String("multiline")) {
            shape.kind = Kind::Lines;
            shape.separator = QStringLiteral("\n");
            // A line that holds a record is that record's by its first column.
            shape.keyed = !field.records.isEmpty();
        } else if (!field.separator.isEmpty()) {
            shape.kind = Kind::Separated;
            shape.separator = field.separator;
        }
        if (shape.kind != Kind::None)
            shapes.insert(field.key, shape);
    }
    return shapes;
}


QList<Item> itemsOf(const SyncListShape &shape, const QJsonValue &value)
{
    QList<Item> items;
    QHash<QString, int> seen;
    const auto add = [&](QString id, const QJsonValue &item) {
        const int repeat = seen[id]++;
        if (repeat > 0)
            id += QLatin1Char('\x1f') + QString::number(repeat);
        items.append(Item{id, item});
    };
    if (shape.kind == Kind::Array) {
        for (const QJsonValue &element : value.toArray())
            add(syncValueText(element), element);
        return items;
    }
    for (const QString &part : value.toString().split(shape.separator)) {
        // Blank items say nothing; the list is written again without them.
        if (part.trimmed().isEmpty())
            continue;
        const QString id = shape.keyed ? part.section(QLatin1Char('\t'), 0, 0)
                                       : shape.kind == Kind::Separated ? part.trimmed() : part;
        add(id, part);
    }
    return items;
}

QHash<QString, QJsonValue> byId(const QList<Item> &items)
{
    QHash<QString, QJsonValue> map;
    for (const Item &item : items)
        map.insert(item.id, item.value);
    return map;
}

QStringList idsOf(const QList<Item> &items, const QHash<QString, QJsonValue> &within)
{
    QStringList ids;
    for (const Item &item : items) {
        if (within.contains(item.id))
            ids << item.id;
    }
    return ids;
}

bool sameItems(const QList<Item> &first, const QList<Item> &second)
{
    if (first.size() != second.size())
        return false;
    for (qsizetype i = 0; i < first.size(); ++i) {
        if (first.at(i).id != second.at(i).id || first.at(i).value != second.at(i).value)
            return false;
    }
    return true;
}

QJsonValue written(const SyncListShape &shape, const QList<Item> &items)
{
    if (shape.kind == Kind::Array) {
        QJsonArray array;
        for (const Item &item : items)
            array.append(item.value);
        return array;
    }
    QStringList parts;
    for (const Item &item : items)
        parts << item.value.toString();
    return parts.join(shape.separator);
}

} // namespace

QString syncRecordKind(const QString &syncKind)
{
    if (syncKind == QLatin1String("bar"))
        return QStringLiteral("buttonBar");
    if (syncKind == QLatin1String("defaults"))
        return QStringLiteral("session");
    return syncKind;
}

QString syncValueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

SyncListShape syncListShape(const QString &syncKind, const QString &key, const QJsonValue &value)
{
    static QHash<QString, QHash<QString, SyncListShape>> tables;
    const QString recordKind = syncRecordKind(syncKind);
    auto found = tables.find(recordKind);
    if (found == tables.end())
        found = tables.insert(recordKind, shapesOf(recordKind));
    const SyncListShape shape = found->value(key);
    if (shape.kind != Kind::None)
        return shape;
    if (value.isArray())
        return SyncListShape{Kind::Array, QString(), false};
    return shape;
}

QJsonValue syncMergeList(const SyncListShape &shape, const QJsonValue &base, const QJsonValue &local,
                         const QJsonValue &remote, bool remoteWins)
{
    const QList<Item> baseItems = itemsOf(shape, base);
    const QList<Item> localItems = itemsOf(shape, local);
    const QList<Item> remoteItems = itemsOf(shape, remote);
    const QHash<QString, QJsonValue> inBase = byId(baseItems);
    const QHash<QString, QJsonValue> inLocal = byId(localItems);
    const QHash<QString, QJsonValue> inRemote = byId(remoteItems);

    // Which items stay, with which version.
    QHash<QString, QJsonValue> kept;
    const auto decide = [&](const QString &id) {
        const bool b = inBase.contains(id), l = inLocal.contains(id), r = inRemote.contains(id);
        const QJsonValue was = inBase.value(id), mine = inLocal.value(id), theirs = inRemote.value(id);
        if (l && r) {
            if (mine == theirs || (b && theirs == was))
                kept.insert(id, mine);
            else if (b && mine == was)
                kept.insert(id, theirs);
            else
                kept.insert(id, remoteWins ? theirs : mine);
        } else if (l) {
            // Removed over there: it stays only as an edit here that is newer.
            if (!b || (mine != was && !remoteWins))
                kept.insert(id, mine);
        } else if (r) {
            if (!b || (theirs != was && remoteWins))
                kept.insert(id, theirs);
        }
    };
    for (const Item &item : localItems)
        decide(item.id);
    for (const Item &item : remoteItems)
        decide(item.id);

    // The items both hold keep the order of the side that changed it.
    QHash<QString, QJsonValue> common;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        if (inLocal.contains(it.key()) && inRemote.contains(it.key()))
            common.insert(it.key(), it.value());
    }
    const QStringList localOrder = idsOf(localItems, common);
    const QStringList remoteOrder = idsOf(remoteItems, common);
    const QStringList baseOrder = idsOf(baseItems, common);
    const auto asInBase = [&](const QStringList &order) {
        QStringList known;
        for (const QString &id : order) {
            if (inBase.contains(id))
                known << id;
        }
        return known == baseOrder;
    };
    QStringList sequence = localOrder;
    if (localOrder != remoteOrder && (asInBase(localOrder) || (!asInBase(remoteOrder) && remoteWins)))
        sequence = remoteOrder;

    // This side's own additions after what it put before them, the other side's after those.
    QSet<QString> ownAdded;
    qsizetype anchor = -1;
    for (const Item &item : localItems) {
        if (common.contains(item.id)) {
            anchor = std::max(anchor, sequence.indexOf(item.id));
        } else if (kept.contains(item.id)) {
            sequence.insert(++anchor, item.id);
            ownAdded.insert(item.id);
        }
    }
    anchor = -1;
    for (const Item &item : remoteItems) {
        if (common.contains(item.id)) {
            anchor = std::max(anchor, sequence.indexOf(item.id));
        } else if (kept.contains(item.id) && !inLocal.contains(item.id)) {
            qsizetype at = anchor + 1;
            while (at < sequence.size() && ownAdded.contains(sequence.at(at)))
                ++at;
            sequence.insert(at, item.id);
            anchor = at;
        }
    }

    QList<Item> merged;
    for (const QString &id : std::as_const(sequence))
        merged.append(Item{id, kept.value(id)});
    if (sameItems(merged, localItems))
        return local;
    if (sameItems(merged, remoteItems))
        return remote;
    return written(shape, merged);
}

QStringList syncListLosses(const SyncListShape &shape, const QJsonValue &local, const QJsonValue &merged)
{
    const QHash<QString, QJsonValue> after = byId(itemsOf(shape, merged));
    QStringList lost;
    for (const Item &item : itemsOf(shape, local)) {
        if (!after.contains(item.id) || after.value(item.id) != item.value)
            lost << syncValueText(item.value);
    }
    return lost;
}

QJsonValue syncCommonItems(const SyncListShape &shape, const QJsonValue &local, const QJsonValue &remote)
{
    const QHash<QString, QJsonValue> theirs = byId(itemsOf(shape, remote));
    QList<Item> common;
    for (const Item &item : itemsOf(shape, local)) {
        if (theirs.value(item.id) == item.value && theirs.contains(item.id))
            common.append(item);
    }
    return written(shape, common);
}
