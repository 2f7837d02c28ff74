#include "app/sync.h"

#include "app/save_file.h"
#include "app/setting_holds.h"
#include "app/sync_fields.h"
#include "app/sync_lists.h"
#include "app/sync_programs.h"

#include "app/config.h"
#include "app/fields.h"
#include "app/json_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>

const QStringList Sync::localFields = thisComputerKeys();

namespace {

struct Entry {
    qint64 modified = 0;
    QJsonObject data;
};

// QString's operator< orders by UTF-16 code units, which is the order the file uses.
using Entries = std::map<QString, Entry>;

const std::pair<QString, QString> lists[] = {
    {QStringLiteral("session"), QStringLiteral("sessions")},
    {QStringLiteral("credential"), QStringLiteral("credentials")},
    {QStringLiteral("command"), QStringLiteral("commands")},
    {QStringLiteral("bar"), QStringLiteral("buttonBars")},
};

const QString folderPrefix = QStringLiteral("folder:");
const QString defaultsKey = QStringLiteral("defaults:default");
constexpr qint64 tombstoneLifeMs = 7776000000;  // 90 days

QJsonObject shareable(const QString &kind, QJsonObject object)
{
    if (kind == QLatin1String("session") || kind == QLatin1String("defaults")) {
        for (const QString &key : Sync::localFields)
            object.remove(key);
    } else if (kind == QLatin1String("credential")) {
        for (const QString &key : thisComputerKeys(kind))
            object.remove(key);
    } else {
        object.remove(QStringLiteral("id"));
    }
    return object;
}

// Compared between computers, so it rests only on Qt's compact JSON text, whose
// object keys are always sorted.
QString hashOf(const QJsonObject &object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(32));
}

// Times from another computer's file may be fractional or absurd; cut them to whole
// milliseconds inside the range of a 64-bit count.
qint64 wholeMs(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    constexpr double limit = 9.2e18;
    return qint64(std::clamp(std::trunc(value.toDouble()), -limit, limit));
}

// Only kinds this version keeps in a list can be deleted by it; anything else in
// the baseline came from a newer program and must not be tombstoned here.
bool isKnownKind(const QString &key)
{
    if (key.startsWith(folderPrefix) || key == defaultsKey)
        return true;
    for (const auto &[kind, arrayKey] : lists) {
        if (key.startsWith(kind + QLatin1Char(':')))
            return true;
    }
    return false;
}

// The baseline belongs to one profile on one computer: a settings file copied from
// another profile brings that one's, which says nothing of what this one shared.
// The file names it too, so only as a digest: the profile's path holds the user's name.
QString profileOwner(const Config &config)
{
    const QByteArray who = QSysInfo::machineUniqueId() + '\n' + config.dir.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(16));
}

// This profile's record of the last merge; empty when it is missing, damaged or
// another profile's. Entries that are not objects are no record of anything.
QJsonObject ownState(const QJsonValue &value, const QString &owner)
{
    const QJsonObject state = value.toObject();
    if (state.contains(QStringLiteral("owner")) && state.value(QStringLiteral("owner")) != owner)
        return {};
    QJsonObject baseline;
    const QJsonObject stored = state.value(QStringLiteral("baseline")).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it.value().isObject() && it.value().toObject().value(QStringLiteral("hash")).isString())
            baseline.insert(it.key(), it.value());
    }
    QJsonObject tombstones;
    const QJsonObject deleted = state.value(QStringLiteral("tombstones")).toObject();
    for (auto it = deleted.begin(); it != deleted.end(); ++it) {
        if (it.value().isDouble())
            tombstones.insert(it.key(), it.value());
    }
    return QJsonObject{{"baseline", baseline}, {"tombstones", tombstones}};
}

Entries localEntries(const QJsonObject &root)
{
    Entries entries;
    for (const auto &[kind, arrayKey] : lists) {
        for (const QJsonValue &value : root.value(arrayKey).toArray()) {
            const QJsonObject element = value.toObject();
            const QString id = element.value("id").toString();
            if (!id.isEmpty())
                entries[kind + QLatin1Char(':') + id] = Entry{0, shareable(kind, element)};
        }
    }
    for (const QJsonValue &value : root.value("folders").toArray()) {
        const QString path = value.toString();
        if (!path.isEmpty())
            entries[folderPrefix + path] = Entry{0, QJsonObject{{"path", path}}};
    }
    entries[defaultsKey] = Entry{0, shareable("defaults", root.value("defaults").toObject())};
    return entries;
}

