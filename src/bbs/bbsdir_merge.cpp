#include "bbs/bbsdir.h"

#include "app/bbslist.h"
#include "app/config.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace {

const char *const listedFields[] = {"name", "protocol", "host", "port", "username", "description"};

struct Incoming {
    QHash<QString, QJsonObject> byName;  // name key -> the six listed fields
    QStringList order;                   // name keys as they first occur in the file
};

Incoming collectIncoming(const QList<QJsonObject> &parsed)
{
    Incoming incoming;
    for (const QJsonObject &record : parsed) {
        const QString key = lower(record, QStringLiteral("name"));
        if (key.isEmpty() || incoming.byName.contains(key))
            continue;  // the first section with a name wins
        incoming.byName.insert(key, QJsonObject{
                                        {"name", record.value("name").toString().trimmed()},
                                        {"protocol", record.value("protocol")},
                                        {"host", record.value("host")},
                                        {"port", record.value("port")},
                                        {"username", record.value("username").toString()},
                                        {"description", record.value("description").toString()},
                                    });
        incoming.order.append(key);
    }
    return incoming;
}

// Follows the list where the user has not used the entry; a used entry keeps
// the address the user knows and is only offered a different one.
bool updateListed(QJsonObject &entry, const QJsonObject &listed)
{
    if (connected(entry)) {
        if (addressKey(entry) == addressKey(listed))
            entry.remove("newer");
        else
            entry.insert("newer", QJsonObject{{"protocol", listed.value("protocol")},
                                              {"host", listed.value("host")},
                                              {"port", listed.value("port")}});
        return false;
    }
    bool changed = false;
    for (const char *field : listedFields) {
        const QString key = QLatin1String(field);
        if (entry.value(key) != listed.value(key)) {
            entry.insert(key, listed.value(key));
            changed = true;
        }
    }
    return changed;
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
    QStringList ignoredWarnings;
    const Incoming incoming = collectIncoming(parseSyncTermList(data, &ignoredWarnings));
    if (incoming.order.isEmpty())
        return listName + QStringLiteral(": no BBS entries found in the download; the old list was kept.");

    Counts counts;
    QSet<QString> matched;
    QJsonArray merged;
    for (const QJsonValue &value : std::as_const(entries)) {
        QJsonObject entry = value.toObject();
        if (entry.value("source").toString() != listName) {
            merged.append(entry);
            continue;
        }
        const QString key = lower(entry, QStringLiteral("name"));
        const auto listed = incoming.byName.constFind(key);
        if (listed != incoming.byName.cend()) {
            matched.insert(key);
            if (updateListed(entry, *listed))
                ++counts.changed;
            merged.append(entry);
        } else if (connected(entry)) {
            entry.remove("newer");
            merged.append(entry);
            ++counts.kept;
        } else {
            ++counts.removed;
        }
    }

    QSet<QString> known;
    for (const QJsonValue &value : std::as_const(merged))
        known.insert(addressKey(value.toObject()));

    for (const QString &key : incoming.order) {
        if (matched.contains(key))
            continue;
        QJsonObject entry = incoming.byName.value(key);
        const QString address = addressKey(entry);
        if (known.contains(address)) {
            ++counts.elsewhere;
            continue;
        }
        known.insert(address);
        entry.insert("id", newId());
        entry.insert("source", listName);
        merged.append(entry);
        ++counts.added;
    }

    entries = merged;
    for (const QJsonValue &value : std::as_const(entries)) {
        if (value.toObject().value("source").toString() == listName)
            ++counts.total;
    }
    return summary(listName, counts);
}
