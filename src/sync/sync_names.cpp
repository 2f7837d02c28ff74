#include "sync/sync_names.h"

#include "app/command_action.h"
#include "app/fields.h"
#include "app/session_credentials.h"
#include "app/json_text.h"
#include "app/stamps.h"
#include "sync/sync_lists.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

struct Kind {
    QString kind;       // "session", "credential", "command"
    QString arrayKey;   // where the document keeps them
    QString nameKey;    // the key a record is found by
    bool foldered = false;
    QString what;       // "Session"
};

const QList<Kind> &namedKinds()
{
    static const QList<Kind> kinds = [] {
        QList<Kind> found;
        const std::pair<const char *, const char *> lists[] = {
            {"session", "sessions"}, {"credential", "credentials"}, {"command", "commands"}};
        for (const auto &[kind, arrayKey] : lists) {
            const QList<Field> fields = fieldsOf(syncRecordKind(QLatin1String(kind)));
            Kind named{QLatin1String(kind), QLatin1String(arrayKey), QString(),
                       fieldNamed(fields, QStringLiteral("folder")) != nullptr, QString()};
            for (const Field &field : fields) {
                if (field.titles)
                    named.nameKey = field.key;
            }
            const Field *holder = fieldNamed(fieldsOf(QStringLiteral("document")), named.arrayKey);
            named.what = holder ? holder->what : named.kind;
            if (!named.nameKey.isEmpty())
                found << named;
        }
        return found;
    }();
    return kinds;
}

QString nameOf(const Kind &kind, const QJsonObject &data)
{
    return jsonText(data.value(kind.nameKey));
}

QString folderOf(const Kind &kind, const QJsonObject &data)
{
    return kind.foldered ? jsonText(data.value("folder")) : QString();
}

QString placeOf(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('\n') + name;
}

QString placeOf(const Kind &kind, const QJsonObject &data)
{
    return placeOf(folderOf(kind, data), nameOf(kind, data));
}

// "Gamma (2)" → "Gamma": a record renamed again counts on from the name it began as.
QString unnumbered(const QString &name)
{
    static const QRegularExpression numbered(QStringLiteral("^(.+) \\((\\d+)\\)$"));
    const QRegularExpressionMatch match = numbered.match(name);
    return match.hasMatch() ? match.captured(1) : name;
}

std::optional<QJsonObject> fileData(const SyncNamedRecords &file, const QString &key)
{
    const auto found = file.find(key);
    if (found == file.end())
        return std::nullopt;
    return found->second.data;
}

struct Rename {
    QString kind;
    QString oldName;
    QString newName;
};

// One namespace: the records of a kind in the order the program looks through them.
struct Named {
    QString key;
    QJsonObject data;
};
using Namespace = QList<Named>;

Namespace localNamespace(const Kind &kind, const SyncNamedRecords &local, const QJsonObject &root)
{
    Namespace records;
    const QString prefix = kind.kind + QLatin1Char(':');
    for (const QJsonValue &value : root.value(kind.arrayKey).toArray()) {
        const auto found = local.find(prefix + value.toObject().value("id").toString());
        if (found != local.end())
            records << Named{found->first, found->second.data};
    }
    return records;
}

Namespace fileNamespace(const Kind &kind, const SyncNamedRecords &file)
{
    Namespace records;
    const QString prefix = kind.kind + QLatin1Char(':');
    for (auto it = file.lower_bound(prefix); it != file.end() && it->first.startsWith(prefix); ++it)
        records << Named{it->first, it->second.data};
    return records;
}

// A namespace as the resolvers read it (each record with its id), in its order and
// backwards: a text that reaches the same record both ways reaches it in any order.
struct Resolvable {
    QJsonArray forward;
    QJsonArray backward;
};

Resolvable resolvable(const Kind &kind, const Namespace &records)
{
    Resolvable both;
    const qsizetype idFrom = kind.kind.size() + 1;
    for (const Named &record : records) {
        QJsonObject data = record.data;
        data.insert(QStringLiteral("id"), record.key.mid(idFrom));
        both.forward.append(data);
        both.backward.prepend(data);
    }
    return both;
}

// The record a reference reaches, found by the code that acts on it when a command,
// a key or a connection runs: a session by its name or its folder and name, a
// credential by its name, else by its id; the first in order.
QString resolve(const Kind &kind, const QJsonArray &records, const QString &text)
{
    QJsonObject found;
    if (kind.kind == QLatin1String("session"))
        found = connectSavedMatch(records, text);
    else if (kind.kind == QLatin1String("credential"))
        found = findCredential(records, text);
    return found.isEmpty() ? QString() : kind.kind + QLatin1Char(':') + jsonText(found.value("id"));
}

