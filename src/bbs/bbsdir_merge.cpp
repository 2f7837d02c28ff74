/*
 * Merges a downloaded list in the SyncTERM format into the directory and returns a sentence that
 * sums up what changed. collectIncoming() reads the download into records with unique names.
 * merge() then makes two passes: the first walks the stored entries and updates, keeps or drops
 * those of this list, and the second adds the boards left over whose address is not known yet.
 * Entries the user has connected to are neither dropped nor moved to another address. Only the
 * entries in memory change; saving is left to the caller.
 */
#include "bbs/bbsdir.h"

#include "app/bbslist.h"
#include "app/config.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <vector>

namespace {

const char *const listedFields[] = {"name", "protocol", "host", "port", "username", "description"};
// The listed fields compared as text. The port is the one left out, and sameListedFields()
// compares it by value, so a field added above has to be added to one of the two comparisons as
// well.
const BbsField listedTexts[] = {BbsField::Name, BbsField::Protocol, BbsField::Host, BbsField::Username,
                                BbsField::Description};

// The boards of a download, first section of a name first, as records of the
// six listed fields.
struct Incoming {
    // Grows while the list is read, so `byName` holds indexes, which stay good when the vector
    // moves its records. merge() uses the same indexes for `matched`.
    std::vector<BbsRecord> records;
    QHash<QString, qsizetype> byName;  // name key -> index in `records`
};

// A line that opens a section of the list, in the form the list reader takes.
bool opensSection(QByteArrayView line)
{
    qsizetype at = 0;
    while (at < line.size() && QByteArrayView(" \t\r\v\f").contains(line.at(at)))
        ++at;
    // Looking for the bracket first spares the other lines the conversion to QString.
    if (at == line.size() || line.at(at) != '[')
        return false;
    return QString::fromUtf8(line).trimmed().endsWith(QLatin1Char(']'));
}

// Where the first section that begins at or after `from` begins; the end when none.
qsizetype nextSection(const QByteArray &data, qsizetype from)
{
    // Starts one byte early to find the newline just before `from`: with `from` 10 and a newline
    // at 9, a section that begins at 10 is found. `from` must be at least 1.
    for (qsizetype newline = data.indexOf('\n', from - 1); newline >= 0;) {
        const qsizetype start = newline + 1;
        newline = data.indexOf('\n', start);
        const qsizetype end = newline < 0 ? data.size() : newline;
        if (opensSection(QByteArrayView(data).sliced(start, end - start)))
            return start;
    }
    return data.size();
}

// Reads the list a slice at a time, each slice starting at a section, so the
// session records the reader makes (a kilobyte each) never exist for a whole list.
Incoming collectIncoming(const QByteArray &data)
{
    constexpr qsizetype sliceSize = 262144;
    Incoming incoming;
    for (qsizetype start = 0; start < data.size();) {
        // Cutting in the middle of a section would part its later lines from its heading, so a
        // slice runs on to the first section at or after 262144 bytes. A shorter rest is taken
        // whole.
        const qsizetype end = data.size() - start > sliceSize ? nextSection(data, start + sliceSize) : data.size();
        QStringList ignoredWarnings;
        for (const QJsonObject &record : parseSyncTermList(data.mid(start, end - start), &ignoredWarnings)) {
            const QString key = lower(record, QStringLiteral("name"));
            if (key.isEmpty() || incoming.byName.contains(key))
                continue;  // the first section with a name wins
            incoming.byName.insert(key, qsizetype(incoming.records.size()));
            incoming.records.push_back(BbsRecord(QJsonObject{
                {"name", record.value("name").toString().trimmed()},
                {"protocol", record.value("protocol")},
                {"host", record.value("host")},
                {"port", record.value("port")},
                {"username", record.value("username").toString()},
                {"description", record.value("description").toString()},
            }));
        }
        start = end;
    }
    return incoming;
}

bool sameListedFields(const BbsRecord &entry, const BbsRecord &listed)
{
    for (const BbsField field : listedTexts) {
        // A field the entry does not hold as text counts as different, so updateListed() writes it
        // anew.
        if (!entry.hasText(field) || entry.utf8(field) != listed.utf8(field))
            return false;
    }
    return entry.value(QStringLiteral("port")) == listed.value(QStringLiteral("port"));
}

// Follows the list where the user has not used the entry; a used entry keeps
// the address the user knows and is only offered a different one.
bool updateListed(BbsRecord &entry, const BbsRecord &listed)
{
    // Returns whether the listed fields were rewritten. A used entry gives false even when it gets
    // an offer, so it is not counted as changed.
    if (connected(entry)) {
        QJsonObject record = entry.toJson();
        // An offer is withdrawn when the list returns to the address the entry has: stored "a",
        // the list says "b" and "newer" is set; the list says "a" again and it goes.
        if (addressKey(entry) == addressKey(listed))
            record.remove("newer");
        else
            record.insert("newer", QJsonObject{{"protocol", listed.value(QStringLiteral("protocol"))},
                                               {"host", listed.value(QStringLiteral("host"))},
                                               {"port", listed.value(QStringLiteral("port"))}});
        entry = BbsRecord(record);
        return false;
    }
    if (sameListedFields(entry, listed))
        return false;
    QJsonObject record = entry.toJson();
    // Overwrites the six listed fields only, so the entry keeps its id and source.
    for (const char *field : listedFields)
        record.insert(QLatin1String(field), listed.value(QLatin1String(field)));
    entry = BbsRecord(record);
    return true;
}

struct Counts {
    int added = 0;
    int changed = 0;
    int removed = 0;
    int kept = 0;
    int elsewhere = 0;
    int total = 0;
};

QString summary(const QString &listName, const Counts &counts)
{
    // The texts go in through a single arg() call, so a "%2" in a list's name is not taken for a
    // placeholder.
    QString text = QStringLiteral("%1: %2 BBS systems (%3 new, %4 changed, %5 removed)")
                       .arg(listName, QString::number(counts.total), QString::number(counts.added),
                            QString::number(counts.changed), QString::number(counts.removed));
    if (counts.elsewhere)
        text += QStringLiteral(", %1 already listed elsewhere").arg(counts.elsewhere);
    if (counts.kept)
        text += QStringLiteral(", %1 no longer listed but kept because you have used them").arg(counts.kept);
    return text + QLatin1Char('.');
}

} // namespace

