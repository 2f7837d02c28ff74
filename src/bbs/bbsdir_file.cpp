#include "bbs/bbsdir.h"

#include "app/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <mutex>

namespace {

const QString fileName = QStringLiteral("bbs-directory.json");

void migrateFormerListUrl(QJsonArray &lists, const QString &former, const QString &replacement)
{
    for (qsizetype i = 0; i < lists.size(); ++i) {
        QJsonObject list = lists.at(i).toObject();
        if (list.value("url").toString() != former)
            continue;
        list.insert("url", replacement);
        list.remove("etag");
        list.remove("lastModified");
        lists.replace(i, list);
    }
}

// Puts the built-in entry back as shipped, keeping only what the user's
// connections recorded in it.
void restoreBuiltIn(QJsonArray &entries, const QJsonObject &builtIn)
{
    const QString id = builtIn.value("id").toString();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject stored = entries.at(i).toObject();
        if (stored.value("id").toString() != id)
            continue;
        QJsonObject restored = builtIn;
        for (const char *key : {"lastConnected", "connections"}) {
            if (stored.contains(QLatin1String(key)))
                restored.insert(QLatin1String(key), stored.value(QLatin1String(key)));
        }
        entries.replace(i, restored);
        return;
    }
    entries.prepend(builtIn);
}

bool copyBytes(const QByteArray &bytes, const QString &target)
{
    QSaveFile out(target);
    return saveFileWrite(out, bytes);
}

// A list's empty user names and descriptions are left out of the file, which a
// list of hundreds of thousands of boards would otherwise repeat as many times;
// reading puts them back, so the entries in memory are as the merge made them.
const char *const omittedWhenEmpty[] = {"username", "description"};

bool fromList(const QJsonObject &entry)
{
    const QString source = entry.value("source").toString();
    return source != QLatin1String("builtin") && source != QLatin1String("manual");
}

QJsonArray withoutEmptyListFields(const QJsonArray &entries)
{
    QJsonArray stored;
    for (const QJsonValue &value : entries) {
        QJsonObject entry = value.toObject();
        if (fromList(entry)) {
            for (const char *key : omittedWhenEmpty) {
                const QJsonValue field = entry.value(QLatin1String(key));
                if (field.isString() && field.toString().isEmpty())
                    entry.remove(QLatin1String(key));
            }
        }
        stored.append(entry);
    }
    return stored;
}

void restoreEmptyListFields(QJsonArray &entries)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        if (!fromList(entry))
            continue;
        bool restored = false;
        for (const char *key : omittedWhenEmpty) {
            if (!entry.contains(QLatin1String(key))) {
                entry.insert(QLatin1String(key), QString());
                restored = true;
            }
        }
        if (restored)
            entries.replace(i, entry);
    }
}

} // namespace

struct BbsDirectory::SaveOrder {
    std::mutex mutex;
    quint64 issued = 0;
    quint64 written = 0;
};

QString BbsDirectory::path() const
{
    return dir + QLatin1Char('/') + fileName;
}

bool BbsDirectory::load()
{
    error.clear();
    lists = defaultLists();
    entries = QJsonArray();
    keepDamagedFile = false;
    damagedFileCopied = false;

    QFile file(path());
    if (QFileInfo::exists(path())) {
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            keepDamagedFile = true;
            return false;
        }
        const QByteArray bytes = file.readAll();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (!document.isObject()) {
            error = fileName + QStringLiteral(" could not be read: ")
                    + (parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                                    : parseError.errorString());
            keepDamagedFile = true;
            damagedFileCopied = copyBytes(bytes, path() + QStringLiteral(".bad"));
            return false;
        }
        const QJsonObject root = document.object();
        lists = root.value("lists").toArray();
        entries = root.value("entries").toArray();
        restoreEmptyListFields(entries);
        migrateFormerListUrl(lists, formerListUrl(), defaultLists().at(0).toObject().value("url").toString());
    }
    restoreBuiltIn(entries, builtInEntry());
    return true;
}

bool BbsDirectory::save()
{
    PendingSave pending = prepareSave();
    if (writeSave(pending))
        return true;
    error = pending.error;
    return false;
}

BbsDirectory::PendingSave BbsDirectory::prepareSave()
{
    PendingSave pending;
    pending.dir = dir;
    if (keepDamagedFile) {
        pending.error = fileName + QStringLiteral(" could not be read and still holds your entries, so it was not "
                                                  "replaced; start afresh to replace it.");
        if (damagedFileCopied)
            pending.error += QStringLiteral(" A copy of it is in ") + fileName + QStringLiteral(".bad.");
        return pending;
    }
    pending.lists = lists;
    pending.entries = entries;
    if (!order)
        order = std::make_shared<SaveOrder>();
    pending.order = order;
    const std::lock_guard<std::mutex> lock(order->mutex);
    pending.ticket = ++order->issued;
    return pending;
}

bool BbsDirectory::writeSave(PendingSave &pending)
{
    if (!pending.order)
        return false;  // refused by prepareSave(), which said why
    if (!QDir().mkpath(pending.dir)) {
        pending.error = QStringLiteral("Could not create the folder ") + pending.dir + QLatin1Char('.');
        return false;
    }
    const QJsonObject root{{"schema", 1}, {"lists", pending.lists}, {"entries", withoutEmptyListFields(pending.entries)}};
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    const QString target = pending.dir + QLatin1Char('/') + fileName;
    const std::lock_guard<std::mutex> lock(pending.order->mutex);
    // A save made later that reached the disk first holds the newer directory.
    if (pending.ticket < pending.order->written)
        return true;
    QSaveFile out(target);
    if (!saveFileWrite(out, bytes)) {
        pending.error = target + QStringLiteral(": ") + out.errorString();
        return false;
    }
    pending.order->written = pending.ticket;
    return true;
}

void BbsDirectory::startAfresh()
{
    keepDamagedFile = false;
    lists = defaultLists();
    entries = QJsonArray{builtInEntry()};
}
