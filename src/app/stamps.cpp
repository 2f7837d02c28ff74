/*
 * Keeps change stamps for shared records, their fields and the items of list fields inside the
 * document's own stamps object. Config::noteChanges compares an earlier document with the current
 * root, narrows it to records that may differ and has changeStamps compare those field by field.
 * List fields are read by stampedList, lined up with their new items by changeList and written
 * back by listStamps, so each item carries an id and a stamp. A stamp is a number, or a change
 * mark: the edit time as a decimal string, which counts as pending. A digest stored with a
 * record's stamps tells whether they still describe its content.
 */
#include "app/stamps.h"

#include "app/config.h"
#include "app/setting_holds.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

const QString stampsKey = QStringLiteral("stamps");
const QString defaultsItemKey = QStringLiteral("defaults:default");
const QString folderItemPrefix = QStringLiteral("folder:");

namespace {

using Kind = ListShape::Kind;

using Pairs = std::vector<std::pair<qsizetype, qsizetype>>;

// Pairs of equal items of two lists, in order, as many as can be: of equal
// neighbours the earlier ones taken as the same, or the later ones. Very long lists
// are matched at their common ends only.
Pairs commonItems(const QList<ListItem> &before, const QList<ListItem> &after, bool later)
{
    const qsizetype n = before.size(), m = after.size();
    Pairs pairs;
    // The table below has (n + 1) * (m + 1) cells, so its cost grows with the product: 2000 by
    // 2000 items still get it, 2001 by 2000 do not.
    if (n * m > 4'000'000) {
        qsizetype head = 0;
        while (head < n && head < m && before.at(head).value == after.at(head).value) {
            pairs.emplace_back(head, head);
            ++head;
        }
        qsizetype tail = 0;
        Pairs back;
        // Bounded by what the head left over, so no item is paired twice: for a, a against a, the
        // head takes the one pair and the tail finds nothing.
        while (tail < n - head && tail < m - head
               && before.at(n - 1 - tail).value == after.at(m - 1 - tail).value) {
            back.emplace_back(n - 1 - tail, m - 1 - tail);
            ++tail;
        }
        // The tail was gathered from the end backwards; reversing it keeps the pairs ascending,
        // which alignedChange needs to find the gaps between them.
        pairs.insert(pairs.end(), back.rbegin(), back.rend());
        return pairs;
    }
    // longest[i][j]: how many pairs the rests from i and j hold
    std::vector<std::vector<int>> longest(size_t(n + 1), std::vector<int>(size_t(m + 1), 0));
    // Filled from the end because each cell reads its neighbours at i + 1 and j + 1; the extra row
    // and column stay 0 for an empty rest.
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            longest[i][j] = before.at(i).value == after.at(j).value
                ? longest[i + 1][j + 1] + 1
                : std::max(longest[i + 1][j], longest[i][j + 1]);
        }
    }
    qsizetype i = 0, j = 0;
    while (i < n && j < m) {
        const bool equal = before.at(i).value == after.at(j).value;
        // Skips an old item as long as that loses no pair. For a, a against a, longest[1][0]
        // equals longest[0][0], so the first a is passed over and the pair is (1, 0); without
        // `later` it is (0, 0).
        if (later && longest[i + 1][j] == longest[i][j])
            ++i;
        else if (equal && longest[i][j] == longest[i + 1][j + 1] + 1)
            pairs.emplace_back(i++, j++);
        else if (longest[i + 1][j] >= longest[i][j + 1])
            ++i;
        else
            ++j;
    }
    return pairs;
}

} // namespace

const QList<SharedList> &sharedLists()
{
    static const QList<SharedList> lists{
        {QStringLiteral("session"), QStringLiteral("sessions"), QStringLiteral("session")},
        {QStringLiteral("credential"), QStringLiteral("credentials"), QStringLiteral("credential")},
        {QStringLiteral("command"), QStringLiteral("commands"), QStringLiteral("command")},
        {QStringLiteral("bar"), QStringLiteral("buttonBars"), QStringLiteral("buttonBar")},
    };
    return lists;
}

QString sharedRecordKind(const QString &itemKeyOrKind)
{
    // Takes the text before the first colon, or the whole text when there is none, so "bar:7" and
    // "bar" both give buttonBar.
    const QString kind = itemKeyOrKind.section(QLatin1Char(':'), 0, 0);
    if (kind == QLatin1String("bar"))
        return QStringLiteral("buttonBar");
    if (kind == QLatin1String("defaults"))
        return QStringLiteral("session");
    return kind;
}