QString BbsDirectory::merge(const QString &listName, const QByteArray &data)
{
    const Incoming incoming = collectIncoming(data);
    // Without this, a download that holds no list, such as an error page, would make each unused
    // entry of the list look removed.
    if (incoming.records.empty())
        return listName + QStringLiteral(": no BBS entries found in the download; the old list was kept.");

    const QByteArray source = listName.toUtf8();
    Counts counts;
    std::vector<bool> matched(incoming.records.size(), false);
    BbsEntries merged;
    merged.reserve(entries.size() + qsizetype(incoming.records.size()));
    for (const BbsRecord &stored : entries) {
        if (stored.utf8(BbsField::Source) != source) {
            merged.append(stored);
            continue;
        }
        // Matches by name alone. An unused board that was renamed in the list therefore counts as
        // one removed and one new, and gets a new id.
        const auto listed = incoming.byName.constFind(lower(stored, BbsField::Name));
        if (listed != incoming.byName.cend()) {
            matched[size_t(*listed)] = true;
            BbsRecord entry = stored;
            if (updateListed(entry, incoming.records[size_t(*listed)]))
                ++counts.changed;
            merged.append(entry);
        } else if (connected(stored)) {
            QJsonObject entry = stored.toJson();
            // The list has no address for this board any more, so an earlier offer from it no
            // longer holds.
            entry.remove("newer");
            merged.append(entry);
            ++counts.kept;
        } else {
            ++counts.removed;
        }
    }

    // Collected after the first pass, so the address of an entry just dropped does not keep a
    // renamed board out.
    QSet<QString> known;
    known.reserve(merged.size() + qsizetype(incoming.records.size()));
    for (const BbsRecord &entry : merged)
        known.insert(addressKey(entry));

    for (size_t at = 0; at < incoming.records.size(); ++at) {
        if (matched[at])
            continue;
        const BbsRecord &listed = incoming.records[at];
        const QString address = addressKey(listed);
        if (known.contains(address)) {
            ++counts.elsewhere;
            continue;
        }
        // Covers the download itself as well: of two new boards with one address, the first is
        // added and the second counts as listed elsewhere.
        known.insert(address);
        QJsonObject entry = listed.toJson();
        entry.insert("id", newId());
        entry.insert("source", listName);
        merged.append(entry);
        ++counts.added;
    }

    entries = merged;
    // Counts the kept entries too. Stored A, B and the used C, with a download of A and the new D,
    // gives 1 new, 1 removed, 1 kept and a total of 3.
    for (const BbsRecord &entry : entries) {
        if (entry.utf8(BbsField::Source) == source)
            ++counts.total;
    }
    return summary(listName, counts);
}