// Anyone who can write to the sync folder writes this data. What this program
// writes carries no machine-local key; one that arrives with them (a log, key
// or known-hosts path pointing anywhere) has them taken out, like outgoing data,
// and so has every key no table declares, which is named in `leftOut`.
QJsonObject incomingData(const QString &key, const QJsonObject &data, QStringList &leftOut)
{
    QString kind = key == defaultsKey ? QStringLiteral("defaults") : QString();
    for (const auto &[listKind, arrayKey] : lists) {
        if (key.startsWith(listKind + QLatin1Char(':')))
            kind = listKind;
    }
    if (kind.isEmpty())
        return data;
    return declaredRecord(syncRecordKind(kind), shareable(kind, data), key, &leftOut);
}

// The content of an item at the end of the last merge, as this computer's baseline
// keeps it. Baselines written before the content was kept there hold only its hash.
std::optional<QJsonObject> baselineData(const QJsonObject &known)
{
    const QJsonValue data = known.value("data");
    if (!data.isObject() || hashOf(data.toObject()) != known.value("hash").toString())
        return std::nullopt;
    return data.toObject();
}

// A baseline that holds only a hash (as earlier versions wrote) still names the
// version both sides last agreed on: where each key that the two sides hold apart
// was changed on one side only, that version is the one made of each key's other
// side, and its hash tells which. A list both changed may also have been the items
// both still hold. Tried only for a few keys, then given up.
std::optional<QJsonObject> baseByHash(const QString &itemKey, const QString &hash, const QJsonObject &local,
                                      const QJsonObject &remote)
{
    if (hash.isEmpty())
        return std::nullopt;
    const QString kind = itemKey.section(QLatin1Char(':'), 0, 0);
    QList<QList<QJsonValue>> choices;
    QStringList keys;
    qint64 tries = 1;
    QSet<QString> all;
    for (auto it = local.begin(); it != local.end(); ++it)
        all.insert(it.key());
    for (auto it = remote.begin(); it != remote.end(); ++it)
        all.insert(it.key());
    for (const QString &key : std::as_const(all)) {
        const QJsonValue mine = local.value(key), theirs = remote.value(key);
        if (mine == theirs)
            continue;
        QList<QJsonValue> options{mine, theirs};
        const SyncListShape shape = syncListShape(kind, key, mine);
        if (shape.kind != SyncListShape::Kind::None)
            options << syncCommonItems(shape, mine, theirs);
        keys << key;
        choices << options;
        tries *= options.size();
        if (tries > 4096)
            return std::nullopt;
    }
    for (qint64 code = 0; code < tries; ++code) {
        QJsonObject candidate = local;
        qint64 rest = code;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QJsonValue &value = choices.at(i).at(rest % choices.at(i).size());
            rest /= choices.at(i).size();
            if (value.isUndefined())
                candidate.remove(keys.at(i));
            else
                candidate.insert(keys.at(i), value);
        }
        if (hashOf(candidate) == hash)
            return candidate;
    }
    return std::nullopt;
}

// What both sides of an item last agreed on, for the field by field merge: the
// baseline's content, else the side its hash names, else the version its hash
// can be rebuilt as; an item never merged here is measured against what the program
// seeds (the defaults, the default bar), so that each side's own edits count as
// edits and nothing else does. None: the two have no known common past.
std::optional<QJsonObject> baseOf(const QString &key, const QJsonObject &baseline, const Entries &factory,
                                  const Entry &local, const QJsonObject &remote)
{
    const QJsonObject known = baseline.value(key).toObject();
    if (const std::optional<QJsonObject> data = baselineData(known))
        return *data;
    const QString hash = known.value("hash").toString();
    if (!hash.isEmpty() && hashOf(local.data) == hash)
        return local.data;
    if (!hash.isEmpty() && hashOf(remote) == hash)
        return remote;
    if (const std::optional<QJsonObject> rebuilt = baseByHash(key, hash, local.data, remote))
        return rebuilt;
    const auto seeded = factory.find(key);
    if (seeded != factory.end())
        return seeded->second.data;
    return std::nullopt;
}