// Whether `text` reaches the record `key` whatever order the records stand in on
// each computer: no other record answers it.
bool reachesOnly(const Kind &kind, const Resolvable &records, const QString &text, const QString &key)
{
    return resolve(kind, records.forward, text) == key && resolve(kind, records.backward, text) == key;
}

// Whether more than one record answers `text`, so that which one it reaches depends
// on the order each computer keeps its records in.
bool answeredByMore(const Kind &kind, const Resolvable &records, const QString &text)
{
    return resolve(kind, records.forward, text) != resolve(kind, records.backward, text);
}

// One name a record uses for another: a whole field, or the argument of a key-map line.
struct Reference {
    QString field;
    qsizetype line = -1;  // the key-map line, or -1 for the whole field
    QString text;
    QString target;  // the kind it names
    QString whole;   // the field or the line it stands in
    QString rule;    // the key of its key-map line: the same rule in another version
};

// The session keys that name a credential, by the session table.
const QList<Field> &credentialReferences()
{
    static const QList<Field> fields = [] {
        QList<Field> found;
        for (const Field &field : fieldsOf(QStringLiteral("session"))) {
            if (field.refersTo == QLatin1String("credential"))
                found << field;
        }
        return found;
    }();
    return fields;
}

const QString connectAction = QStringLiteral("Connect Session");

QList<Reference> referencesOf(const QString &key, const QJsonObject &data)
{
    QList<Reference> references;
    const QString kind = key.section(QLatin1Char(':'), 0, 0);
    if (kind == QLatin1String("command")) {
        if (jsonText(data.value("type")) == connectAction)
            references << Reference{QStringLiteral("value"), -1, jsonText(data.value("value")),
                                    QStringLiteral("session"), jsonText(data.value("value")), QString()};
        return references;
    }
    if (kind != QLatin1String("session") && kind != QLatin1String("defaults"))
        return references;
    for (const Field &field : credentialReferences()) {
        if (data.value(field.key).isString() && !data.value(field.key).toString().trimmed().isEmpty())
            references << Reference{field.key, -1, data.value(field.key).toString().trimmed(), field.refersTo,
                                    data.value(field.key).toString(), QString()};
    }
    const QStringList lines = jsonText(data.value("keymap")).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList columns = lines.at(i).split(QLatin1Char('\t'));
        if (columns.size() >= 3 && columns.at(1) == connectAction)
            references << Reference{QStringLiteral("keymap"), i, columns.at(2), QStringLiteral("session"),
                                    lines.at(i), columns.at(0)};
    }
    return references;
}

// Whether a version of the record holds the reference as it stands.
bool holds(const std::optional<QJsonObject> &version, const QString &key, const Reference &reference)
{
    if (!version)
        return false;
    const QList<Reference> held = referencesOf(key, *version);
    return std::any_of(held.begin(), held.end(), [&](const Reference &each) {
        return each.field == reference.field && each.whole == reference.whole;
    });
}

QJsonObject rewritten(QJsonObject data, const Reference &reference, const QString &text)
{
    if (reference.line < 0) {
        data.insert(reference.field, text);
        return data;
    }
    QStringList lines = jsonText(data.value(reference.field)).split(QLatin1Char('\n'));
    QStringList columns = lines.value(reference.line).split(QLatin1Char('\t'));
    if (columns.size() < 3)
        return data;
    columns[2] = text;
    lines[reference.line] = columns.join(QLatin1Char('\t'));
    data.insert(reference.field, lines.join(QLatin1Char('\n')));
    return data;
}

QString titleOf(const QString &key, const QJsonObject &data)
{
    if (key.startsWith(QLatin1String("defaults:")))
        return QStringLiteral("The default session");
    for (const Kind &kind : namedKinds()) {
        if (key.startsWith(kind.kind + QLatin1Char(':')))
            return kind.what + QStringLiteral(" \"") + nameOf(kind, data) + QLatin1Char('"');
    }
    return key;
}

const Kind *kindNamed(const QString &kind)
{
    for (const Kind &named : namedKinds()) {
        if (named.kind == kind)
            return &named;
    }
    return nullptr;
}

} // namespace

