#include "bbs/bbsdir.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <vector>

namespace {

// An entry with the text it is sorted by, read out once rather than at every
// comparison: a list can bring hundreds of thousands of entries.
struct Keyed {
    QString key;
    int entry;
};

// By name ignoring case: the names are case-folded once, then compared as they are.
std::vector<Keyed> byName(const BbsEntries &entries, const std::vector<int> &group)
{
    std::vector<Keyed> keyed;
    keyed.reserve(group.size());
    for (const int entry : group)
        keyed.push_back(Keyed{entries.record(entry).text(BbsField::Name).toCaseFolded(), entry});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    return keyed;
}

} // namespace

BbsOrder BbsDirectory::ordered() const
{
    int builtIn = -1;
    std::vector<Keyed> recent;
    std::vector<int> own;
    QMap<QString, std::vector<int>> bySource;  // QMap: orphaned sources come out in code-unit order
    // Entries of one list stand together, so the last source found is asked first.
    QByteArrayView lastSource;
    std::vector<int> *lastMembers = nullptr;
    for (int at = 0; at < int(entries.size()); ++at) {
        const BbsRecord &entry = entries.record(at);
        const QByteArrayView source = entry.utf8(BbsField::Source);
        if (source == "builtin") {
            builtIn = at;
        } else if (connected(entry)) {
            recent.push_back(Keyed{entry.text(BbsField::LastConnected), at});
        } else if (source == "manual") {
            own.push_back(at);
        } else {
            if (!lastMembers || source != lastSource) {
                lastMembers = &bySource[QString::fromUtf8(source)];
                lastSource = source;
            }
            lastMembers->push_back(at);
        }
    }
    // One form of UTC time throughout, so the texts sort like the times.
    std::sort(recent.begin(), recent.end(), [](const Keyed &a, const Keyed &b) { return a.key > b.key; });

    BbsOrder result;
    result.rows.reserve(size_t(entries.size()));
    const auto add = [&result](const QString &label, int entry) {
        if (result.labels.isEmpty() || result.labels.constLast() != label)
            result.labels.append(label);
        result.rows.push_back(BbsOrder::Row{int(result.labels.size() - 1), entry});
    };
    const QString recentLabel = QStringLiteral("Recent");
    if (builtIn >= 0)
        add(recentLabel, builtIn);
    for (const Keyed &keyed : recent)
        add(recentLabel, keyed.entry);
    const QString ownLabel = QStringLiteral("Your BBS systems");
    for (const Keyed &keyed : byName(entries, own))
        add(ownLabel, keyed.entry);

    QStringList groups;
    QSet<QString> listNames;
    for (const QJsonValue &list : lists) {
        const QString name = list.toObject().value("name").toString();
        groups.append(name);
        listNames.insert(name);
    }
    for (auto it = bySource.constBegin(); it != bySource.constEnd(); ++it) {
        if (!listNames.contains(it.key()))
            groups.append(it.key());
    }
    // A name listed twice shows its group twice; its entries are sorted once.
    QHash<QString, std::vector<Keyed>> sorted;
    for (const QString &group : std::as_const(groups)) {
        auto found = sorted.find(group);
        if (found == sorted.end()) {
            const auto members = bySource.constFind(group);
            found = sorted.insert(group, members == bySource.cend() ? std::vector<Keyed>() : byName(entries, *members));
        }
        for (const Keyed &keyed : std::as_const(*found))
            add(group, keyed.entry);
    }
    return result;
}