std::map<QString, QJsonObject> sharedRecords(const QJsonObject &root)
{
    std::map<QString, QJsonObject> records;
    for (const SharedList &list : sharedLists()) {
        for (const QJsonValue &value : root.value(list.arrayKey).toArray()) {
            const QJsonObject element = value.toObject();
            const QString id = element.value("id").toString();
            // Records without an id have no item key and are left out; of two with the same id,
            // the later one in the array wins.
            if (!id.isEmpty())
                records[list.kind + QLatin1Char(':') + id] = element;
        }
    }
    // A folder's path is its whole identity, so a renamed folder appears as one record gone and
    // another added.
    for (const QJsonValue &value : root.value("folders").toArray()) {
        const QString path = value.toString();
        if (!path.isEmpty())
            records[folderItemPrefix + path] = QJsonObject{{"path", path}};
    }
    // Entered even when the document holds no defaults, so between two documents the defaults can
    // only change, never be added or removed.
    records[defaultsItemKey] = root.value("defaults").toObject();
    return records;
}

QJsonObject recordAbsentMeaning(const QString &itemKey)
{
    if (itemKey != defaultsItemKey)
        return {};
    // What Config::effective lays the defaults over, and the form's bar row, whose
    // empty value is the global bar choice a missing key falls back to.
    QJsonObject absent = defaultSession();
    for (const QString &key : thisComputerKeys())
        absent.remove(key);
    absent.insert("buttonBar", QString());
    return absent;
}

QJsonValue meaningOf(const QJsonObject &record, const QString &key, const QJsonObject &absent)
{
    // A stored value wins even if it is null or empty. Writing out in the defaults record a value
    // equal to the absent meaning therefore counts as no change in changeStamps.
    const auto found = record.constFind(key);
    return found != record.constEnd() ? *found : absent.value(key);
}

QString recordDigest(const QJsonObject &record)
{
    // QJsonObject keeps its keys sorted, so equal records give the same text whatever order their
    // keys were inserted in. The digest is the first 16 hex digits, 64 bits of the hash.
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16));
}

namespace {

// The exact integer a JSON number holds: Qt keeps integer text as a 64-bit integer,
// never through a double.
std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 low = value.toInteger(std::numeric_limits<qint64>::min());
    // The smallest integer is both a possible value and the fallback of the first call. A second
    // call with fallback 0 tells them apart: 1.5 gives 0 here, the real minimum gives itself
    // again.
    if (low == std::numeric_limits<qint64>::min() && value.toInteger(0) == 0)
        return std::nullopt;
    return low;
}

bool isStampLike(const QJsonValue &stamp)
{
    return stamp.isDouble() || stamp.isBool() || isChangeMark(stamp);
}

} // namespace

qint64 stampValue(const QJsonValue &stamp, qint64 otherwise)
{
    // True and a change mark both mean pending: "1700" is pending while 1700 is the stamp 1700.
    // False, a fraction or anything else gives `otherwise`.
    if ((stamp.isBool() && stamp.toBool()) || isChangeMark(stamp))
        return pendingStamp;
    return exactInteger(stamp).value_or(otherwise);
}

QJsonValue changeMark(qint64 editedMs)
{
    // Stored as a string, so that the edit time cannot be mistaken for a numeric stamp.
    return QString::number(editedMs);
}

bool isChangeMark(const QJsonValue &stamp)
{
    if (!stamp.isString())
        return false;
    bool number = false;
    stamp.toString().toLongLong(&number);
    return number;
}

qint64 markTime(const QJsonValue &mark, qint64 otherwise)
{
    return isChangeMark(mark) ? mark.toString().toLongLong() : otherwise;
}

std::optional<qint64> takenStamp(const QJsonValue &stamp, qint64 nowMs)
{
    constexpr qint64 dayMs = 86400000;
    if (!stamp.isDouble())
        return std::nullopt;
    // Compared as a double first: 1e300 or 2^63 has no 64-bit integer to compare.
    if (stamp.toDouble() > double(nowMs) + double(dayMs))
        return nowMs;
    const std::optional<qint64> exact = exactInteger(stamp);
    if (!exact || *exact < 0)
        return std::nullopt;
    // The comparison in doubles can round very large values, so the limit is applied once more to
    // the exact integers.
    return *exact > nowMs + dayMs ? nowMs : *exact;
}

