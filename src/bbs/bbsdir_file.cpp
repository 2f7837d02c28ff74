#include "bbs/bbsdir.h"

#include "app/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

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

} // namespace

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
        migrateFormerListUrl(lists, formerListUrl(), defaultLists().at(0).toObject().value("url").toString());
    }
    restoreBuiltIn(entries, builtInEntry());
    return true;
}

bool BbsDirectory::save()
{
    if (keepDamagedFile) {
        error = fileName + QStringLiteral(" could not be read and still holds your entries, so it was not "
                                          "replaced; start afresh to replace it.");
        if (damagedFileCopied)
            error += QStringLiteral(" A copy of it is in ") + fileName + QStringLiteral(".bad.");
        return false;
    }
    if (!QDir().mkpath(dir)) {
        error = QStringLiteral("Could not create the folder ") + dir + QLatin1Char('.');
        return false;
    }
    const QJsonObject root{{"schema", 1}, {"lists", lists}, {"entries", entries}};
    QSaveFile out(path());
    if (!saveFileWrite(out, QJsonDocument(root).toJson(QJsonDocument::Indented))) {
        error = path() + QStringLiteral(": ") + out.errorString();
        return false;
    }
    return true;
}

void BbsDirectory::startAfresh()
{
    keepDamagedFile = false;
    lists = defaultLists();
    entries = QJsonArray{builtInEntry()};
}
