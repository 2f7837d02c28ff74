/*
 * Takes a received file from the name the peer sent to its place on disk. xferOpenIncoming()
 * cleans the name, settles a clash by the policy and opens a ".part" file, held by an Incoming.
 * The owner then calls write() for each chunk and ends with finish() or discard(), both of which
 * close the file, so no data can be written afterwards.
 */
#include "transfer/xfer.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString xferCleanName(const QString &remoteName)
{
    QString name = remoteName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Both kinds of separator count, so "..\dir/a:b.txt" becomes "a:b.txt" here and "ab.txt" once
    // the forbidden characters are dropped.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    static const QString forbidden = QStringLiteral("<>:\"|?*");
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : std::as_const(name)) {
        if (c.category() == QChar::Other_Control || forbidden.contains(c))
            continue;
        clean.append(c);
    }
    // Tested after the filter, because dropping characters can produce these names: "..?" turns
    // into "..".
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("download");
    return clean;
}

QString xferDownloadFolder(const QString &folder)
{
    if (!folder.isEmpty())
        return folder;
    // Never the working directory: that is wherever the program happened to start.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() + QStringLiteral("/Downloads") : downloads;
}

int xferOpenIncoming(const QString &folder, const QString &remoteName, const QString &policy,
                     std::unique_ptr<Incoming> &incoming, QString &name, QString &error)
{
    const QString cleaned = xferCleanName(remoteName);
    const QString dirPath = xferDownloadFolder(folder);
    QDir dir(dirPath);
    if (!QFileInfo(dirPath).isDir() && !QDir().mkpath(dirPath)) {
        error = QStringLiteral("The download folder ") + dirPath
                + QStringLiteral(" does not exist and cannot be created.");
        return -1;
    }

    QString target = dir.filePath(cleaned);
    if (QFileInfo::exists(target)) {
        if (policy == QLatin1String("Skip")) {
            name = cleaned;
            return 0;
        }
        // Any policy other than "Skip" and "Overwrite" numbers the file. The number goes before
        // the last dot: "a.tar.gz" becomes "a.tar (1).gz", then "a.tar (2).gz".
        if (policy != QLatin1String("Overwrite")) {
            const qsizetype dot = cleaned.lastIndexOf(QLatin1Char('.'));
            const QString base = dot < 0 ? cleaned : cleaned.left(dot);
            const QString extension = dot < 0 ? QString() : cleaned.mid(dot);
            for (int n = 1;; ++n) {
                target = dir.filePath(base + QStringLiteral(" (%1)").arg(n) + extension);
                if (!QFileInfo::exists(target))
                    break;
            }
        }
    }

    // An existing ".part" file is left as it is: beside "a.txt.part" the next one is
    // "a.txt.1.part".
    QString partPath = target + QStringLiteral(".part");
    for (int n = 1; QFileInfo::exists(partPath); ++n)
        partPath = target + QStringLiteral(".%1.part").arg(n);

    auto file = std::make_unique<QFile>(partPath);
    // Unbuffered, so a full disk shows in write() and never as a short file renamed into place.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = QStringLiteral("Could not create ") + partPath + QStringLiteral(": ")
                + file->errorString();
        return -1;
    }
    auto opened = std::make_unique<Incoming>();
    opened->file = std::move(file);
    opened->partPath = partPath;
    opened->finalPath = target;
    opened->name = QFileInfo(target).fileName();
    opened->overwrite = policy == QLatin1String("Overwrite");
    // Replaced only on success, so after a skip or a failure the caller's pointer is unchanged.
    incoming = std::move(opened);
    name = incoming->name;
    return 1;
}

bool Incoming::write(const QByteArray &bytes, QString &error)
{
    if (bytes.isEmpty())
        return true;
    if (!file || !file->isOpen()) {
        error = QStringLiteral("Could not write ") + partPath;
        return false;
    }
    const qint64 count = file->write(bytes);
    // A short write counts as a failure, and written grows only by chunks that went out whole.
    if (count != bytes.size()) {
        error = QStringLiteral("Could not write ") + partPath + QStringLiteral(": ")
                + file->errorString();
        return false;
    }
    written += count;
    return true;
}

QString Incoming::finish()
{
    if (file) {
        file->close();
        file.reset();
    }
    // QFile::rename() does not replace an existing file, so an overwrite removes the old one
    // first. Under the other policies a file that took the name meanwhile makes the rename fail;
    // the data then stays under partPath, and the returned path says so.
    if (overwrite && QFileInfo::exists(finalPath))
        QFile::remove(finalPath);
    return QFile::rename(partPath, finalPath) ? finalPath : partPath;
}

void Incoming::discard()
{
    if (file) {
        file->close();
        file.reset();
    }
    // After a successful finish() the data no longer lies under partPath, so this does not remove
    // the finished file.
    QFile::remove(partPath);
}
