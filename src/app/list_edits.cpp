#include "app/list_edits.h"

#include "app/value_changes.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace {

using Kind = ListShape::Kind;

struct Item {
    QString text;  // the item as written, what tells two items alike
    QString key;   // what tells it apart from the others: its first column, or its text
    QJsonValue value;
};

QList<Item> itemsOf(const ListShape &shape, const QJsonValue &list)
{
    QList<Item> items;
    if (shape.kind == Kind::Array) {
        for (const QJsonValue &element : list.toArray()) {
            const QString text = element.isString()
                ? element.toString()
                : QString::fromUtf8(QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact));
            items.append(Item{text, text, element});
        }
        return items;
    }
    for (QString part : list.toString().split(shape.separator)) {
        // Blank items say nothing; an edited list is written again without them.
        if (part.trimmed().isEmpty())
            continue;
        if (shape.kind == Kind::Separated)
            part = part.trimmed();
        const QString key = shape.keyed ? part.section(QLatin1Char('\t'), 0, 0) : part;
        items.append(Item{part, key, part});
    }
    return items;
}

QJsonValue written(const ListShape &shape, const QList<QJsonValue> &values)
{
    if (shape.kind == Kind::Array) {
        QJsonArray array;
        for (const QJsonValue &value : values)
            array.append(value);
        return array;
    }
    QStringList parts;
    for (const QJsonValue &value : values)
        parts << value.toString();
    return parts.join(shape.separator);
}

// Which item of one version of a list each item of another became.
struct Alignment {
    QList<qsizetype> to;    // per item of `from`: its index in `to`, -1 when it is gone
    QList<qsizetype> from;  // per item of `to`: its index in `from`, -1 when it is new
    QList<bool> inPlace;    // per item of `from`: kept as it was, where it was
};

Alignment align(const ListShape &shape, const QList<Item> &from, const QList<Item> &to)
{
    Alignment result{QList<qsizetype>(from.size(), -1), QList<qsizetype>(to.size(), -1),
                     QList<bool>(from.size(), false)};
    // Items compared as one number each: alike items get the same one.
    QHash<QString, uint> codes;
    const auto coded = [&codes](const QList<Item> &items) {
        QList<uint> list;
        for (const Item &item : items) {
            auto code = codes.constFind(item.text);
            if (code == codes.constEnd())
                code = codes.insert(item.text, uint(codes.size()));
            list << *code;
        }
        return list;
    };
    const QList<uint> fromCodes = coded(from);
    const ValueChanges changes = valueChanges(fromCodes, coded(to));

    // The items both keep in order, and for each other item the stretch between two
    // kept ones it lies in.
    QList<qsizetype> fromStretch(from.size(), 0), toStretch(to.size(), 0);
    qsizetype f = 0;
    qsizetype stretch = 0;
    for (qsizetype t = 0; t <= to.size(); ++t) {
        for (qsizetype gone = 0; gone < changes.removed.at(t); ++gone)
            fromStretch[f++] = stretch;
        if (t == to.size())
            break;
        if (changes.added.at(t)) {
            toStretch[t] = stretch;
            continue;
        }
        result.to[f] = t;
        result.from[t] = f;
        result.inPlace[f] = true;
        ++f;
        ++stretch;
    }

    // The others are paired up as an item moved, one changed (a keyed one by its key,
    // another in the stretch it was in), or else gone and new.
    const auto pair = [&](const std::function<bool(qsizetype, qsizetype)> &same) {
        for (qsizetype t = 0; t < to.size(); ++t) {
            for (qsizetype g = 0; result.from.at(t) < 0 && g < from.size(); ++g) {
                if (result.to.at(g) < 0 && same(g, t)) {
                    result.to[g] = t;
                    result.from[t] = g;
                }
            }
        }
    };
    pair([&](qsizetype g, qsizetype t) { return from.at(g).text == to.at(t).text; });
    if (shape.keyed)
        pair([&](qsizetype g, qsizetype t) { return from.at(g).key == to.at(t).key; });
    else
        pair([&](qsizetype g, qsizetype t) { return fromStretch.at(g) == toStretch.at(t); });
    return result;
}

struct Entry {
    QJsonValue value;
    QString text, key;
    qsizetype edited = -1;  // the item of the edited list it is, once placed by it
    bool arrived = false;   // in the list now, though not in the one shown
};

} // namespace

