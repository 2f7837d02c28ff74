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

} // namespace

QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming,
                               const QJsonObject &root)
{
    HeldItems held;
    const QString id = key.section(QLatin1Char(':'), 1);
    const QJsonObject defaults = root.value("defaults").toObject();
    const QJsonArray credentials = root.value("credentials").toArray();
    if (key.startsWith(QLatin1String("session:"))) {
        if (incoming.isEmpty())
            return {};
        sessionHolds(QStringLiteral("Session \"") + jsonText(incoming.value("name")) + QLatin1Char('"'), local,
                     incoming, defaults, credentials, held);
        if (startupUses(root, id)) {
            QJsonObject record = incoming;
            record.insert("id", id);
            QJsonObject after = root;
            after.insert("sessions", withRecord(root.value("sessions").toArray(), id, record));
            startupHolds(root, after, held);
        }
    } else if (key == QLatin1String("defaults:default")) {
        defaultsHolds(root, local, incoming, held);
        if (startupUses(root)) {
            QJsonObject after = root;
            after.insert("defaults", incoming);
            startupHolds(root, after, held);
        }
    } else if (key.startsWith(QLatin1String("command:"))) {
        commandHolds(local, incoming, held.programs);
    } else if (key.startsWith(QLatin1String("credential:"))) {
        QJsonObject record = incoming;
        if (!record.isEmpty())
            record.insert("id", id);
        credentialHolds(root, credentials, withRecord(credentials, id, record), held);
    }
    return importLines(held.all());
}