QStringList syncSettleNames(SyncNamedRecords &merged, const SyncNamedRecords &local, const QJsonObject &localRoot,
                            const SyncNamedRecords &fileItems, QStringList &told, SyncNamedRecords &own)
{
    own = local;
    QHash<QString, Rename> renamed;  // record key → its rename
    QStringList changed;
    // Bars are told apart by name without regard to case, and by id where they act: not here.
    for (const Kind &kind : namedKinds()) {
        const QString prefix = kind.kind + QLatin1Char(':');
        QHash<QString, QStringList> byPlace;  // place → keys of the records there
        QSet<QString> taken;
        for (auto it = merged.lower_bound(prefix); it != merged.end() && it->first.startsWith(prefix); ++it) {
            const QString place = placeOf(kind, it->second.data);
            byPlace[place] << it->first;
            taken.insert(place);
        }
        QStringList places = byPlace.keys();
        places.sort();
        for (const QString &place : std::as_const(places)) {
            QStringList keys = byPlace.value(place);
            if (keys.size() < 2)
                continue;
            const auto inFile = [&](const QString &key) {
                const std::optional<QJsonObject> data = fileData(fileItems, key);
                return data && placeOf(kind, *data) == place;
            };
            const auto inLocal = [&](const QString &key) {
                const auto mine = local.find(key);
                return mine != local.end() && placeOf(kind, mine->second.data) == place;
            };
            if (std::all_of(keys.begin(), keys.end(), inFile) || std::all_of(keys.begin(), keys.end(), inLocal))
                continue;  // one side made them so: its own work
            // When each got this name, by its stamp: whichever computer settles the clash
            // settles it alike.
            const auto namedAt = [&](const QString &key) {
                const SyncNamed &record = merged.at(key);
                const qint64 at = stampValue(fieldStamp(record.stamps, kind.nameKey), record.since);
                return at == pendingStamp ? record.since : at;
            };
            std::sort(keys.begin(), keys.end(), [&](const QString &first, const QString &second) {
                const qint64 a = namedAt(first), b = namedAt(second);
                return a != b ? a < b : first < second;
            });
            for (qsizetype i = 1; i < keys.size(); ++i) {
                SyncNamed &record = merged.at(keys.at(i));
                const QString name = nameOf(kind, record.data);
                const QString folder = folderOf(kind, record.data);
                const QString base = unnumbered(name);
                QString free;
                for (int n = 2; free.isEmpty() || taken.contains(placeOf(folder, free)); ++n)
                    free = base + QStringLiteral(" (%1)").arg(n);
                taken.insert(placeOf(folder, free));
                record.data.insert(kind.nameKey, free);
                renamed.insert(keys.at(i), Rename{kind.kind, name, free});
                changed << keys.at(i);
                if (const auto mine = own.find(keys.at(i)); mine != own.end() && nameOf(kind, mine->second.data) == name)
                    mine->second.data.insert(kind.nameKey, free);
                told << kind.what + QStringLiteral(" \"") + name
                        + (local.count(keys.at(i))
                               ? QStringLiteral("\" of this computer is now \"") + free
                                     + QStringLiteral("\": another computer has one of that name")
                               : QStringLiteral("\" from another computer is now \"") + free
                                     + QStringLiteral("\": that name was taken here"))
                        + (kind.foldered ? QStringLiteral(" in its folder") : QString());
            }
        }
        // This computer's own records that another computer renamed so: its old name
        // is another record's now.
        for (auto it = merged.lower_bound(prefix); it != merged.end() && it->first.startsWith(prefix); ++it) {
            const auto mine = local.find(it->first);
            const std::optional<QJsonObject> theirs = fileData(fileItems, it->first);
            if (mine == local.end() || !theirs || renamed.contains(it->first))
                continue;
            const QString was = nameOf(kind, mine->second.data);
            const QString now = nameOf(kind, it->second.data);
            if (was == now || nameOf(kind, *theirs) != now || unnumbered(now) != unnumbered(was) || now == unnumbered(now)
                || folderOf(kind, mine->second.data) != folderOf(kind, it->second.data))
                continue;
            const QString place = placeOf(kind, mine->second.data);
            const bool reused = std::any_of(merged.lower_bound(prefix), merged.end(), [&](const auto &other) {
                return other.first.startsWith(prefix) && other.first != it->first
                    && placeOf(kind, other.second.data) == place;
            });
            if (!reused)
                continue;
            renamed.insert(it->first, Rename{kind.kind, was, now});
            own.at(it->first).data.insert(kind.nameKey, now);
            told << kind.what + QStringLiteral(" \"") + was + QStringLiteral("\" of this computer is now \"") + now
                    + QStringLiteral("\": another computer has one of that name")
                    + (kind.foldered ? QStringLiteral(" in its folder") : QString());
        }
    }
    // What reached a record where it was written reaches it on every computer: it
    // follows a renamed record, and a bare name that now answers to more than one
    // record (in any folder) becomes the folder and name, or the id. Each is read
    // where it was written, with the resolvers the program runs it with.
    std::map<QString, Resolvable> localNames, fileNames, mergedNames;  // by kind, built when first needed
    const auto names = [](std::map<QString, Resolvable> &cache, const Kind &kind, auto build) -> const Resolvable & {
        auto found = cache.find(kind.kind);
        if (found == cache.end())
            found = cache.emplace(kind.kind, resolvable(kind, build())).first;
        return found->second;
    };
    const auto localOf = [&](const Kind &kind) -> const Resolvable & {
        return names(localNames, kind, [&] { return localNamespace(kind, local, localRoot); });
    };
    const auto fileOf = [&](const Kind &kind) -> const Resolvable & {
        return names(fileNames, kind, [&] { return fileNamespace(kind, fileItems); });
    };
    const auto mergedOf = [&](const Kind &kind) -> const Resolvable & {
        return names(mergedNames, kind, [&] { return fileNamespace(kind, merged); });
    };
    const auto pinned = [&](const Kind &kind, const QString &key) {
        const QJsonObject &data = merged.at(key).data;
        const QString text = kind.foldered ? folderOf(kind, data) + QLatin1Char('/') + nameOf(kind, data)
                                           : key.mid(kind.kind.size() + 1);
        return reachesOnly(kind, mergedOf(kind), text, key) ? text : QString();
    };
    for (auto &[key, record] : merged) {
        const QList<Reference> references = referencesOf(key, record.data);
        for (const Reference &reference : references) {
            const Kind *target = kindNamed(reference.target);
            if (!target)
                continue;
            // A reference the folder holds was written against the folder's names (also
            // where this computer took it over before); one only this computer holds,
            // against its own.
            const auto localVersion = local.find(key);
            const bool mine = localVersion != local.end() && holds(localVersion->second.data, key, reference);
            const bool shared = holds(fileData(fileItems, key), key, reference);
            const Resolvable &written = mine && !shared ? localOf(*target) : fileOf(*target);
            const QString reached = resolve(*target, written.forward, reference.text);
            if (reached.isEmpty() || !merged.count(reached))
                continue;
            QString now = reference.text;
            // Written as a folder and a name, it stays so.
            if (const auto rename = renamed.constFind(reached); rename != renamed.cend()) {
                if (now == rename->oldName)
                    now = rename->newName;
                else if (now.endsWith(QLatin1Char('/') + rename->oldName))
                    now = now.chopped(rename->oldName.size()) + rename->newName;
            }
            // A name that reaches another record alone is a change the judgement asks about.
            if (answeredByMore(*target, mergedOf(*target), now)) {
                const QString exact = pinned(*target, reached);
                if (!exact.isEmpty())
                    now = exact;
            }
            if (now == reference.text) {
                // Another computer gave this computer's own reference its exact form.
                if (localVersion == local.end() || mine || now != pinned(*target, reached))
                    continue;
                const QList<Reference> before = referencesOf(key, localVersion->second.data);
                for (const Reference &each : before) {
                    if (each.field == reference.field && each.rule == reference.rule && each.text != now
                        && resolve(*target, localOf(*target).forward, each.text) == reached)
                        told << titleOf(key, record.data) + QStringLiteral(" now names \"") + now
                                + QStringLiteral("\" (was \"") + each.text + QStringLiteral("\")");
                }
                continue;
            }
            record.data = rewritten(record.data, reference, now);
            if (!changed.contains(key))
                changed << key;
            if (!mine)
                continue;
            SyncNamed &ownRecord = own.at(key);
            const QList<Reference> held = referencesOf(key, ownRecord.data);
            for (const Reference &each : held) {
                if (each.field == reference.field && each.whole == reference.whole) {
                    ownRecord.data = rewritten(ownRecord.data, each, now);
                    break;
                }
            }
            told << titleOf(key, record.data) + QStringLiteral(" now names \"") + now + QStringLiteral("\" (was \"")
                    + reference.text + QStringLiteral("\")");
        }
    }
    return changed;
}