QJsonValue fieldStamp(const QJsonObject &stamps, const QString &key)
{
    // The field's own stamp comes first, then the record's "*", then 0. A list field stores an
    // object here, which is not stamp-like, so it falls through to "*".
    const QJsonValue own = stamps.value(key);
    if (isStampLike(own))
        return own;
    const QJsonValue all = stamps.value("*");
    return isStampLike(all) ? all : QJsonValue(0);
}

QString freshItemId(const QString &key, const QStringList &taken)
{
    // The first item with a key gets the key itself, the next ones the key, a unit separator and
    // 2, 3 and so on, taking the first id not in `taken`.
    QString id = key;
    for (int n = 2; taken.contains(id); ++n)
        id = key + QLatin1Char('\x1f') + QString::number(n);
    return id;
}

StampedList stampedList(const ListShape &shape, const QJsonValue &value, const QJsonValue &stamps,
                        const QJsonValue &fallback)
{
    StampedList list;
    list.items = listItems(shape, value);
    const QJsonObject stored = stamps.toObject();
    const QJsonArray ids = stored.value("ids").toArray();
    const QJsonArray at = stored.value("at").toArray();
    list.gone = stored.value("gone").toObject();
    list.order = stored.contains("order") ? stored.value("order") : fallback;
    // Stored ids and stamps are parallel to the items by position, so they are used only if all
    // three counts agree; otherwise no stamp can be matched to its item.
    if (ids.size() == list.items.size() && at.size() == ids.size()) {
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const QString id = ids.at(i).toString();
            // An empty or repeated id ends the loop early, which leaves list.ids short, fails the
            // size check below and has the whole set rebuilt.
            if (id.isEmpty() || list.ids.contains(id))
                break;
            list.ids << id;
            list.at << at.at(i);
        }
        if (list.ids.size() == list.items.size())
            return list;
    }
    list.ids.clear();
    list.at.clear();
    // Each item starts over with an id made from its key and the fallback stamp; `gone` and
    // `order` keep what was read above.
    for (const ListItem &item : std::as_const(list.items)) {
        list.ids << freshItemId(item.key, list.ids);
        list.at << fallback;
    }
    return list;
}

QJsonObject listStamps(const StampedList &list)
{
    QJsonObject stamps{{"ids", QJsonArray::fromStringList(list.ids)}, {"order", list.order}};
    QJsonArray at;
    for (const QJsonValue &stamp : list.at)
        at.append(stamp);
    stamps.insert("at", at);
    if (!list.gone.isEmpty())
        stamps.insert("gone", list.gone);
    return stamps;
}