// The latest time of a file's record this computer holds exactly as the file does:
// it merged at least that late, so a record of the file stamped no later was there
// to be taken then, and where this computer's copy differs, the difference is its own.
qint64 lastSharedTime(const QJsonObject &items, const Entries &local)
{
    qint64 latest = std::numeric_limits<qint64>::min();
    QStringList ignored;
    for (auto it = items.begin(); it != items.end(); ++it) {
        const auto mine = local.find(it.key());
        if (mine == local.end())
            continue;
        const QJsonObject item = it.value().toObject();
        if (hashOf(incomingData(it.key(), item.value("data").toObject(), ignored)) == hashOf(mine->second.data))
            latest = std::max(latest, wholeMs(item.value("modified")));
    }
    return latest;
}

struct MergeRun {
    const QJsonObject &baseline;
    const Entries &factory;
    const Entries &local;
    qint64 nowMs;
    qint64 lastWrite;     // when this computer last wrote the file, as the file says
    bool withoutHistory;  // some item both hold apart had no known common past
    std::optional<qint64> shared;

    // This computer merged at least this late; read only when an item has no known past.
    qint64 sharedUntil(const QJsonObject &items)
    {
        if (!shared)
            shared = std::max(lastWrite, lastSharedTime(items, local));
        return *shared;
    }
};

// An item both sides hold is merged key by key: one computer's edit of one key
// never undoes the other's edit of another. Only a key both changed goes to the
// version first seen later (the greater hash on equal times). Content neither side
// held before is first seen now. Without a common past this run's clock decides
// nothing: a record of the file that this computer could already have taken gives
// way to its copy, a later one wins what the two hold apart, and what either side
// added is kept.
void takeRemoteItems(const QJsonObject &items, Entries &merged, MergeRun &run, QStringList &leftOut)
{
    QStringList ignored;
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QJsonObject item = it.value().toObject();
        const Entry remote{wholeMs(item.value("modified")),
                           incomingData(it.key(), item.value("data").toObject(), leftOut)};
        const auto found = merged.find(it.key());
        if (found == merged.end()) {
            merged.emplace(it.key(), remote);
            continue;
        }
        Entry &local = found->second;
        const QString remoteHash = hashOf(remote.data);
        const QString localHash = hashOf(local.data);
        if (remoteHash == localHash) {
            // The same content was first seen when the file's record says, also when this
            // computer took it from the file by a run whose write failed.
            local.modified = std::min(local.modified, remote.modified);
            continue;
        }
        // Keys this program never takes from the folder cannot have been removed over there.
        QJsonObject remoteView = remote.data;
        const QJsonObject carried = incomingData(it.key(), local.data, ignored);
        for (auto field = local.data.begin(); field != local.data.end(); ++field) {
            if (!carried.contains(field.key()))
                remoteView.insert(field.key(), field.value());
        }
        bool remoteWins =
            remote.modified > local.modified || (remote.modified == local.modified && remoteHash > localHash);
        std::optional<QJsonObject> base = baseOf(it.key(), run.baseline, run.factory, local, remoteView);
        if (!base) {
            run.withoutHistory = true;
            if (remote.modified <= run.sharedUntil(items)) {
                local.modified = std::max(run.nowMs, remote.modified);
                continue;
            }
            base = QJsonObject();
            remoteWins = true;
        }
        const QJsonObject data = syncMergeFields(it.key(), *base, local.data, remoteView, remoteWins,
                                                 syncAbsentMeaning(it.key()));
        const QString mergedHash = hashOf(data);
        if (mergedHash == localHash && (mergedHash != remoteHash || !remoteWins))
            continue;
        if (mergedHash == remoteHash)
            local = remote;
        else
            local = Entry{std::max({run.nowMs, local.modified, remote.modified}), data};
    }
}

