/*
 * Puts into the import's wording what taking another computer's version of one item would mean
 * here. Each public function starts from the sync key, whose part before the first colon picks the
 * field declarations and whose rest is the id. What the item would newly bring is found by placing
 * the old and the new record in two copies of the same settings document and passing both to the
 * settings gate. What would be lost is found by comparing the records field by field, with the
 * last shared version taking out what was not changed here. An empty record means there is no item
 * throughout.
 */
#include "sync/sync_programs.h"

#include "app/json_text.h"
#include "app/fields.h"
#include "app/setting_holds.h"
#include "sync/sync_lists.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// `records` with the element of `id` replaced by `record`, appended when there is
// none, removed when `record` is empty.
QJsonArray withRecord(const QJsonArray &records, const QString &id, const QJsonObject &record)
{
    QJsonArray result;
    bool found = false;
    for (const QJsonValue &value : records) {
        // Only the first element with this id is replaced, in its place so the order holds; later
        // ones with the same id are dropped.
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
    // The default session is a single object in the document, not an element of a list, so it is
    // set directly and an empty record stays as an empty object.
    if (key == QLatin1String("defaults:default")) {
        document.insert("defaults", record);
        return document;
    }
    const QString kind = key.section(QLatin1Char(':'), 0, 0);
    // Takes everything after the first colon, so an id with colons of its own stays whole:
    // "session:a:b" gives "a:b" in the list "sessions".
    const QString id = key.section(QLatin1Char(':'), 1);
    const QString list = kind == QLatin1String("bar") ? QStringLiteral("buttonBars") : kind + QLatin1Char('s');
    QJsonObject withId = record;
    // An empty record must stay empty, since withRecord takes that as removal; adding the id would
    // turn a deletion into a nearly blank item.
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
    const QJsonObject declared = declaredRecord(syncRecordKind(kind), incoming, key);
    // Both documents come from the same root and differ in this item alone, so settings already in
    // place elsewhere are the same on both sides.
    return importLines(settingsGate(documentWith(root, key, local), documentWith(root, key, declared)).all());
}

QString syncItemLabel(const QString &key, const QJsonObject &record)
{
    const QString kind = key.section(QLatin1Char(':'), 0, 0);
    const QString list = kind == QLatin1String("bar")        ? QStringLiteral("buttonBars")
                         : kind == QLatin1String("defaults") ? QStringLiteral("defaults")
                                                             : kind + QLatin1Char('s');
    const QList<Field> documentFields = fieldsOf(QStringLiteral("document"));
    const Field *holder = fieldNamed(documentFields, list);
    const QString label = holder ? holder->what : kind;
    if (kind == QLatin1String("defaults"))
        return label;
    return label + QStringLiteral(" \"") + recordTitle(fieldsOf(syncRecordKind(kind)), record) + QLatin1Char('"');
}

// The label is rendered through ImportItem itself, then shortened by the length of an item with no
// texts, so the match follows the wording of line() instead of repeating it.
bool syncLineOf(const QString &line, const QString &label)
{
    // A line names its setting first; one of a record's nested parts ends with "of" and the record.
    const QString shown = ImportItem{label, QString(), QString()}.line().chopped(
        ImportItem{QString(), QString(), QString()}.line().size());
    return line.startsWith(shown + QStringLiteral(": ")) || line.contains(QStringLiteral(" of ") + shown + QStringLiteral(": "));
}

QStringList syncOwnLosses(const QString &key, const QJsonObject &local, const QJsonObject &incoming,
                          const std::optional<QJsonObject> &shared, bool removedHere)
{
    // With nothing here there is nothing to lose, except a removal made here that an arriving
    // record would undo.
    if (local.isEmpty() && !(removedHere && !incoming.isEmpty()))
        return {};
    const QString kind = key.section(QLatin1Char(':'), 0, 0);
    const QList<Field> fields = fieldsOf(syncRecordKind(kind));
    if (local.isEmpty()) {
        return {ImportItem{syncItemLabel(key, incoming), QStringLiteral("its removal here"),
                           QStringLiteral("undone: it comes back")}
                    .line()};
    }
    const QString label = syncItemLabel(key, local);
    // A deletion gets one line with the record's title, not a line for each field.
    if (incoming.isEmpty())
        return {ImportItem{label, QStringLiteral("deleted"), recordTitle(fields, local)}.line()};
    QStringList lines;
    // Only the local fields are walked: one that just the incoming record has replaces nothing.
    // One it lacks reads as undefined, differs from the local value and so counts as lost.
    for (auto it = local.begin(); it != local.end(); ++it) {
        const QJsonValue arriving = incoming.value(it.key());
        // An empty value holds nothing of the user's to lose.
        if (arriving == it.value() || it.value() == QJsonValue(QString()))
            continue;
        // The value both last shared is not this computer's to lose.
        if (shared && shared->value(it.key()) == it.value())
            continue;
        const Field *field = fieldNamed(fields, it.key());
        const QString what = !field ? it.key() : !field->what.isEmpty() ? field->what
                                               : !field->label.isEmpty() ? field->label : it.key();
        const SyncListShape shape = syncListShape(kind, it.key(), it.value());
        QStringList gone = shape.kind != SyncListShape::Kind::None ? syncListLosses(shape, it.value(), arriving)
                                                                    : QStringList{syncValueText(it.value())};
        // Say the list was a, b when last shared, is a, b, c here and arrives as a: b and c both
        // go, but only c is absent from the shared list, so only c is told.
        if (shared && shape.kind != SyncListShape::Kind::None) {
            // Of a list, only the items this computer added or changed since.
            const QStringList own = syncListLosses(shape, it.value(), shared->value(it.key()));
            gone.erase(std::remove_if(gone.begin(), gone.end(), [&](const QString &item) { return !own.contains(item); }),
                       gone.end());
        }
        for (const QString &value : gone)
            lines << ImportItem{label, what, value}.line();
    }
    return lines;
}