namespace {

// The list after a change to `after`: what stayed keeps its identity and stamp, a
// line changed in place (the same key, or for lines without keys, the same place
// between what stayed) keeps its identity with a new stamp, so does an item moved,
// and the rest is added or gone.
StampedList alignedChange(const ListShape &shape, const StampedList &before, const QList<ListItem> &after,
                          const QJsonValue &mark, const Pairs &pairs, qsizetype &unpaired)
{
    std::vector<qsizetype> from(size_t(after.size()), -1);  // index in before, per item of after
    std::vector<bool> changed(size_t(after.size()), false);
    std::vector<bool> kept(size_t(before.items.size()), false);
    for (const auto &[i, j] : pairs) {
        from[size_t(j)] = i;
        kept[size_t(i)] = true;
    }
    // Pair what is left between two kept items.
    const bool inPlace = shape.kind == Kind::Lines;
    qsizetype oldStart = 0, newStart = 0;
    // Runs once more than there are pairs, so that the stretch after the last pair is handled too.
    // With pairs (0, 0) and (2, 3), the second round joins old item 1 with new items 1 and 2.
    for (size_t p = 0; p <= pairs.size(); ++p) {
        const qsizetype oldEnd = p < pairs.size() ? pairs[p].first : before.items.size();
        const qsizetype newEnd = p < pairs.size() ? pairs[p].second : after.size();
        if (inPlace) {
            for (qsizetype j = newStart; j < newEnd; ++j) {
                for (qsizetype i = oldStart; i < oldEnd; ++i) {
                    // Without keys the first free old line of the gap is taken: x, b, y becoming
                    // x, c, y lets c keep b's id with a new stamp. With keys, both lines must have
                    // the same key.
                    if (!kept[size_t(i)] && (!shape.keyed || before.items.at(i).key == after.at(j).key)) {
                        from[size_t(j)] = i;
                        kept[size_t(i)] = true;
                        changed[size_t(j)] = true;
                        break;
                    }
                }
            }
        }
        oldStart = oldEnd + 1;
        newStart = newEnd + 1;
    }
    // What is left alike on both sides was moved.
    for (qsizetype j = 0; j < after.size(); ++j) {
        for (qsizetype i = 0; i < before.items.size() && from[size_t(j)] < 0; ++i) {
            // `changed` stays false here, so a moved item keeps its old stamp as well as its id;
            // the move is noted only by the order check at the end.
            if (!kept[size_t(i)] && before.items.at(i).value == after.at(j).value) {
                from[size_t(j)] = i;
                kept[size_t(i)] = true;
            }
        }
    }
    StampedList list;
    list.items = after;
    list.gone = before.gone;
    list.order = before.order;
    // Starts with the ids of all old items, including those about to go, so a new item cannot take
    // over the id of one removed in the same change.
    QStringList taken = before.ids;
    for (qsizetype j = 0; j < after.size(); ++j) {
        const qsizetype i = from[size_t(j)];
        if (i >= 0) {
            list.ids << before.ids.at(i);
            list.at << (changed[size_t(j)] ? mark : before.at.at(i));
            continue;
        }
        const QString id = freshItemId(after.at(j).key, taken);
        taken << id;
        list.ids << id;
        list.at << mark;
        // The id may belong to an item removed in an earlier change; taking it out of `gone` keeps
        // it from being listed as present and removed at once.
        list.gone.remove(id);
    }
    unpaired = 0;
    for (qsizetype i = 0; i < before.items.size(); ++i) {
        if (!kept[size_t(i)]) {
            list.gone.insert(before.ids.at(i), mark);
            ++unpaired;
        }
    }
    // Together with the removals counted above, this is the cost changeList compares; a line
    // changed in place or moved costs nothing.
    for (qsizetype j = 0; j < after.size(); ++j)
        unpaired += from[size_t(j)] < 0;
    // Items that stayed but no longer in their order: the order itself changed.
    qsizetype last = -1;
    for (qsizetype j = 0; j < after.size(); ++j) {
        const qsizetype i = from[size_t(j)];
        if (i < 0)
            continue;
        // Old positions 1, 0 fall back and mark the order, while 0, new, 2 still rise and leave it
        // alone, so adding or removing items does not by itself change the order stamp.
        if (i < last)
            list.order = mark;
        last = i;
    }
    return list;
}

// Of the two ways to line the lists up, the one that explains the change with the
// fewest items added and removed; on a tie, removing one of two alike items
// removes the first.
StampedList changeList(const ListShape &shape, const StampedList &before, const QList<ListItem> &after,
                       const QJsonValue &mark)
{
    qsizetype looseLater = 0, looseEarlier = 0;
    StampedList later = alignedChange(shape, before, after, mark, commonItems(before.items, after, true), looseLater);
    StampedList earlier =
        alignedChange(shape, before, after, mark, commonItems(before.items, after, false), looseEarlier);
    // For a, a becoming a, both ways leave one item loose, so `later` is returned: it keeps the
    // second a and records the first as gone.
    return looseEarlier < looseLater ? earlier : later;
}

} // namespace

QJsonObject changeStamps(const QString &itemKey, const QJsonObject &before, const QJsonObject &after,
                         QJsonObject stamps, const QJsonValue &mark)
{
    const QString recordKind = sharedRecordKind(itemKey);
    const QJsonObject absent = recordAbsentMeaning(itemKey);
    QSet<QString> keys;
    // Keys of both versions are gathered, so that a field taken out of the record is compared as
    // well as one added to it.
    for (const QJsonObject *record : {&before, &after}) {
        for (auto it = record->begin(); it != record->end(); ++it)
            keys.insert(it.key());
    }
    // The id is already part of the item key and is not stamped as a field.
    keys.remove(QStringLiteral("id"));
    for (const QString &key : std::as_const(keys)) {
        const QJsonValue was = meaningOf(before, key, absent), is = meaningOf(after, key, absent);
        if (was == is)
            continue;
        // The old value decides the shape if it is an array, else the new one, so a list that
        // loses its key, or has just gained it, is still compared as a list.
        const ListShape shape = listShape(recordKind, key, was.isArray() ? was : is);
        if (shape.kind == Kind::None) {
            stamps.insert(key, mark);
            continue;
        }
        // If the field so far had one plain stamp, say 50, every old item starts with 50 and only
        // what this change touched gets the mark.
        const StampedList old = stampedList(shape, was, stamps.value(key), fieldStamp(stamps, key));
        stamps.insert(key, listStamps(changeList(shape, old, listItems(shape, is), mark)));
    }
    return stamps;
}

