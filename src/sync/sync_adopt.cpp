#include "sync/sync_adopt.h"

#include "app/stamps.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <utility>

namespace {

// Each key of an object as the merge left it, unless it was changed here meanwhile;
// `levels` deeper, an object both sides changed is taken apart the same way.
// Unchanged containers share their data, so the comparisons of untouched parts are cheap.
QJsonObject adoptKeys(const QJsonObject &before, const QJsonObject &now, const QJsonObject &merged, int levels)
{
    if (now == before)
        return merged;
    if (merged == before)
        return now;
    QJsonObject adopted = merged;
    QSet<QString> keys;
    for (const QJsonObject *side : {&before, &now}) {
        for (auto it = side->begin(); it != side->end(); ++it)
            keys.insert(it.key());
    }
    for (const QString &key : std::as_const(keys)) {
        const QJsonValue was = before.value(key), is = now.value(key), took = merged.value(key);
        if (is == was)
            continue;
        if (levels > 0 && is.isObject() && took.isObject() && took != was)
            adopted.insert(key, adoptKeys(was.toObject(), is.toObject(), took.toObject(), levels - 1));
        else if (is.isUndefined())
            adopted.remove(key);
        else
            adopted.insert(key, is);
    }
    return adopted;
}

QHash<QString, QJsonObject> recordsById(const QJsonArray &records)
{
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QString id = record.value("id").toString();
        if (!id.isEmpty())
            byId.insert(id, record);
    }
    return byId;
}

// A shared list in the order it has here, each record as the merge left it unless it
// was changed here meanwhile (then field by field), then what the merge brought.
QJsonArray adoptRecords(const QJsonArray &before, const QJsonArray &now, const QJsonArray &merged)
{
    if (now == before)
        return merged;
    if (merged == before)
        return now;
    const QHash<QString, QJsonObject> was = recordsById(before), took = recordsById(merged);
    QJsonArray adopted;
    QSet<QString> placed;
    for (const QJsonValue &value : now) {
        const QJsonObject record = value.toObject();
        const QString id = record.value("id").toString();
        if (id.isEmpty()) {
            adopted.append(value);
            continue;
        }
        placed.insert(id);
        const auto old = was.constFind(id);
        const auto merge = took.constFind(id);
        if (old != was.constEnd() && *old == record) {
            // Untouched here: as the merge left it, or gone with it.
            if (merge != took.constEnd())
                adopted.append(*merge);
        } else if (merge == took.constEnd()) {
            adopted.append(record);
        } else {
            adopted.append(adoptKeys(old != was.constEnd() ? *old : QJsonObject(), record, *merge, 0));
        }
    }
    for (const QJsonValue &value : merged) {
        const QString id = value.toObject().value("id").toString();
        if (!id.isEmpty() && !placed.contains(id) && !was.contains(id))
            adopted.append(value);
    }
    return adopted;
}

// The explicit folders: those here, less what the merge removed, then what it added.
QJsonArray adoptFolders(const QJsonArray &before, const QJsonArray &now, const QJsonArray &merged)
{
    if (now == before)
        return merged;
    if (merged == before)
        return now;
    QSet<QString> was, took, kept;
    for (const QJsonValue &value : before)
        was.insert(value.toString());
    for (const QJsonValue &value : merged)
        took.insert(value.toString());
    QJsonArray adopted;
    for (const QJsonValue &value : now) {
        const QString path = value.toString();
        if ((took.contains(path) || !was.contains(path)) && !kept.contains(path)) {
            adopted.append(value);
            kept.insert(path);
        }
    }
    for (const QJsonValue &value : merged) {
        const QString path = value.toString();
        if (!was.contains(path) && !kept.contains(path)) {
            adopted.append(value);
            kept.insert(path);
        }
    }
    return adopted;
}

} // namespace

QJsonObject syncAdopt(const QJsonObject &before, const QJsonObject &now, const QJsonObject &merged)
{
    QJsonObject adopted = adoptKeys(before, now, merged, 0);
    const auto present = [&](const QString &key) {
        return before.contains(key) || now.contains(key) || merged.contains(key);
    };
    for (const SharedList &list : sharedLists()) {
        if (present(list.arrayKey))
            adopted.insert(list.arrayKey, adoptRecords(before.value(list.arrayKey).toArray(),
                                                       now.value(list.arrayKey).toArray(),
                                                       merged.value(list.arrayKey).toArray()));
    }
    const QString folders = QStringLiteral("folders");
    if (present(folders))
        adopted.insert(folders, adoptFolders(before.value(folders).toArray(), now.value(folders).toArray(),
                                             merged.value(folders).toArray()));
    // Fields one by one; stamps by record and by field, so the marks of what changed
    // here stay beside it.
    for (const auto &[key, levels] : {std::pair{QStringLiteral("defaults"), 0}, std::pair{QStringLiteral("global"), 0},
                                      std::pair{stampsKey, 2}}) {
        if (present(key))
            adopted.insert(key, adoptKeys(before.value(key).toObject(), now.value(key).toObject(),
                                          merged.value(key).toObject(), levels));
    }
    // The merge's own record of what it merged.
    if (merged.contains(QStringLiteral("syncState")))
        adopted.insert(QStringLiteral("syncState"), merged.value(QStringLiteral("syncState")));
    return adopted;
}
