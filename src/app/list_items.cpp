/*
 * Turns a stored field value into a list of items and back. listShape decides how a field holds
 * its list, from a table built out of the field declarations the first time a record kind is asked
 * for, or else from the value itself. listItems splits a value by that shape and listValue joins
 * the items again, so both need the same shape.
 */
#include "app/list_items.h"

#include "app/fields.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QStringList>

namespace {

using Kind = ListShape::Kind;

QHash<QString, ListShape> shapesOf(const QString &recordKind)
{
    QHash<QString, ListShape> shapes;
    for (const Field &field : fieldsOf(recordKind)) {
        ListShape shape;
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

} // namespace

ListShape listShape(const QString &recordKind, const QString &key, const QJsonValue &value)
{
    // A large sync merges on a worker thread while forms stamp their writes here.
    static QMutex mutex;
    static QHash<QString, QHash<QString, ListShape>> tables;
    ListShape shape;
    {
        // The lock also covers building a table, so shapesOf must never lead back into listShape:
        // the mutex is not recursive. The shape is copied out under the lock, as a later insert
        // may move the entries.
        const QMutexLocker locked(&mutex);
        auto found = tables.find(recordKind);
        if (found == tables.end())
            found = tables.insert(recordKind, shapesOf(recordKind));
        shape = found->value(key);
    }
    if (shape.kind != Kind::None)
        return shape;
    if (value.isArray())
        return ListShape{Kind::Array, QString(), false};
    return shape;
}

QList<ListItem> listItems(const ListShape &shape, const QJsonValue &value)
{
    QList<ListItem> items;
    if (shape.kind == Kind::Array) {
        for (const QJsonValue &element : value.toArray())
            items.append(ListItem{listValueText(element), element});
        return items;
    }
    for (const QString &part : value.toString().split(shape.separator)) {
        if (part.trimmed().isEmpty())
            continue;
        // The key is trimmed but the value keeps its spaces: with separator ",", "a, b,,c" gives
        // keys "a", "b", "c" and is written back as "a, b,c".
        const QString key = shape.keyed ? part.section(QLatin1Char('\t'), 0, 0)
                                        : shape.kind == Kind::Separated ? part.trimmed() : part;
        items.append(ListItem{key, part});
    }
    return items;
}

QJsonValue listValue(const ListShape &shape, const QList<ListItem> &items)
{
    if (shape.kind == Kind::Array) {
        QJsonArray array;
        for (const ListItem &item : items)
            array.append(item.value);
        return array;
    }
    QStringList parts;
    for (const ListItem &item : items)
        parts << item.value.toString();
    return parts.join(shape.separator);
}

QString listValueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // A JSON document holds only an array or object at its top, so the value is wrapped in an
    // array and the brackets are cut off: true becomes "[true]", then "true".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}
