/*
 * Adds, changes and removes single credential records. Each method edits a copy of the array,
 * stores it back in root and then gives noteChanges the root from before, even when no record
 * matched.
 */
#include "app/config.h"

namespace {

const QString credentialsKey = QStringLiteral("credentials");

} // namespace

void Config::putCredential(const QJsonObject &credential)
{
    QJsonArray records = root.value(credentialsKey).toArray();
    bool replaced = false;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // Compares the JSON values themselves, so a credential without an id replaces stored ones
        // without an id. The loop goes on after a hit and replaces every match.
        if (records.at(i).toObject().value("id") == credential.value("id")) {
            records.replace(i, credential);
            replaced = true;
        }
    }
    if (!replaced)
        records.append(credential);
    const QJsonObject before = root;
    root.insert(credentialsKey, records);
    noteChanges(before);
}

void Config::setCredentialSecret(const QString &id, bool stored)
{
    QJsonArray records = root.value(credentialsKey).toArray();
    for (qsizetype i = 0; i < records.size(); ++i) {
        QJsonObject record = records.at(i).toObject();
        if (record.value("id").toString() == id) {
            // Only this flag changes, the record's other members stay. An unknown id adds no
            // record.
            record.insert("hasSecret", stored);
            records.replace(i, record);
        }
    }
    const QJsonObject before = root;
    root.insert(credentialsKey, records);
    noteChanges(before);
}

void Config::removeCredential(const QString &id)
{
    QJsonArray records = root.value(credentialsKey).toArray();
    // Backwards, so removing an element does not make the loop skip the next.
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        if (records.at(i).toObject().value("id").toString() == id)
            records.removeAt(i);
    }
    const QJsonObject before = root;
    root.insert(credentialsKey, records);
    noteChanges(before);
}