void applyTombstones(QJsonObject &tombstones, Entries &merged, qint64 nowMs)
{
    for (const QString &key : tombstones.keys()) {
        const qint64 deleted = wholeMs(tombstones.value(key));
        const auto found = merged.find(key);
        if (nowMs - deleted > tombstoneLifeMs)
            tombstones.remove(key);
        else if (found != merged.end() && found->second.modified > deleted)
            tombstones.remove(key);  // changed after the deletion: it lives on
        else if (found != merged.end())
            merged.erase(found);     // same time: the deletion wins
    }
}

int rebuildList(QJsonObject &root, const QString &kind, const QString &arrayKey, const Entries &merged)
{
    int changes = 0;
    const QString prefix = kind + QLatin1Char(':');
    QJsonArray rebuilt;
    QSet<QString> seen;
    for (const QJsonValue &value : root.value(arrayKey).toArray()) {
        const QJsonObject element = value.toObject();
        const QString id = element.value("id").toString();
        if (id.isEmpty()) {
            // Without an id an element has no sync key; it is not ours to delete.
            rebuilt.append(value);
            continue;
        }
        const QString key = prefix + id;
        seen.insert(key);
        const auto found = merged.find(key);
        if (found == merged.end()) {
            ++changes;  // deleted elsewhere
            continue;
        }
        if (hashOf(found->second.data) == hashOf(shareable(kind, element))) {
            rebuilt.append(value);
            continue;
        }
        QJsonObject taken = found->second.data;
        for (const QString &local : Sync::localFields) {
            if (element.contains(local))
                taken.insert(local, element.value(local));
        }
        if (kind == QLatin1String("credential")) {
            for (const QString &local : thisComputerKeys(kind)) {
                if (element.contains(local))
                    taken.insert(local, element.value(local));
            }
        }
        taken.insert("id", id);
        rebuilt.append(taken);
        ++changes;
    }
    for (auto it = merged.lower_bound(prefix); it != merged.end() && it->first.startsWith(prefix); ++it) {
        if (seen.contains(it->first))
            continue;
        QJsonObject added = it->second.data;
        added.insert("id", it->first.mid(prefix.size()));
        rebuilt.append(added);
        ++changes;
    }
    root.insert(arrayKey, rebuilt);
    return changes;
}

int rebuildFolders(QJsonObject &root, const Entries &merged)
{
    int changes = 0;
    QJsonArray rebuilt;
    QSet<QString> kept;
    for (const QJsonValue &value : root.value("folders").toArray()) {
        const QString path = value.toString();
        if (merged.count(folderPrefix + path)) {
            rebuilt.append(value);
            kept.insert(path);
        } else {
            ++changes;
        }
    }
    for (auto it = merged.lower_bound(folderPrefix); it != merged.end() && it->first.startsWith(folderPrefix); ++it) {
        const QString path = it->first.mid(folderPrefix.size());
        if (!kept.contains(path)) {
            rebuilt.append(path);
            ++changes;
        }
    }
    root.insert("folders", rebuilt);
    return changes;
}

int mergeDefaults(QJsonObject &root, const Entries &merged)
{
    const auto found = merged.find(defaultsKey);
    const QJsonObject local = root.value("defaults").toObject();
    if (found == merged.end() || hashOf(found->second.data) == hashOf(shareable("defaults", local)))
        return 0;
    QJsonObject taken = found->second.data;
    for (const QString &key : Sync::localFields) {
        if (local.contains(key))
            taken.insert(key, local.value(key));
    }
    root.insert("defaults", taken);
    return 1;
}

