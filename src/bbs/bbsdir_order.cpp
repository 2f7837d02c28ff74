#include "bbs/bbsdir.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <vector>

namespace {

// An entry with the text it is sorted by, read out of the JSON once rather than
// at every comparison: a list can bring hundreds of thousands of entries.
struct Keyed {
    QString key;
    QJsonObject entry;
};

// By name ignoring case: the names are case-folded once, then compared as they are.
std::vector<Keyed> byName(const std::vector<QJsonObject> &group)
{
    std::vector<Keyed> keyed;
    keyed.reserve(group.size());
    for (const QJsonObject &entry : group)
        keyed.push_back(Keyed{entry.value("name").toString().toCaseFolded(), entry});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    return keyed;
}

} // namespace

QList<QPair<QString, QJsonObject>> BbsDirectory::ordered() const
{
    QJsonObject builtIn;
    std::vector<Keyed> recent;
    std::vector<QJsonObject> own;
    QMap<QString, std::vector<QJsonObject>> bySource;  // QMap: orphaned sources come out in code-unit order
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString source = entry.value("source").toString();
        if (source == QLatin1String("builtin"))
            builtIn = entry;
        else if (connected(entry))
            recent.push_back(Keyed{entry.value("lastConnected").toString(), entry});
        else if (source == QLatin1String("manual"))
            own.push_back(entry);
        else
            bySource[source].push_back(entry);
    }
    // One form of UTC time throughout, so the texts sort like the times.
    std::sort(recent.begin(), recent.end(), [](const Keyed &a, const Keyed &b) { return a.key > b.key; });

    QList<QPair<QString, QJsonObject>> result;
    result.reserve(entries.size());
    const QString recentLabel = QStringLiteral("Recent");
    if (!builtIn.isEmpty())
        result.append({recentLabel, builtIn});
    for (const Keyed &keyed : recent)
        result.append({recentLabel, keyed.entry});
    const QString ownLabel = QStringLiteral("Your BBS systems");
    for (const Keyed &keyed : byName(own))
        result.append({ownLabel, keyed.entry});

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
            found = sorted.insert(group, members == bySource.cend() ? std::vector<Keyed>() : byName(*members));
        }
        for (const Keyed &keyed : std::as_const(*found))
            result.append({group, keyed.entry});
    }
    return result;
}