ListShape listShape(const Field *field, const QJsonValue &value)
{
    ListShape shape;
    // A multiline row of the field tables (which declare what every row does) holds one
    // item a line; a form's own multiline rows, a description or a command's text, are
    // one text.
    if (field && field->type == QLatin1String("multiline") && field->effects != 0) {
        shape.kind = Kind::Lines;
        shape.separator = QStringLiteral("\n");
        shape.keyed = !field->records.isEmpty();
    } else if (field && !field->separator.isEmpty()) {
        shape.kind = Kind::Separated;
        shape.separator = field->separator;
    } else if (value.isArray()) {
        shape.kind = Kind::Array;
    }
    return shape;
}

QJsonValue listWithEdits(const ListShape &shape, const QJsonValue &shown, const QJsonValue &edited,
                         const QJsonValue &now)
{
    if (shape.kind == Kind::None)
        return edited;
    const QList<Item> shownItems = itemsOf(shape, shown);
    const QList<Item> editedItems = itemsOf(shape, edited);
    const QList<Item> nowItems = itemsOf(shape, now);
    const Alignment mine = align(shape, shownItems, editedItems);
    const Alignment theirs = align(shape, shownItems, nowItems);
    bool edits = shownItems.size() != editedItems.size();
    for (qsizetype i = 0; i < shownItems.size() && !edits; ++i)
        edits = !mine.inPlace.at(i);
    if (!edits)
        return now;

    QList<Entry> entries;
    for (qsizetype j = 0; j < nowItems.size(); ++j)
        entries.append(Entry{nowItems.at(j).value, nowItems.at(j).text, nowItems.at(j).key, -1,
                             theirs.from.at(j) < 0});
    // What became of each item shown: kept where it was, it stays as it is now; the
    // user removed, changed or moved it, it goes from where it is now.
    QList<bool> gone(entries.size(), false);
    for (qsizetype i = 0; i < shownItems.size(); ++i) {
        const qsizetype there = theirs.to.at(i);
        if (there < 0)
            continue;
        if (mine.inPlace.at(i))
            entries[there].edited = mine.to.at(i);
        else
            gone[there] = true;
    }
    for (qsizetype j = entries.size() - 1; j >= 0; --j) {
        if (gone.at(j))
            entries.removeAt(j);
    }

    // The items the user moved, changed or added go beside their neighbours in the
    // edited list.
    for (qsizetype k = 0; k < editedItems.size(); ++k) {
        const qsizetype i = mine.from.at(k);
        if (i >= 0 && mine.inPlace.at(i))
            continue;
        Entry entry{editedItems.at(k).value, editedItems.at(k).text, editedItems.at(k).key, k, false};
        if (i >= 0 && shownItems.at(i).text == entry.text) {
            // Moved only: as it is now, and not at all when it was removed meanwhile.
            const qsizetype there = theirs.to.at(i);
            if (there < 0)
                continue;
            entry.value = nowItems.at(there).value;
            entry.text = nowItems.at(there).text;
        } else if (i < 0) {
            // The same item added meanwhile is this one; a keyed one takes the user's version.
            bool same = false;
            for (Entry &other : entries) {
                if (other.arrived && other.edited < 0
                    && (other.text == entry.text || (shape.keyed && other.key == entry.key))) {
                    other = entry;
                    same = true;
                    break;
                }
            }
            if (same)
                continue;
        }
        // After the nearest item before it in the edited list, else before the nearest
        // after it, else last.
        qsizetype before = -1;
        qsizetype after = -1;
        for (qsizetype j = 0; j < entries.size(); ++j) {
            const qsizetype placed = entries.at(j).edited;
            if (placed >= 0 && placed < k && (before < 0 || placed > entries.at(before).edited))
                before = j;
            if (placed > k && (after < 0 || placed < entries.at(after).edited))
                after = j;
        }
        entries.insert(before >= 0 ? before + 1 : after >= 0 ? after : entries.size(), entry);
    }
    QList<QJsonValue> values;
    for (const Entry &entry : std::as_const(entries))
        values << entry.value;
    return written(shape, values);
}

QJsonObject editsOnto(const QList<Field> &fields, const QJsonObject &shown, const QJsonObject &changes,
                      const QJsonObject &now)
{
    QJsonObject result;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const Field *field = fieldNamed(fields, it.key());
        const ListShape shape = listShape(field, it.value());
        const QJsonValue current =
            now.contains(it.key()) ? now.value(it.key()) : field ? field->defaultValue : QJsonValue();
        result.insert(it.key(), shape.kind == Kind::None
                                    ? it.value()
                                    : listWithEdits(shape, shown.value(it.key()), it.value(), current));
    }
    return result;
}