QString writeFile(const QString &path, QJsonObject file, qint64 nowMs)
{
    file.insert("written", QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODate));
    file.insert("by", QSysInfo::machineHostName());
    QSaveFile out(path);
    // A share that refuses temporary files still gets the file, written in place.
    out.setDirectWriteFallback(true);
    const auto failure = [&] {
        return QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
            + out.errorString();
    };
    // Hosts, user names and commands: others who share this computer need none of it.
    if (!saveFileWrite(out, QJsonDocument(file).toJson(QJsonDocument::Indented),
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failure();  // the save file is discarded, the old file stays
    return QString();
}

// What the program seeds in a profile by itself (the defaults, the default bar),
// as this computer seeds it: untouched, it is nobody's work.
bool isFactoryItem(const Entries &factory, const QString &key, const QJsonObject &data)
{
    const auto found = factory.find(key);
    return found != factory.end() && syncSameRecord(found->second.data, data, syncAbsentMeaning(key));
}

// Whether `data` says what the baseline's version of the item said.
bool unchangedSinceMerge(const QJsonObject &known, const QString &key, const QJsonObject &data)
{
    if (known.value("hash").toString() == hashOf(data))
        return true;
    const std::optional<QJsonObject> before = baselineData(known);
    return before && syncSameRecord(*before, data, syncAbsentMeaning(key));
}

// Local items keep the time of their last merge while their content is unchanged;
// new or edited ones are stamped with this run's time. An item the program seeded
// and nobody touched, never merged before, is as old as can be: a profile that
// joins the folder must not wipe another computer's defaults, bar and key map with
// factory ones only because it first ran later. Items gone since the last merge
// become tombstones, and an existing tombstone keeps its older time.
void stampLocal(Entries &local, const QJsonObject &baseline, const Entries &factory, QJsonObject &tombstones,
                qint64 nowMs)
{
    for (auto &[key, entry] : local) {
        const QJsonObject known = baseline.value(key).toObject();
        if (baseline.contains(key) && unchangedSinceMerge(known, key, entry.data))
            entry.modified = wholeMs(known.value("modified"));
        else if (!baseline.contains(key) && isFactoryItem(factory, key, entry.data))
            entry.modified = 0;
        else
            entry.modified = nowMs;
    }
    for (auto it = baseline.begin(); it != baseline.end(); ++it) {
        if (!local.count(it.key()) && !tombstones.contains(it.key()) && isKnownKind(it.key()))
            tombstones.insert(it.key(), nowMs);
    }
}

// The later deletion time wins.
void takeRemoteTombstones(const QJsonObject &remote, QJsonObject &tombstones)
{
    const auto timeOf = [](const QJsonValue &value) { return value.isDouble() ? value.toDouble() : 0.0; };
    for (auto it = remote.begin(); it != remote.end(); ++it) {
        if (timeOf(it.value()) > timeOf(tombstones.value(it.key())))
            tombstones.insert(it.key(), it.value());
    }
}

// The host name a damaged sync file still shows at its top as its writer's: the
// message quotes it, and what the file holds is anybody's text.
QString syncFileWriter(const QByteArray &bytes)
{
    static const QRegularExpression by(QStringLiteral("\"by\"\\s*:\\s*\"([A-Za-z0-9._-]{1,253})\""));
    const QRegularExpressionMatch match = by.match(QString::fromUtf8(bytes.left(4096)));
    return match.hasMatch() ? match.captured(1) : QString();
}

// A file that is not ours, or is damaged (say a half-synced copy), is never
// touched: writing over it could lose what other computers put there.
[[nodiscard]] bool readSyncFile(const QString &path, QJsonObject &remote, QString &error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
            + in.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QByteArray bytes = in.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    remote = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || remote.value("format") != QLatin1String("corvaso-sync")) {
        const QString writer = syncFileWriter(bytes);
        error = QDir::toNativeSeparators(path)
            + QStringLiteral(" is not a Corvaso sync file (or is damaged); it was left alone.")
            + (writer.isEmpty() ? QString() : QStringLiteral(" It was last written by ") + writer + QLatin1Char('.'))
            + QStringLiteral(" To sync again, move it out of the sync folder (or delete it) on one computer: the "
                             "first computer that syncs then writes it anew from its own settings, and the others "
                             "merge theirs into it.");
        return false;
    }
    return true;
}

