/*
 * Strips JSON records down to the keys their field tables declare, descending into nested objects
 * and arrays of objects by the record kind a field names. keepDeclared drops keys from one record
 * and declaredValue handles one value; each calls the other until no nested records are left. The
 * entry points work on a copy and return it, and can list the unknown keys that were dropped.
 */
#include "app/setting_holds.h"

#include "app/fields.h"
#include "app/json_text.h"

// Closing the schema: what arrives from outside keeps only the keys the tables declare.

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}


void keepDeclared(const QString &kind, QJsonObject &record, const QString &label, QStringList *leftOut);

QJsonValue declaredValue(const Field &field, const QJsonValue &value, const QString &label, QStringList *leftOut)
{
    if (field.records.isEmpty())
        return value;
    if (value.isObject()) {
        QJsonObject record = value.toObject();
        keepDeclared(field.records, record, field.what.isEmpty() ? label : field.what, leftOut);
        return record;
    }
    if (!value.isArray())
        return value;
    const QList<Field> fields = fieldsOf(field.records);
    QJsonArray elements = value.toArray();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // Elements that are not objects stay in place, so the array keeps its length and order.
        if (!elements.at(i).isObject())
            continue;
        QJsonObject element = elements.at(i).toObject();
        // With `what` "Session" and an element titled web, the label is Session "web", and an
        // unknown key foo inside it is reported as Session "web": foo.
        const QString named = field.what.isEmpty() ? label : field.what + QLatin1Char(' ') + quoted(recordTitle(fields, element));
        keepDeclared(field.records, element, named, leftOut);
        elements.replace(i, element);
    }
    return elements;
}

void keepDeclared(const QString &kind, QJsonObject &record, const QString &label, QStringList *leftOut)
{
    const QList<Field> fields = fieldsOf(kind);
    // keys() hands back a list of its own, so removing and replacing entries below does not
    // disturb the loop.
    for (const QString &key : record.keys()) {
        const Field *field = fieldNamed(fields, key);
        if (!field || field->effects & Effect::State) {
            // The program's own record never travels; only what it does not know is named.
            if (leftOut && !field)
                *leftOut << (label.isEmpty() ? QString() : label + QStringLiteral(": ")) + key;
            record.remove(key);
            continue;
        }
        record.insert(key, declaredValue(*field, record.value(key), label, leftOut));
    }
}

} // namespace

QJsonObject declaredOnly(const QJsonObject &document, QStringList *leftOut)
{
    return declaredRecord(QStringLiteral("document"), document, QString(), leftOut);
}

QJsonObject declaredRecord(const QString &kind, const QJsonObject &record, const QString &label, QStringList *leftOut)
{
    QJsonObject kept = record;
    keepDeclared(kind, kept, label, leftOut);
    return kept;
}

QStringList thisComputerKeys(const QString &kind)
{
    QStringList keys;
    for (const Field &field : fieldsOf(kind)) {
        if (field.effects & Effect::ThisComputer)
            keys << field.key;
    }
    return keys;
}
