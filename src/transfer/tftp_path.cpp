#include "transfer/tftp_server.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

QString TftpServer::safePath(const QString &root, const QString &name, bool write)
{
    if (name.isEmpty() || name.contains(QChar(0)) || !QDir::isRelativePath(name)
        || name.contains(QLatin1Char('\\')) || name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    const QString base = root.isEmpty() ? QString() : QFileInfo(root).canonicalFilePath();
    if (base.isEmpty())
        return {};

    const QString inside = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    const QString candidate = QDir::cleanPath(inside + name);
    const QFileInfo info(candidate);
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (folder.isEmpty())
            return {};
        resolved = folder + QLatin1Char('/') + info.fileName();
    }
    if (!resolved.startsWith(inside))
        return {};
    if (info.isSymLink())
        return {};
    // A write ends by renaming onto the name, which cannot replace a folder or a device:
    // refuse those before any data is taken.
    if ((!write || info.exists()) && !info.isFile())
        return {};
    return candidate;
}

std::unique_ptr<QFile> tftpCreatePart(const QString &target, QString &error)
{
    // A crash can leave a ".part" behind and two clients may send the same name at
    // once; either way the next free numbered name is taken instead of sharing one.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString name = attempt == 0
            ? target + QStringLiteral(".part")
            : target + QLatin1Char('.') + QString::number(attempt) + QStringLiteral(".part");
        auto file = std::make_unique<QFile>(name);
        // NewOnly is O_EXCL: it never follows a link planted under the ".part" name.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file;
        const QFileInfo clash(name);
        if (!clash.exists() && !clash.isSymLink()) {
            error = file->errorString();
            return {};
        }
    }
    error = QStringLiteral("No free temporary name for %1").arg(QFileInfo(target).fileName());
    return {};
}

int tftpCommitPart(const QString &part, const QString &target, bool overwrite)
{
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    if (overwrite) {
        // The replaced file keeps its permissions, as it would have when truncated.
        const QFileInfo old(target);
        if (old.isFile() && !old.isSymLink())
            QFile::setPermissions(part, old.permissions());
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
    // Another upload of the same name may have finished since the request was checked.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name just as well.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}