// Records created (or renamed) on two computers with one name in one folder: the
// program tells records apart by name everywhere else (a name typed to open a
// session, a credential a session names), so the arriving one takes the next free
// "Name (n)". The rename goes to the file with the record, so every computer ends
// with the same two names. Only a clash the merge makes is renamed: two records the
// file already holds under one name are the other computer's own work, kept as it
// made them and judged as they arrive (`fileItems`: the file's items, as read).
void renameArrivals(Entries &merged, const Entries &local, const QJsonObject &fileItems, qint64 nowMs,
                    QStringList &renamed)
{
    for (const auto &[kind, arrayKey] : lists) {
        const QList<Field> fields = fieldsOf(syncRecordKind(kind));
        QString nameKey;
        for (const Field &field : fields) {
            if (field.titles)
                nameKey = field.key;
        }
        if (nameKey.isEmpty() || kind == QLatin1String("bar"))
            continue;  // bars are told apart by name without regard to case, and by id where they act
        const bool foldered = fieldNamed(fields, QStringLiteral("folder")) != nullptr;
        const QString prefix = kind + QLatin1Char(':');
        const auto placeOf = [&](const QJsonObject &data, const QString &name) {
            return (foldered ? jsonText(data.value("folder")) : QString()) + QLatin1Char('\n') + name;
        };
        const auto arriving = [&](const QString &key, const QJsonObject &data) {
            const auto mine = local.find(key);
            return mine == local.end() || mine->second.data.value(nameKey) != data.value(nameKey)
                || (foldered && mine->second.data.value("folder") != data.value("folder"));
        };
        // Where the file holds a record, by its key.
        const auto placeInFile = [&](const QString &key) {
            const QJsonValue item = fileItems.value(key);
            if (!item.isObject())
                return QString();
            const QJsonObject data = item.toObject().value("data").toObject();
            return placeOf(data, jsonText(data.value(nameKey)));
        };
        QHash<QString, QString> taken;  // place → the key of the record there
        for (auto it = merged.lower_bound(prefix); it != merged.end() && it->first.startsWith(prefix); ++it) {
            if (!arriving(it->first, it->second.data))
                taken.insert(placeOf(it->second.data, jsonText(it->second.data.value(nameKey))), it->first);
        }
        for (auto it = merged.lower_bound(prefix); it != merged.end() && it->first.startsWith(prefix); ++it) {
            if (!arriving(it->first, it->second.data))
                continue;
            const QString name = jsonText(it->second.data.value(nameKey));
            const QString place = placeOf(it->second.data, name);
            const auto there = taken.constFind(place);
            if (there != taken.cend() && placeInFile(it->first) == place && placeInFile(there.value()) == place)
                continue;  // the other computer has both so
            QString free = name;
            for (int n = 2; taken.contains(placeOf(it->second.data, free)); ++n)
                free = name + QStringLiteral(" (%1)").arg(n);
            taken.insert(placeOf(it->second.data, free), it->first);
            if (free == name)
                continue;
            it->second.data.insert(nameKey, free);
            it->second.modified = std::max(nowMs, it->second.modified);
            const Field *holder = fieldNamed(fieldsOf(QStringLiteral("document")), arrayKey);
            renamed << (holder ? holder->what : kind) + QStringLiteral(" \"") + name
                    + QStringLiteral("\" from another computer is now \"") + free + QStringLiteral("\"");
        }
    }
}

// The local document as it would be with `applied`.
QJsonObject documentWith(const QJsonObject &root, const Entries &applied)
{
    QJsonObject document = root;
    for (const auto &[kind, arrayKey] : lists)
        rebuildList(document, kind, arrayKey, applied);
    rebuildFolders(document, applied);
    mergeDefaults(document, applied);
    return document;
}

// One arriving item: new or changed (`entry` set) or deleted.
struct Arrival {
    QString key;
    QString fingerprint;
    std::optional<Entry> entry;
};

// A Yes takes every held item at once, and what they do together is more than
// each does alone: the two halves of a swap each move one handle of a name, and
// only both move what --connect, --open-session and the commands naming it open.
// That is said with each of them.
void together(const QJsonObject &root, const SettingsJudge &judge, Entries trial, const QStringList &known,
              const QStringList &trusted, const QList<qsizetype> &heldArrivals, const QList<Arrival> &arrivals,
              QList<SyncHeld> &held)
{
    if (heldArrivals.size() < 2)
        return;
    for (const qsizetype index : heldArrivals) {
        const Arrival &arrival = arrivals.at(index);
        if (arrival.entry)
            trial[arrival.key] = *arrival.entry;
        else
            trial.erase(arrival.key);
    }
    QStringList alone;
    for (const SyncHeld &item : std::as_const(held))
        alone << item.programs;
    QStringList more;
    for (const QString &line : importLines(judge.judge(documentWith(root, trial)).all())) {
        if (!known.contains(line) && !trusted.contains(line) && !alone.contains(line))
            more << line;
    }
    for (qsizetype i = held.size() - heldArrivals.size(); i < held.size(); ++i)
        held[i].programs << more;
}

