#include "sync/sync_fields.h"

#include "app/config.h"
#include "app/setting_holds.h"
#include "sync/sync_lists.h"

#include <QSet>

#include <initializer_list>

namespace {

QJsonValue meaningOf(const QJsonObject &record, const QString &key, const QJsonObject &absent)
{
    const auto found = record.constFind(key);
    return found != record.constEnd() ? *found : absent.value(key);
}

bool sameMeaning(const QJsonObject &first, const QJsonObject &second, const QString &key,
                 const QJsonObject &absent)
{
    return meaningOf(first, key, absent) == meaningOf(second, key, absent);
}

QSet<QString> keysOf(std::initializer_list<const QJsonObject *> records)
{
    QSet<QString> keys;
    for (const QJsonObject *record : records) {
        for (auto it = record->begin(); it != record->end(); ++it)
            keys.insert(it.key());
    }
    return keys;
}

} // namespace

QJsonObject syncAbsentMeaning(const QString &itemKey)
{
    if (itemKey != QLatin1String("defaults:default"))
        return {};
    // What Config::effective lays the defaults over, and the form's bar row, whose
    // empty value is the global bar choice a missing key falls back to.
    QJsonObject absent = defaultSession();
    for (const QString &key : thisComputerKeys())
        absent.remove(key);
    absent.insert("buttonBar", QString());
    return absent;
}

bool syncSameRecord(const QJsonObject &first, const QJsonObject &second, const QJsonObject &absent)
{
    for (const QString &key : keysOf({&first, &second})) {
        if (!sameMeaning(first, second, key, absent))
            return false;
    }
    return true;
}

QJsonObject syncMergeFields(const QString &itemKey, const QJsonObject &base, const QJsonObject &local,
                            const QJsonObject &remote, bool remoteWins, const QJsonObject &absent)
{
    const QString kind = itemKey.section(QLatin1Char(':'), 0, 0);
    QJsonObject merged;
    for (const QString &key : keysOf({&base, &local, &remote})) {
        bool takeRemote = remoteWins;  // alike, or changed on both sides
        if (!sameMeaning(local, remote, key, absent)) {
            if (sameMeaning(local, base, key, absent)) {
                takeRemote = true;   // changed over there only
            } else if (sameMeaning(remote, base, key, absent)) {
                takeRemote = false;  // changed here only
            } else {
                // A list both changed keeps what each side added, item by item.
                const QJsonValue mine = meaningOf(local, key, absent);
                const SyncListShape shape = syncListShape(kind, key, mine);
                if (shape.kind != SyncListShape::Kind::None) {
                    merged.insert(key, syncMergeList(shape, meaningOf(base, key, absent), mine,
                                                     meaningOf(remote, key, absent), remoteWins));
                    continue;
                }
            }
        }
        const QJsonObject &side = takeRemote ? remote : local;
        if (side.contains(key))
            merged.insert(key, side.value(key));
    }
    return merged;
}
