/*
 * Finds and changes single entries of the directory in memory, names the file that holds a
 * downloaded list's copy, and builds the texts by which entries are compared. Changers look up the
 * index by id, edit a copy of the record and put it back whole. Their changes reach the disk only
 * when the caller saves.
 */
#include "bbs/bbsdir.h"

#include "app/board_session.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <utility>

BbsDirectory::BbsDirectory(QString dir)
    : dir(std::move(dir))
{
}

int BbsDirectory::indexOf(const QString &id) const
{
    // Callers here take a negative index as an unknown id.
    return int(entries.indexOf(id));
}

QJsonObject BbsDirectory::entry(const QString &id) const
{
    const int index = indexOf(id);
    return index < 0 ? QJsonObject() : entries.at(index);
}

// No merging with the old record takes place here, so the caller must pass the full entry, not
// just the changed keys.
void BbsDirectory::put(const QJsonObject &entry)
{
    const int index = indexOf(entry.value("id").toString());
    if (index < 0)
        entries.append(entry);
    else
        entries.replace(index, entry);
}

bool BbsDirectory::remove(const QString &id)
{
    const int index = indexOf(id);
    // The built-in entry cannot be removed; the answer is the same false as for an unknown id.
    if (index < 0 || id == builtInEntry().value("id").toString())
        return false;
    entries.removeAt(index);
    return true;
}

void BbsDirectory::markConnected(const QString &id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    QJsonObject record = entries.at(index);
    record.insert("lastConnected", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    // A missing count reads as 0, so the first connection writes 1.
    record.insert("connections", record.value("connections").toInt() + 1);
    entries.replace(index, record);
}

bool BbsDirectory::acceptNewer(const QString &id)
{
    const int index = indexOf(id);
    if (index < 0)
        return false;
    QJsonObject record = entries.at(index);
    // Works on the copy, so a refusal leaves the stored entry as it was.
    if (!boardAtNewerAddress(record))
        return false;
    entries.replace(index, record);
    return true;
}

QJsonObject BbsDirectory::effective(const QJsonObject &entry)
{
    return boardEffective(entry);
}

QJsonObject BbsDirectory::sessionFor(const QJsonObject &entry)
{
    return boardSession(entry);
}

QString BbsDirectory::cachePath(const QString &listName) const
{
    QString clean = listName;
    bool replaced = false;
    // Goes by UTF-16 unit, so a character outside the basic plane becomes two underscores. Slashes
    // are replaced as well, which keeps the file directly inside bbs-lists.
    for (QChar &c : clean) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                          || u == ' ' || u == '.' || u == '_' || u == '-';
        if (!kept) {
            c = QLatin1Char('_');
            replaced = true;
        }
    }
    // Names that differ only in replaced characters would share one file, and a
    // 304 answer would then merge another list's copy. "~" never survives the
    // cleaning, so a marked name cannot equal a name that was kept as it is.
    if (replaced) {
        // Hashes the name as given, since the cleaned one has lost the difference: "a/b" and "a:b"
        // both clean to "a_b" but get different 12-digit endings.
        const QByteArray hash = QCryptographicHash::hash(listName.toUtf8(), QCryptographicHash::Sha256);
        clean += QLatin1Char('~') + QString::fromLatin1(hash.toHex().left(12));
    }
    return dir + QStringLiteral("/bbs-lists/") + clean + QStringLiteral(".lst");
}

QString lower(const QJsonObject &entry, const QString &key)
{
    return entry.value(key).toString().trimmed().toLower();
}

QString lower(const BbsRecord &entry, BbsField field)
{
    return entry.text(field).trimmed().toLower();
}

// Goes by the time that markConnected writes, not by the connection count.
bool connected(const QJsonObject &entry)
{
    return !entry.value("lastConnected").toString().isEmpty();
}

bool connected(const BbsRecord &entry)
{
    return !entry.utf8(BbsField::LastConnected).isEmpty();
}

// Protocol " Telnet", host "Host-A" and port 23 give "telnet|host-a|23". No default port is filled
// in: a missing or non-numeric port counts as 0 and so differs from 23.
QString addressKey(const QJsonObject &entry)
{
    return lower(entry, QStringLiteral("protocol")) + QLatin1Char('|') + lower(entry, QStringLiteral("host"))
           + QLatin1Char('|') + QString::number(entry.value("port").toInt());
}

// Must build the same text as the JSON form above, or keys from the two kinds of entry would not
// match.
QString addressKey(const BbsRecord &entry)
{
    return lower(entry, BbsField::Protocol) + QLatin1Char('|') + lower(entry, BbsField::Host) + QLatin1Char('|')
           + QString::number(entry.port());
}
