#include "bbs/bbsdir.h"

#include <QMap>
#include <QSet>
#include <algorithm>

namespace {

void sortByName(QList<QJsonObject> &group)
{
    std::sort(group.begin(), group.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("name").toString().compare(b.value("name").toString(), Qt::CaseInsensitive) < 0;
    });
}

} // namespace

QList<QPair<QString, QJsonObject>> BbsDirectory::ordered() const
{
    QJsonObject builtIn;
    QList<QJsonObject> recent;
    QList<QJsonObject> own;
    QMap<QString, QList<QJsonObject>> bySource;  // QMap: orphaned sources come out in code-unit order
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString source = entry.value("source").toString();
        if (source == QLatin1String("builtin"))
            builtIn = entry;
        else if (connected(entry))
            recent.append(entry);
        else if (source == QLatin1String("manual"))
            own.append(entry);
        else
            bySource[source].append(entry);
    }
    // One form of UTC time throughout, so the texts sort like the times.
    std::sort(recent.begin(), recent.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("lastConnected").toString() > b.value("lastConnected").toString();
    });
    sortByName(own);

    QList<QPair<QString, QJsonObject>> result;
    const QString recentLabel = QStringLiteral("Recent");
    if (!builtIn.isEmpty())
        result.append({recentLabel, builtIn});
    for (const QJsonObject &entry : std::as_const(recent))
        result.append({recentLabel, entry});
    const QString ownLabel = QStringLiteral("Your BBS systems");
    for (const QJsonObject &entry : std::as_const(own))
        result.append({ownLabel, entry});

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
    for (const QString &group : std::as_const(groups)) {
        QList<QJsonObject> members = bySource.value(group);
        sortByName(members);
        for (const QJsonObject &entry : std::as_const(members))
            result.append({group, entry});
    }
    return result;
}