// What the merge may apply locally: every merged item, unless the document it
// leaves behind would do something this one does not and nobody trusted it yet;
// for those the local item (or its absence) stands. Arrivals are judged with the
// ones applied before them, so items that do harm only together (a credential
// deleted and another renamed onto its name) are held at the one that completes
// it. Halves that bring nothing are applied whole: a large first sync is judged
// a few times, not once per item.
Entries judgeArrivals(const QJsonObject &root, const Entries &local, const Entries &merged,
                      const QStringList &trusted, QList<SyncHeld> &held)
{
    const SettingsJudge judge(root);
    if (judge.judge(documentWith(root, merged)).isEmpty())
        return merged;
    Entries applied = local;
    QList<Arrival> arrivals;
    for (const auto &[key, entry] : merged) {
        const auto mine = local.find(key);
        if (mine != local.end() && hashOf(mine->second.data) == hashOf(entry.data))
            applied[key] = entry;
        else
            arrivals.append(Arrival{key, key + QLatin1Char(' ') + hashOf(entry.data), entry});
    }
    for (const auto &[key, entry] : local) {
        if (!merged.count(key))
            arrivals.append(Arrival{key, key + QStringLiteral(" deleted"), std::nullopt});
    }
    QStringList known;
    QList<qsizetype> heldArrivals;
    const std::function<void(qsizetype, qsizetype)> settle = [&](qsizetype from, qsizetype to) {
        Entries trial = applied;
        for (qsizetype i = from; i < to; ++i) {
            const Arrival &arrival = arrivals.at(i);
            if (arrival.entry)
                trial[arrival.key] = *arrival.entry;
            else
                trial.erase(arrival.key);
        }
        const QStringList lines = importLines(judge.judge(documentWith(root, trial)).all());
        QStringList brought;
        // What the user already allowed, in the question this run answers, stays allowed.
        for (const QString &line : lines) {
            if (!known.contains(line) && !trusted.contains(line))
                brought << line;
        }
        const bool alone = to - from == 1;
        if (brought.isEmpty() || (alone && trusted.contains(arrivals.at(from).fingerprint))) {
            applied = trial;
            known = lines;
        } else if (alone) {
            heldArrivals << from;
            const Arrival &arrival = arrivals.at(from);
            const auto mine = local.find(arrival.key);
            held.append(SyncHeld{arrival.key, arrival.fingerprint, brought,
                                 mine == local.end() ? QStringList()
                                                     : syncOwnLosses(arrival.key, mine->second.data,
                                                                     arrival.entry ? arrival.entry->data
                                                                                   : QJsonObject())});
        } else {
            const qsizetype middle = from + (to - from) / 2;
            settle(from, middle);
            settle(middle, to);
        }
    };
    if (!arrivals.isEmpty())
        settle(0, arrivals.size());
    together(root, judge, applied, known, trusted, heldArrivals, arrivals, held);
    return applied;
}

// What a run judged, by everything the judgement rests on.
QByteArray judgementKey(const QJsonObject &root, const Entries &local, const Entries &merged,
                        const QStringList &trusted)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QJsonObject settings = root;
    settings.remove(QStringLiteral("syncState"));  // this run's own bookkeeping
    hash.addData(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    for (const Entries *entries : {&local, &merged}) {
        hash.addData("\n");
        for (const auto &[key, entry] : *entries)
            hash.addData((key + QLatin1Char(' ') + QString::number(entry.modified) + QLatin1Char(' ')
                          + hashOf(entry.data) + QLatin1Char('\n'))
                             .toUtf8());
    }
    hash.addData(trusted.join(QLatin1Char('\n')).toUtf8());
    return hash.result();
}

// Held items stay held run after run, and the timer runs the sync every half
// minute: the same arrivals over the same settings are not judged again.
Entries holdPrograms(const QJsonObject &root, const Entries &local, const Entries &merged,
                     const QStringList &trusted, QList<SyncHeld> &held)
{
    struct Judged {
        QByteArray key;
        Entries applied;
        QList<SyncHeld> held;
    };
    static Judged last;
    const QByteArray key = judgementKey(root, local, merged, trusted);
    if (key != last.key) {
        QList<SyncHeld> found;
        Entries applied = judgeArrivals(root, local, merged, trusted, found);
        last = Judged{key, std::move(applied), std::move(found)};
    }
    held << last.held;
    return last.applied;
}

} // namespace

