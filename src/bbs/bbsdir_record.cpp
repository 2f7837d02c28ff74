/*
 * Packs a JSON entry into one UTF-8 buffer with end offsets, a port number and an object of
 * leftovers, and builds the JSON again on request. The constructor puts each member in exactly one
 * of those three places, and the readers and toJson() look there again. Override handling sits on
 * top of the plain lookup. A list type keeps the records in order, and a separate writer turns
 * long runs of objects into array text.
 */
#include "bbs/bbsdir_record.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QLatin1String>

#include <limits>

namespace {

// Indexed by BbsField, so the order here must follow the enum.
const QLatin1String fieldNames[bbsFieldCount] = {
    QLatin1String("id"),     QLatin1String("name"),        QLatin1String("protocol"), QLatin1String("host"),
    QLatin1String("username"), QLatin1String("description"), QLatin1String("source"), QLatin1String("lastConnected"),
};
const QLatin1String portKey("port");

int fieldOf(const QString &key)
{
    for (int field = 0; field < bbsFieldCount; ++field) {
        if (key == fieldNames[field])
            return field;
    }
    return -1;
}

// Only a number the JSON holds as an integer is kept as one: a fraction, or a
// whole number written as a float, is written back the way it was read.
bool portFits(const QJsonValue &value, qint32 &port)
{
    if (!value.isDouble())
        return false;
    // The CBOR form tells integers from floating point numbers, while isDouble() is true for both.
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (!number.isInteger())
        return false;
    const qint64 whole = number.toInteger();
    if (whole < std::numeric_limits<qint32>::min() || whole > std::numeric_limits<qint32>::max())
        return false;
    // Written on success only: a refused port leaves portNumber at 0, so operator== can compare it
    // even when hasPort is false.
    port = qint32(whole);
    return true;
}

} // namespace

BbsRecord::BbsRecord(const QJsonObject &entry)
{
    // Collected per field first, because the object's key order is not the enum order the offsets
    // need.
    QByteArray parts[bbsFieldCount];
    qsizetype total = 0;
    for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        const int field = fieldOf(key);
        // UTF-8 cannot carry a lone surrogate, which a hand-edited file may escape.
        if (field >= 0 && value.isString() && QStringView(value.toString()).isValidUtf16()) {
            parts[field] = value.toString().toUtf8();
            total += parts[field].size();
            // An empty string sets its bit too, which keeps it apart from a missing member. Eight
            // fields fill the quint8.
            present |= quint8(1U << field);
        } else if (key == portKey && portFits(value, portNumber)) {
            hasPort = true;
        } else {
            others.insert(key, value);
        }
    }
    texts.reserve(total);
    for (int field = 0; field < bbsFieldCount; ++field) {
        texts += parts[field];
        // Id "a1" and name "Foo" give ends 2 and 5; a field without text repeats the end before
        // it, so its slice is empty.
        ends[size_t(field)] = quint32(texts.size());
    }
}

QJsonObject BbsRecord::toJson() const
{
    QJsonObject entry = others;
    for (int field = 0; field < bbsFieldCount; ++field) {
        if (hasText(BbsField(field)))
            entry.insert(fieldNames[field], text(BbsField(field)));
    }
    if (hasPort)
        entry.insert(portKey, portNumber);
    return entry;
}

bool BbsRecord::hasText(BbsField field) const
{
    return present & (1U << int(field));
}

// The view points into this record's buffer, so it must not outlive the record or a change to it.
QByteArrayView BbsRecord::utf8(BbsField field) const
{
    const auto index = size_t(field);
    const quint32 start = index == 0 ? 0 : ends[index - 1];
    return QByteArrayView(texts.constData() + start, ends[index] - start);
}

QString BbsRecord::text(BbsField field) const
{
    return hasText(field) ? QString::fromUtf8(utf8(field)) : QString();
}

int BbsRecord::port() const
{
    // A port left in the JSON, such as 23.5 or a text, comes out as 0 here.
    return hasPort ? portNumber : others.value(portKey).toInt();
}

QJsonValue BbsRecord::value(const QString &key) const
{
    const int field = fieldOf(key);
    if (field >= 0 && hasText(BbsField(field)))
        return text(BbsField(field));
    if (key == portKey && hasPort)
        return portNumber;
    return others.value(key);
}

bool BbsRecord::hasOverride() const
{
    return others.value(QLatin1String("override")).isObject();
}

// A member present in the override wins even when it is null; other keys fall through to the
// stored value.
QJsonValue BbsRecord::effectiveValue(const QString &key) const
{
    if (hasOverride()) {
        const QJsonObject override = others.value(QLatin1String("override")).toObject();
        const auto found = override.constFind(key);
        if (found != override.constEnd())
            return *found;
    }
    return value(key);
}

bool BbsRecord::operator==(const BbsRecord &other) const
{
    return present == other.present && hasPort == other.hasPort && portNumber == other.portNumber
           && ends == other.ends && texts == other.texts && others == other.others;
}

BbsEntries::BbsEntries(const QJsonArray &array)
{
    records.reserve(array.size());
    for (const QJsonValue &value : array)
        records.append(BbsRecord(value.toObject()));
}

QJsonArray BbsEntries::toJson() const
{
    QJsonArray array;
    for (const BbsRecord &record : records)
        array.append(record.toJson());
    return array;
}

qsizetype BbsEntries::indexOf(const QString &id) const
{
    const QByteArray wanted = id.toUtf8();
    for (qsizetype i = 0; i < records.size(); ++i) {
        const BbsRecord &record = records.at(i);
        // The hasText() test keeps an empty wanted id from matching entries that have no id.
        if (record.hasText(BbsField::Id) && record.utf8(BbsField::Id) == wanted)
            return i;
    }
    return -1;
}

bool BbsEntries::operator==(const BbsEntries &other) const
{
    // Copies that still share their records are equal without a look at them.
    return records.constData() == other.records.constData() ? records.size() == other.records.size()
                                                            : records == other.records;
}

void bbsAppendJson(QByteArray &text, qsizetype count, const std::function<QJsonObject(qsizetype)> &object)
{
    // 2500 objects go out as 1024, 1024 and 452. The enclosing brackets are left to the caller,
    // and a count of 0 appends nothing.
    constexpr qsizetype batch = 1024;
    for (qsizetype start = 0; start < count; start += batch) {
        QJsonArray part;
        for (qsizetype at = start; at < qMin(count, start + batch); ++at)
            part.append(object(at));
        const QByteArray json = QJsonDocument(part).toJson(QJsonDocument::Compact);
        if (start > 0)
            text += ',';
        text += QByteArrayView(json).sliced(1, json.size() - 2);  // without the array's brackets
    }
}
