#include "sync/sync.h"

#include "app/save_file.h"
#include "app/setting_holds.h"
#include "sync/sync_fields.h"
#include "sync/sync_lists.h"
#include "sync/sync_names.h"
#include "sync/sync_programs.h"

#include "app/config.h"
#include "app/drawn_places.h"
#include "app/field_values.h"
#include "app/fields.h"
#include "app/json_text.h"
#include "app/stamps.h"

#include <QCryptographicHash>
#include <QMutex>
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
#include <vector>

const QStringList Sync::localFields = thisComputerKeys();

namespace {

struct Entry {
    qint64 modified = 0;  // the latest of its stamps
    QJsonObject data;
    QJsonObject stamps;   // as the store keeps them, every mark given a time
};

// QString's operator< orders by UTF-16 code units, which is the order the file uses.
using Entries = std::map<QString, Entry>;

// The store's shared lists as pairs of item kind and root array.
const std::vector<std::pair<QString, QString>> lists = [] {
    std::vector<std::pair<QString, QString>> pairs;
    for (const SharedList &list : sharedLists())
        pairs.emplace_back(list.kind, list.arrayKey);
    return pairs;
}();

const QString &folderPrefix = folderItemPrefix;
const QString &defaultsKey = defaultsItemKey;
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

// A time from a file that may hold none, or a damaged one: either says nothing.
qint64 timeOr0(const QJsonValue &value, qint64 nowMs)
{
    return takenStamp(value, nowMs).value_or(0);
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
QString ownerOf(const QString &dir)
{
    const QByteArray who = QSysInfo::machineUniqueId() + '\n' + dir.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(16));
}

// One profile is one folder however it is reached (through a symbolic link, say).
QString profileOwner(const Config &config)
{
    const QString canonical = QFileInfo(config.dir).canonicalFilePath();
    return ownerOf(canonical.isEmpty() ? config.dir : canonical);
}

// This profile's record of the last merge; empty when it is missing, damaged or
// another profile's. Entries that are not objects are no record of anything.
// Earlier versions named the profile by the path it was opened with.
QJsonObject ownState(const QJsonValue &value, const QString &owner, const Config &config, qint64 nowMs)
{
    const QJsonObject state = value.toObject();
    if (state.contains(QStringLiteral("owner")) && state.value(QStringLiteral("owner")) != owner
        && state.value(QStringLiteral("owner")) != ownerOf(config.dir))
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
        if (const std::optional<qint64> at = takenStamp(it.value(), nowMs))
            tombstones.insert(it.key(), *at);
    }
    return QJsonObject{{"baseline", baseline}, {"tombstones", tombstones}};
}