namespace {

// The records of two versions of one list that may differ: what lies between the
// elements both versions share at their start and at their end (a store member
// changes one record of many, and compares only pointers for the rest).
void changedRecords(const QJsonArray &was, const QJsonArray &is, const QString &prefix,
                    std::map<QString, QJsonObject> &before, std::map<QString, QJsonObject> &after)
{
    // For A, B, C becoming A, B2, C, head and tail are both 1 and only B and B2 are collected.
    // Equal records that merely shifted inside the stretch are collected too; noteChanges drops
    // them by comparing contents.
    qsizetype head = 0;
    while (head < was.size() && head < is.size() && was.at(head) == is.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < was.size() - head && tail < is.size() - head
           && was.at(was.size() - 1 - tail) == is.at(is.size() - 1 - tail))
        ++tail;
    const auto collect = [&](const QJsonArray &array, std::map<QString, QJsonObject> &into) {
        for (qsizetype i = head; i < array.size() - tail; ++i) {
            const QJsonObject element = array.at(i).toObject();
            const QString id = element.value("id").toString();
            if (!id.isEmpty())
                into[prefix + id] = element;
        }
    };
    collect(was, before);
    collect(is, after);
}

} // namespace

// Must run after root holds the change, with `before` as the document prior to it; only shared
// lists, folders and defaults are compared, so the stamps written here never count as a change.
void Config::noteChanges(const QJsonObject &before)
{
    std::map<QString, QJsonObject> was, is;
    for (const SharedList &list : sharedLists()) {
        const QJsonArray old = before.value(list.arrayKey).toArray(), now = root.value(list.arrayKey).toArray();
        if (old != now)
            changedRecords(old, now, list.kind + QLatin1Char(':'), was, is);
    }
    if (before.value("folders") != root.value("folders") || before.value("defaults") != root.value("defaults")) {
        for (const auto &[key, record] : sharedRecords(before)) {
            if (key == defaultsItemKey || key.startsWith(folderItemPrefix))
                was[key] = record;
        }
        for (const auto &[key, record] : sharedRecords(root)) {
            if (key == defaultsItemKey || key.startsWith(folderItemPrefix))
                is[key] = record;
        }
    }
    // Leaves root untouched when nothing shared changed.
    if (was.empty() && is.empty())
        return;
    QJsonObject stamps = root.value(stampsKey).toObject();
    QJsonObject records = stamps.value("records").toObject();
    QJsonObject gone = stamps.value("gone").toObject();
    // One mark serves the whole call, so everything changed together carries the same edit time.
    const QJsonValue mark = changeMark(clock ? clock() : QDateTime::currentMSecsSinceEpoch());
    const auto note = [&](const QString &key, const QJsonObject *old, const QJsonObject *now) {
        QJsonObject own = records.value(key).toObject();
        if (!now) {
            gone.insert(key, mark);
            own.remove("h");
            if (!own.isEmpty())
                records.insert(key, own);
            return;
        }
        // Stamps that no longer describe the record (it was changed behind the store,
        // or taken out and put back) stay so: the sync finds those changes against
        // the last merged state.
        if (!old && gone.contains(key)) {
            gone.remove(key);
            return;
        }
        // If the stored digest does not match the old record, "h" is not renewed below. The
        // mismatch then survives this edit instead of being hidden by a fresh digest.
        const bool described = old ? own.value("h").toString() == recordDigest(*old) : true;
        // An added record drops any former field stamps and begins with "*" alone; compared with
        // an empty record, its fields then get the mark as well.
        if (!old)
            own = QJsonObject{{"*", mark}};
        own = changeStamps(key, old ? *old : QJsonObject(), *now, own, mark);
        if (described)
            own.insert("h", recordDigest(*now));
        records.insert(key, own);
    };
    for (const auto &[key, record] : is) {
        const auto old = was.find(key);
        if (old == was.end())
            note(key, nullptr, &record);
        else if (old->second != record)
            note(key, &old->second, &record);
    }
    for (const auto &[key, record] : was) {
        if (!is.count(key))
            note(key, &record, nullptr);
    }
    // The JSON objects taken out above are copies, so each must be put back into its parent,
    // ending with root, for the notes to take effect.
    stamps.insert("records", records);
    stamps.insert("gone", gone);
    root.insert(stampsKey, stamps);
}