SyncResult Sync::run(Config &config, const QString &folder, qint64 nowMs, const QStringList &trusted)
{
    SyncResult result;
    if (folder.trimmed().isEmpty())
        return result;
    if (!QFileInfo(folder).isDir()) {
        result.error = QStringLiteral("The sync folder ") + QDir::toNativeSeparators(folder)
            + QStringLiteral(" does not exist.");
        return result;
    }

    const QString path = QDir(folder).filePath(QStringLiteral("corvaso-sync.json"));
    const QString owner = profileOwner(config);
    const QJsonObject syncState = ownState(config.root.value("syncState"), owner);
    const QJsonObject baseline = syncState.value("baseline").toObject();
    QJsonObject tombstones = syncState.value("tombstones").toObject();

    const Entries factory = localEntries(factoryDocument());
    Entries merged = localEntries(config.root);
    stampLocal(merged, baseline, factory, tombstones, nowMs);
    const Entries local = merged;

    QJsonObject remote;
    const bool fileExists = QFileInfo::exists(path);
    if (fileExists) {
        if (!readSyncFile(path, remote, result.error))
            return result;
        // When this computer last wrote the file, as the file says: what it holds from
        // before then was there for this computer to take.
        const QJsonObject mergedBy = remote.value("merged").toObject();
        const qint64 ownLast =
            mergedBy.contains(owner) ? wholeMs(mergedBy.value(owner)) : std::numeric_limits<qint64>::min();
        const QJsonObject items = remote.value("items").toObject();
        MergeRun run{baseline, factory, local, nowMs, ownLast, false, std::nullopt};
        takeRemoteItems(items, merged, run, result.leftOut);
        result.withoutHistory = run.withoutHistory;
        takeRemoteTombstones(remote.value("tombstones").toObject(), tombstones);
    }

    applyTombstones(tombstones, merged, nowMs);
    renameArrivals(merged, local, remote.value("items").toObject(), nowMs, result.renamed);

    // The file gets the merged state; the local document only what is not held.
    const Entries applied = holdPrograms(config.root, local, merged, trusted, result.held);
    for (const auto &[kind, arrayKey] : lists)
        result.changes += rebuildList(config.root, kind, arrayKey, applied);
    result.changes += rebuildFolders(config.root, applied);
    result.changes += mergeDefaults(config.root, applied);

    QJsonObject newBaseline;
    QJsonObject items;
    for (const auto &[key, entry] : merged)
        items.insert(key, QJsonObject{{"modified", entry.modified}, {"data", entry.data}});
    // The content too, for the next merge to tell which side changed which key.
    for (const auto &[key, entry] : applied)
        newBaseline.insert(key, QJsonObject{{"hash", hashOf(entry.data)}, {"modified", entry.modified},
                                            {"data", entry.data}});
    for (const SyncHeld &held : std::as_const(result.held)) {
        newBaseline.remove(held.key);
        if (baseline.contains(held.key))
            newBaseline.insert(held.key, baseline.value(held.key));
    }
    // The baseline says what the file and this computer last agreed on, so it moves
    // only with the file: after a failed write the next run still sees this
    // computer's edits as its own and writes them again, instead of reading the
    // file's older record as a change made elsewhere.
    QJsonObject state{{"baseline", newBaseline}, {"tombstones", tombstones}, {"owner", owner}};
    QJsonObject mergedBy = remote.value("merged").toObject();
    if (!fileExists || remote.value("items") != items || remote.value("tombstones") != tombstones
        || !mergedBy.contains(owner)) {
        mergedBy.insert(owner, nowMs);
        result.error = writeFile(path, QJsonObject{{"format", "corvaso-sync"}, {"version", 1}, {"items", items},
                                                   {"tombstones", tombstones}, {"merged", mergedBy}},
                                 nowMs);
        if (!result.error.isEmpty())
            state.insert("baseline", baseline);  // deletions recorded here keep their time
    }
    config.root.insert("syncState", state);
    return result;
}