Entries localEntries(const QJsonObject &root)
{
    Entries entries;
    for (const auto &[key, record] : sharedRecords(root)) {
        const QString kind = key.section(QLatin1Char(':'), 0, 0);
        entries[key] = Entry{0, kind == QLatin1String("folder") ? record : shareable(kind, record), {}};
    }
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

// The keys of an arriving record whose value no form here could set: taken out of
// `declared` and each named in `refused`, key, value and what is allowed.
QStringList keepOutDisallowed(const QString &key, QJsonObject &declared, QStringList &refused)
{
    const QString kind = key.section(QLatin1Char(':'), 0, 0);
    if (kind == QLatin1String("folder") || !isKnownKind(key))
        return {};
    const QList<Field> fields = fieldsOf(syncRecordKind(kind));
    QStringList keys;
    for (const QString &name : declared.keys()) {
        const Field *field = fieldNamed(fields, name);
        if (QString error; field && !fieldAllows(*field, declared.value(name), error)) {
            refused << key + QStringLiteral(": ") + error;
            declared.remove(name);
            keys << name;
        }
    }
    return keys;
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

// How this run orders the changes made here: each when it was made, but after every
// stamp this computer had seen (`floor`); a change made behind the store (the
// settings file edited by hand) when that file was written.
struct Marking {
    qint64 floor = 0;
    qint64 now = 0;
    qint64 handEdited = 0;
};

// A record of the file as it was read, before the merge.
struct FileRecord {
    Entry entry;
    QJsonObject undeclared;  // keys no table declares, as the file holds them
    QStringList keptOut;     // keys whose value these settings do not allow
};
using FileRecords = std::map<QString, FileRecord>;

// The record as its stamps last described it, where the file shows it: a field the
// file stamps exactly as this computer does held the same value on both then. Only
// what differs from that was changed here since.
std::optional<QJsonObject> describedByFile(const QString &key, const QJsonObject &data, const QJsonObject &stamps,
                                           const FileRecords &file)
{
    const auto found = file.find(key);
    if (found == file.end())
        return std::nullopt;
    const Entry &theirs = found->second.entry;
    QSet<QString> keys;
    for (const QJsonObject *object : {&data, &theirs.data}) {
        for (auto it = object->begin(); it != object->end(); ++it)
            keys.insert(it.key());
    }
    QJsonObject before = data;
    for (const QString &field : std::as_const(keys)) {
        const QJsonValue mine = stamps.value(field), other = theirs.stamps.value(field);
        const QJsonValue at = fieldStamp(stamps, field);
        const bool alike = mine.isObject() || other.isObject()
            ? mine == other
            : at.isDouble() && stampValue(at) == stampValue(fieldStamp(theirs.stamps, field), -1);
        if (!alike)
            continue;
        if (theirs.data.contains(field))
            before.insert(field, theirs.data.value(field));
        else
            before.remove(field);
    }
    return before;
}

// The stamps of each local record. The store marks what its members change; what
// changed behind it (the settings file edited by hand) is found against the last
// merged state, or for an item never merged here against what the program seeds,
// or without either against the file where it holds the record as last described,
// and marked too.
// Each shared record as it was before the merge, with its digest: a record the merge
// leaves as it was keeps it.
using Digests = std::map<QString, std::pair<QJsonObject, QString>>;

void stampLocal(Entries &local, const QJsonObject &root, const QJsonObject &baseline, const Entries &factory,
                const FileRecords &file, const Marking &marking, Digests &digests)
{
    const QJsonObject stored = root.value(stampsKey).toObject().value("records").toObject();
    const std::map<QString, QJsonObject> records = sharedRecords(root);
    for (auto &[key, entry] : local) {
        QJsonObject stamps = stored.value(key).toObject();
        const QString described = stamps.value("h").toString();
        // Stamps an earlier version took from a file as they came (a time centuries
        // ahead, say) are read as a file's now.
        if (!syncTakeStamps(stamps, marking.now, true))
            stamps = {};
        const auto record = records.find(key);
        if (record != records.end())
            digests[key] = {record->second, recordDigest(record->second)};
        if (record == records.end() || described != digests[key].second) {
            const QJsonObject known = baseline.value(key).toObject();
            std::optional<QJsonObject> before = baselineData(known);
            const auto seeded = factory.find(key);
            if (!before && !baseline.contains(key) && seeded != factory.end())
                before = seeded->second.data;
            if (!before && !stamps.isEmpty())
                before = describedByFile(key, entry.data, stamps, file);
            if (stamps.isEmpty())
                stamps.insert("*", timeOr0(known.value("modified"), marking.now));
            if (before)
                stamps = changeStamps(key, *before, entry.data, stamps, changeMark(marking.handEdited));
        }
        // This computer's own keys are stamped too, but never travel.
        const QString kind = key.section(QLatin1Char(':'), 0, 0);
        if (kind != QLatin1String("folder"))
            stamps = shareable(kind, stamps);
        entry.stamps = syncCanonicalStamps(key, entry.data, syncResolveStamps(stamps, marking.floor, marking.now));
        entry.modified = syncLatestStamp(entry.stamps);
    }
}

// Records removed here since the last run become tombstones dated like other
// changes made here: those the store saw go, and those of the last merge that are
// gone now. An existing tombstone keeps its older time. Only kinds this version keeps
// in a list can be deleted by it; anything else in the baseline came from a newer program.
void recordLocalDeletions(const Entries &local, const QJsonObject &root, const QJsonObject &baseline,
                          QJsonObject &tombstones, const Marking &marking)
{
    const QJsonObject marks = root.value(stampsKey).toObject().value("gone").toObject();
    QStringList gone = marks.keys();
    gone << baseline.keys();
    for (const QString &key : std::as_const(gone)) {
        if (local.count(key) || tombstones.contains(key) || !isKnownKind(key))
            continue;
        const QJsonValue mark = marks.contains(key) ? marks.value(key) : changeMark(marking.handEdited);
        tombstones.insert(key, syncMarkTime(mark, marking.floor, marking.now));
    }
}

// A record as the file holds it: the stamps beside it, or for a file of an earlier
// version, its time for every field. Keys no table declares travel in it unchanged.
// A stamp that is negative, fractional or no number makes the record damaged: it
// decides nothing (nullopt).
std::optional<Entry> remoteEntry(const QString &key, const QJsonObject &item, qint64 nowMs, QStringList &leftOut,
                                 QStringList &refused, QJsonObject &undeclared, QStringList &keptOut)
{
    const QJsonValue modified = item.value("modified");
    const std::optional<qint64> at = modified.isUndefined() ? 0 : takenStamp(modified, nowMs);
    QJsonObject stamps = item.value("stamps").toObject();
    if (!at || (item.contains("stamps") && !item.value("stamps").isObject()) || !syncTakeStamps(stamps, nowMs, false))
        return std::nullopt;
    Entry entry{*at, item.value("data").toObject(), stamps};
    if (entry.stamps.isEmpty())
        entry.stamps.insert("*", entry.modified);
    QJsonObject declared = incomingData(key, entry.data, leftOut);
    keptOut = keepOutDisallowed(key, declared, refused);
    QString kind = key.section(QLatin1Char(':'), 0, 0);
    const QJsonObject plain = kind == QLatin1String("folder") || !isKnownKind(key) ? entry.data
                                                                                  : shareable(kind, entry.data);
    for (auto it = plain.begin(); it != plain.end(); ++it) {
        if (!declared.contains(it.key()) && !keptOut.contains(it.key()))
            undeclared.insert(it.key(), it.value());
    }
    entry.data = declared;
    for (auto it = undeclared.begin(); it != undeclared.end(); ++it)
        entry.data.insert(it.key(), it.value());
    entry.stamps = syncCanonicalStamps(key, entry.data, entry.stamps);
    entry.modified = std::max(entry.modified, syncLatestStamp(entry.stamps));
    return entry;
}

// The file's records; a damaged one is named in `damaged` and left out, so the next
// write puts this computer's version (or none) in its place.
FileRecords fileRecords(const QJsonObject &items, qint64 nowMs, QStringList &leftOut, QStringList &refused,
                        QStringList &damaged)
{
    FileRecords records;
    for (auto it = items.begin(); it != items.end(); ++it) {
        QJsonObject undeclared;
        QStringList keptOut;
        const QJsonObject item = it.value().toObject();
        std::optional<Entry> entry = remoteEntry(it.key(), item, nowMs, leftOut, refused, undeclared, keptOut);
        if (!entry) {
            const QString name = item.value("data").toObject().value("name").toString();
            damaged << (name.isEmpty() ? it.key() : it.key().section(QLatin1Char(':'), 0, 0) + " \"" + name + '"');
            continue;
        }
        records.emplace(it.key(), FileRecord{std::move(*entry), undeclared, keptOut});
    }
    return records;
}

// Each record both sides hold is merged field by field and item by item, the newer
// stamp winning: a file older than what this computer holds undoes nothing, and
// the merged record goes back to the file. Keys no table here declares are the
// file's: this computer, which never holds them, takes them as they are.
void takeRemoteItems(const FileRecords &file, Entries &merged, std::map<QString, QStringList> &undeclaredKeys)
{
    for (const auto &[key, record] : file) {
        Entry remote = record.entry;
        const QJsonObject &undeclared = record.undeclared;
        if (!undeclared.isEmpty())
            undeclaredKeys[key] = undeclared.keys();
        const auto found = merged.find(key);
        if (found == merged.end()) {
            merged.emplace(key, remote);
            continue;
        }
        // What was kept out arrives as this computer holds it, so its own value stands.
        for (const QString &name : record.keptOut) {
            if (found->second.data.contains(name))
                remote.data.insert(name, found->second.data.value(name));
            remote.stamps.insert(name, fieldStamp(found->second.stamps, name));
        }
        if (found->second.data == remote.data && found->second.stamps == remote.stamps)
            continue;  // the file holds this computer's record as it is
        StampedRecord local{found->second.data, found->second.stamps};
        for (auto key = undeclared.begin(); key != undeclared.end(); ++key) {
            if (local.data.contains(key.key()))
                continue;
            local.data.insert(key.key(), key.value());
            local.stamps.insert(key.key(), fieldStamp(remote.stamps, key.key()));
        }
        const StampedRecord result = syncMergeRecord(key, local, StampedRecord{remote.data, remote.stamps});
        found->second = Entry{syncLatestStamp(result.stamps), result.data, result.stamps};
    }
}

void applyTombstones(QJsonObject &tombstones, Entries &merged, qint64 nowMs)
{
    for (const QString &key : tombstones.keys()) {
        const qint64 deleted = stampValue(tombstones.value(key));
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
    // Never in place: a write cut short (a full disk, a folder that takes no new
    // files) must leave the file every computer reads whole.
    QSaveFile out(path);
    // Hosts, user names and commands: others who share this computer need none of it.
    if (!saveFileWrite(out, QJsonDocument(file).toJson(QJsonDocument::Indented),
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
            + out.errorString();
    return QString();
}


// The later deletion time wins; a damaged one decides nothing.
void takeRemoteTombstones(const QJsonObject &remote, QJsonObject &tombstones, qint64 nowMs, QStringList &damaged)
{
    for (auto it = remote.begin(); it != remote.end(); ++it) {
        const std::optional<qint64> at = takenStamp(it.value(), nowMs);
        if (!at)
            damaged << QStringLiteral("the deletion of ") + it.key();
        else if (*at > stampValue(tombstones.value(it.key())))
            tombstones.insert(it.key(), *at);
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

// Records created (or renamed) on two computers with one name in one folder are
// told apart, and what reached each by name follows it. The records renamed or
// rewritten go to the file as this run's, so every computer ends alike.
// Returns this computer's records with only those renames and rewrites, which the
// question then takes as its own settings.
Entries settleNames(Entries &merged, const Entries &local, const QJsonObject &root, const FileRecords &file,
                    qint64 nowMs, QStringList &renamed)
{
    SyncNamedRecords named, mine, theirs, own;
    for (const auto &[key, record] : file)
        theirs.emplace(key, SyncNamed{0, record.entry.data, QJsonObject()});
    for (const auto &[key, entry] : merged)
        named.emplace(key, SyncNamed{entry.modified, entry.data, entry.stamps});
    for (const auto &[key, entry] : local)
        mine.emplace(key, SyncNamed{entry.modified, entry.data, entry.stamps});
    const QStringList changed = syncSettleNames(named, mine, root, theirs, renamed, own);
    Entries settled = local;
    for (const QString &key : changed) {
        Entry &entry = merged.at(key);
        const QJsonObject before = entry.data;
        entry.data = named.at(key).data;
        entry.modified = std::max(nowMs, entry.modified);
        // Each key the settling changed is this run's: newer than either side's.
        for (auto field = entry.data.begin(); field != entry.data.end(); ++field) {
            if (before.value(field.key()) != field.value())
                entry.stamps.insert(field.key(), entry.modified);
        }
        if (const auto found = settled.find(key); found != settled.end())
            found->second.data = own.at(key).data;
    }
    return settled;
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

// Which lines of the held items are of settings this computer held before: a line
// of none of the arriving items, by either name the item goes by, is one of those.
void nameOwnLines(const Entries &local, const QList<Arrival> &arrivals, QList<SyncHeld> &held)
{
    QStringList labels;
    for (const Arrival &arrival : arrivals) {
        if (arrival.entry)
            labels << syncItemLabel(arrival.key, arrival.entry->data);
        if (const auto mine = local.find(arrival.key); mine != local.end())
            labels << syncItemLabel(arrival.key, mine->second.data);
    }
    labels.removeDuplicates();
    for (SyncHeld &item : held) {
        const auto arriving = std::find_if(arrivals.begin(), arrivals.end(),
                                           [&](const Arrival &arrival) { return arrival.key == item.key; });
        const auto mine = local.find(item.key);
        item.label = syncItemLabel(item.key, arriving != arrivals.end() && arriving->entry ? arriving->entry->data
                                             : mine != local.end()                          ? mine->second.data
                                                                                             : QJsonObject());
        for (const QString &line : std::as_const(item.programs)) {
            if (std::none_of(labels.begin(), labels.end(),
                             [&](const QString &label) { return syncLineOf(line, label); }))
                item.own << line;
        }
    }
}

// Each judgement weighs the whole document, so a search that halves the arrivals
// judges a large merge twice per halving. The search starts with the arrivals whose
// own name a line of the merged judgement quotes put last: the rest, usually harmless
// together, is then judged once, and the few others alone. This only orders the
// search; what is applied is still judged. Returns where those arrivals begin.
qsizetype suspectsLast(QList<Arrival> &arrivals, const Entries &local, const QStringList &lines,
                       const QStringList &known)
{
    QStringList brought;
    for (const QString &line : lines) {
        if (!known.contains(line))
            brought << line;
    }
    const auto quoted = [&](const Arrival &arrival) {
        const auto mine = local.find(arrival.key);
        for (const QJsonObject *data : {arrival.entry ? &arrival.entry->data : nullptr,
                                        mine != local.end() ? &mine->second.data : nullptr}) {
            if (!data)
                continue;
            for (const char *key : {"name", "label"}) {
                const QString name = data->value(QLatin1String(key)).toString();
                if (name.isEmpty())
                    continue;
                const QString inQuotes = QLatin1Char('"') + name + QLatin1Char('"');
                for (const QString &line : std::as_const(brought)) {
                    if (line.contains(inQuotes))
                        return true;
                }
            }
        }
        return false;
    };
    const auto first = std::stable_partition(arrivals.begin(), arrivals.end(),
                                             [&](const Arrival &arrival) { return !quoted(arrival); });
    return first - arrivals.begin();
}

// What the merge may apply locally: every merged item, unless the document it
// leaves behind would do something this one does not and nobody trusted it yet;
// for those the local item (or its absence) stands. Arrivals are judged with the
// ones applied before them, so items that do harm only together (a credential
// deleted and another renamed onto its name) are held at the one that completes
// it. Halves that bring nothing are applied whole: a large first sync is judged
// a few times, not once per item.
Entries judgeArrivals(const QJsonObject &root, const Entries &local, const Entries &merged,
                      const QStringList &trusted, const QJsonObject &baseline, const QJsonObject &removedHere,
                      QList<SyncHeld> &held)
{
    const SettingsJudge judge(root);
    const QStringList mergedLines = importLines(judge.judge(documentWith(root, merged)).all());
    if (mergedLines.isEmpty())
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
    // What this computer's own records do once the names are settled is not asked.
    QStringList known = importLines(judge.judge(documentWith(root, local)).all());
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
            // Only what this computer changed since the last merge is its own to lose, and
            // so is the absence of an item it holds a deletion of.
            const QJsonObject known = baseline.value(arrival.key).toObject();
            held.append(SyncHeld{arrival.key, arrival.fingerprint, brought,
                                 syncOwnLosses(arrival.key, mine == local.end() ? QJsonObject() : mine->second.data,
                                               arrival.entry ? arrival.entry->data : QJsonObject(),
                                               baselineData(known),
                                               mine == local.end() && removedHere.contains(arrival.key)),
                                 QString(), QStringList()});
        } else {
            const qsizetype middle = from + (to - from) / 2;
            settle(from, middle);
            settle(middle, to);
        }
    };
    if (!arrivals.isEmpty()) {
        const qsizetype suspects = suspectsLast(arrivals, local, mergedLines, known);
        if (suspects > 0 && suspects < arrivals.size())
            settle(0, suspects);
        settle(suspects < arrivals.size() ? suspects : 0, arrivals.size());
    }
    together(root, judge, applied, known, trusted, heldArrivals, arrivals, held);
    nameOwnLines(local, arrivals, held);
    return applied;
}

// What a run judged, by everything the judgement rests on.
QByteArray judgementKey(const QJsonObject &root, const Entries &local, const Entries &merged,
                        const QStringList &trusted, const QJsonObject &baseline, const QJsonObject &removedHere)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // What the questions call this computer's own.
    hash.addData(QJsonDocument(baseline).toJson(QJsonDocument::Compact));
    hash.addData(QJsonDocument(removedHere).toJson(QJsonDocument::Compact));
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
    // Names are compared as the window draws them, at the widths it has now.
    hash.addData(QByteArray::number(drawnPlacesGeneration()));
    return hash.result();
}

// Held items stay held run after run, and the timer runs the sync every half
// minute: the same arrivals over the same settings are not judged again.
Entries holdPrograms(const QJsonObject &root, const Entries &local, const Entries &merged,
                     const QStringList &trusted, const QJsonObject &baseline, const QJsonObject &removedHere,
                     QList<SyncHeld> &held)
{
    struct Judged {
        QByteArray key;
        Entries applied;
        QList<SyncHeld> held;
    };
    // A large merge runs on a worker thread, a small one on the window's.
    static QMutex mutex;
    static Judged last;
    const QByteArray key = judgementKey(root, local, merged, trusted, baseline, removedHere);
    {
        const QMutexLocker locked(&mutex);
        if (key == last.key) {
            held << last.held;
            return last.applied;
        }
    }
    QList<SyncHeld> found;
    Entries applied = judgeArrivals(root, local, merged, trusted, baseline, removedHere, found);
    const QMutexLocker locked(&mutex);
    last = Judged{key, applied, found};
    held << found;
    return applied;
}

// This computer's copy of the stamps goes with what it applied: the merged
// record's, or its own where an arrival waits for trust. The marks of records
// removed here are tombstones now, and the clock holds the latest stamp seen,
// deletions included.
void keepStamps(Config &config, const Entries &applied, const Entries &merged, const QJsonObject &tombstones,
                const Digests &digests, qint64 nowMs)
{
    qint64 latest = 0;
    for (auto it = tombstones.begin(); it != tombstones.end(); ++it)
        latest = std::max(latest, stampValue(it.value()));
    const std::map<QString, QJsonObject> records = sharedRecords(config.root);
    QJsonObject kept;
    for (const auto &[key, entry] : applied) {
        const auto record = records.find(key);
        if (record == records.end())
            continue;
        QJsonObject stamps = entry.stamps;
        const auto before = digests.find(key);
        stamps.insert("h", before != digests.end() && before->second.first == record->second ? before->second.second
                                                                                           : recordDigest(record->second));
        kept.insert(key, stamps);
        latest = std::max(latest, entry.modified);
    }
    for (const auto &[key, entry] : merged)
        latest = std::max(latest, entry.modified);
    QJsonObject stamps = config.root.value(stampsKey).toObject();
    stamps.insert("records", kept);
    stamps.insert("gone", QJsonObject());
    stamps.insert("clock", std::max(latest, timeOr0(stamps.value("clock"), nowMs)));
    config.root.insert(stampsKey, stamps);
}

// What of the merged records this computer applies: keys no table here declares
// stay in the file only, unless this computer's own copy already held them.
Entries appliedHere(const Entries &merged, const std::map<QString, QStringList> &undeclared, const QJsonObject &root)
{
    Entries here = merged;
    const std::map<QString, QJsonObject> records = sharedRecords(root);
    for (const auto &[key, keys] : undeclared) {
        const auto entry = here.find(key);
        if (entry == here.end())
            continue;
        const auto record = records.find(key);
        for (const QString &name : keys) {
            if (record == records.end() || !record->second.contains(name))
                entry->second.data.remove(name);
        }
    }
    return here;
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
    QJsonObject remote;
    const bool fileExists = QFileInfo::exists(path);
    if (fileExists && !readSyncFile(path, remote, result.error))
        return result;

    const QString owner = profileOwner(config);
    const QJsonObject syncState = ownState(config.root.value("syncState"), owner, config, nowMs);
    const QJsonObject baseline = syncState.value("baseline").toObject();
    QJsonObject tombstones = syncState.value("tombstones").toObject();
    // Everything changed here since the last run came after all that run saw, also
    // where this computer's clock is behind the stamps it took then.
    const qint64 clock = timeOr0(config.root.value(stampsKey).toObject().value("clock"), nowMs);
    const Marking marking{clock + 1, nowMs, config.fileModifiedMs > 0 ? config.fileModifiedMs : nowMs};
    const qint64 stamp = std::max(nowMs, clock + 1);

    const FileRecords file =
        fileExists ? fileRecords(remote.value("items").toObject(), nowMs, result.leftOut, result.refused, result.damaged)
                   : FileRecords();
    const Entries factory = localEntries(factoryDocument());
    Entries merged = localEntries(config.root);
    Digests digests;
    stampLocal(merged, config.root, baseline, factory, file, marking, digests);
    recordLocalDeletions(merged, config.root, baseline, tombstones, marking);
    const Entries local = merged;
    const QJsonObject removedHere = tombstones;  // what this computer holds deleted, before the file's

    std::map<QString, QStringList> undeclared;
    if (fileExists) {
        takeRemoteItems(file, merged, undeclared);
        takeRemoteTombstones(remote.value("tombstones").toObject(), tombstones, nowMs, result.damaged);
    }

    applyTombstones(tombstones, merged, nowMs);
    for (auto &[key, entry] : merged)
        entry.stamps = syncCanonicalStamps(key, entry.data, syncForgetRemovals(entry.stamps, nowMs - tombstoneLifeMs));
    // Names are settled among the records this computer applies: an arrival held for
    // the user's answer renames nothing here and re-points nothing. Until the answer,
    // this computer's own records that a settling changes stay in the file as they
    // were (their references are read there), so the clash is settled once the answer is Yes, alike on
    // every computer. What is held may change with what is settled, so the settling is
    // made again until both agree.
    QSet<QString> waiting;
    QSet<QString> withheld;
    Entries applied;
    Entries everyName;  // the merge with every clash settled, held arrivals included
    for (int pass = 0;; ++pass) {
        Entries named = merged;
        for (const QString &key : std::as_const(waiting)) {
            if (const auto mine = local.find(key); mine != local.end())
                named[key] = mine->second;
            else
                named.erase(key);
        }
        result.renamed.clear();
        result.held.clear();
        const Entries settled = settleNames(named, local, config.root, file, stamp, result.renamed);
        // A held arrival stays as the first settling made it: what the user is asked
        // about is what a Yes applies.
        for (const QString &key : std::as_const(waiting)) {
            if (const auto arrived = everyName.find(key); arrived != everyName.end())
                named[key] = arrived->second;
            else
                named.erase(key);
        }
        // The file gets the merged state; the local document only what is not held.
        applied = holdPrograms(config.root, settled, appliedHere(named, undeclared, config.root), trusted, baseline,
                               removedHere, result.held);
        QSet<QString> held;
        for (const SyncHeld &item : std::as_const(result.held))
            held.insert(item.key);
        if (pass == 0) {
            everyName = named;
            for (const auto &[key, entry] : settled) {
                if (entry.data != local.at(key).data)
                    withheld.insert(key);
            }
        }
        if ((pass == 0 && (held.isEmpty() || result.renamed.isEmpty())) || held == waiting || pass == 3) {
            if (pass == 0)
                withheld.clear();
            for (const auto &[key, entry] : settled) {
                if (pass > 0 && entry.data != local.at(key).data)
                    withheld.insert(key);
            }
            merged = named;
            break;
        }
        waiting = held;
    }
    for (const auto &[kind, arrayKey] : lists)
        result.changes += rebuildList(config.root, kind, arrayKey, applied);
    result.changes += rebuildFolders(config.root, applied);
    result.changes += mergeDefaults(config.root, applied);
    keepStamps(config, applied, merged, tombstones, digests, nowMs);

    // A withheld record stays in the file as the file had it.
    const QJsonObject fileItems = remote.value("items").toObject();
    QJsonObject items;
    for (const auto &[key, entry] : merged) {
        if (withheld.contains(key)) {
            if (fileItems.contains(key))
                items.insert(key, fileItems.value(key));
            continue;
        }
        QJsonObject item{{"modified", entry.modified}, {"data", entry.data}};
        // Written as the next run reads it back, or a settling's rename stamp would make
        // that run write the file again.
        const QJsonObject stamps = syncCanonicalStamps(key, entry.data, entry.stamps);
        // A record stamped as a whole says no more than its time, as earlier versions wrote it.
        if (stamps != QJsonObject{{"*", entry.modified}})
            item.insert("stamps", stamps);
        items.insert(key, item);
    }
    // The last merged state, against which the next run finds what was changed here
    // behind the store. It moves with the settings, written or not: what this computer
    // holds is newer by its stamps, not by the baseline.
    QJsonObject newBaseline;
    for (const auto &[key, entry] : applied)
        newBaseline.insert(key, QJsonObject{{"hash", hashOf(entry.data)}, {"modified", entry.modified},
                                            {"data", entry.data}});
    config.root.insert("syncState",
                       QJsonObject{{"baseline", newBaseline}, {"tombstones", tombstones}, {"owner", owner}});
    // Whatever else the file holds (written by another version) travels unchanged.
    if (!fileExists || remote.value("items") != items || remote.value("tombstones") != tombstones) {
        QJsonObject file = remote;
        file.insert("format", "corvaso-sync");
        file.insert("version", 1);
        file.insert("items", items);
        file.insert("tombstones", tombstones);
        result.error = writeFile(path, file, nowMs);
    }
    return result;
}
