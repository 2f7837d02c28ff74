#include "app/sync_programs.h"

#include "app/json_text.h"
#include "app/setting_holds.h"

#include <QJsonArray>

namespace {

// `records` with the element of `id` replaced by `record`, appended when there is
// none, removed when `record` is empty.
QJsonArray withRecord(const QJsonArray &records, const QString &id, const QJsonObject &record)
{
    QJsonArray result;
    bool found = false;
    for (const QJsonValue &value : records) {
        if (jsonText(value.toObject().value("id")) != id) {
            result.append(value);
        } else if (!found) {
            found = true;
            if (!record.isEmpty())
                result.append(record);
        }
    }
    if (!found && !record.isEmpty())
        result.append(record);
    return result;
}

// `root` holding `record` as the item of the sync key `key`.
QJsonObject documentWith(const QJsonObject &root, const QString &key, const QJsonObject &record)
{
    QJsonObject document = root;
    if (key == QLatin1String("defaults:default")) {
        document.insert("defaults", record);
        return document;
    }
    const QString kind = key.section(QLatin1Char(':'), 0, 0);
    const QString id = key.section(QLatin1Char(':'), 1);
    const QString list = kind == QLatin1String("bar") ? QStringLiteral("buttonBars") : kind + QLatin1Char('s');
    QJsonObject withId = record;
    if (!withId.isEmpty())
        withId.insert("id", id);
    document.insert(list, withRecord(root.value(list).toArray(), id, withId));
    return document;
}

} // namespace

QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming,
                               const QJsonObject &root)
{
    // What arrives carries only declared keys, as the sync takes it.
    const QString kind = key.section(QLatin1Char(':'), 0, 0);
    const QJsonObject declared = declaredRecord(kind == QLatin1String("bar")        ? QStringLiteral("buttonBar")
                                                : kind == QLatin1String("defaults") ? QStringLiteral("session")
                                                                                    : kind,
                                                incoming, key);
    return importLines(settingsGate(documentWith(root, key, local), documentWith(root, key, declared)).all());
}
