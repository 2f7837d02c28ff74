/*
 * Copies local files and folders to the server, resuming where an earlier try stopped. upload()
 * walks folders, creating the missing ones, and uploadFile() writes a remote ".part" with a record
 * of the source beside it, then sets its time and renames it into place. Each chunk is written and
 * checked before the next one is read. The caller clears `visited` first and passes in counters
 * that add up over the whole walk.
 */
#include "sshtools/sftp_worker.h"

#include "sshtools/sftp_part_record.h"
#include "sshtools/sftp_paths.h"
#include "sshtools/sftp_progress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

constexpr qint64 chunkSize = 65536;

QDateTime fromSeconds(quint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(seconds));
}

// The local time as the server keeps it, whole seconds.
QDateTime wholeSeconds(const QDateTime &time)
{
    // A local time of 10.7 s would be later than the same time kept by the server as 10, and
    // sftpCanResume would refuse the finished part.
    return time.isValid() ? QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch()) : time;
}

QByteArray readRemote(sftp_session sftp, const QString &path)
{
    sftp_file file = sftp_open(sftp, path.toUtf8().constData(), O_RDONLY, 0);
    if (!file)
        return {};
    char buffer[256];
    const ssize_t count = sftp_read(file, buffer, sizeof buffer);
    sftp_close(file);
    return count > 0 ? QByteArray(buffer, int(count)) : QByteArray();
}

// Failures are let pass: without a matching record the next try starts from byte 0.
void writeRemote(sftp_session sftp, const QString &path, const QByteArray &bytes)
{
    sftp_file file = sftp_open(sftp, path.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file)
        return;
    (void)sftp_write(file, bytes.constData(), size_t(bytes.size()));
    sftp_close(file);
}

} // namespace

bool SftpWorker::upload(const QString &localPath, const QString &remoteFolder, int &files, int &resumed,
                        QString &error)
{
    const QFileInfo info(localPath);
    const QString remote = sftpJoin(remoteFolder, info.fileName());
    if (!info.isDir())
        return uploadFile(localPath, remote, files, resumed, error);
    // A link back to a parent is entered once, not until the path grows too long.
    const QString canonical = info.canonicalFilePath();
    if (visited.contains(canonical))
        return true;
    visited.insert(canonical);
    const QByteArray remoteName = remote.toUtf8();
    // sftp_stat follows links, so an existing folder or a link to one is reused and its other
    // contents stay.
    sftp_attributes existing = sftp_stat(sftp, remoteName.constData());
    if (!existing && sftp_mkdir(sftp, remoteName.constData(), 0755) != 0) {
        error = this->error(QStringLiteral("Cannot make ") + remote);
        return false;
    }
    sftp_attributes_free(existing);
    const QDir folder(localPath);
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (!upload(folder.filePath(name), remote, files, resumed, error))
            return false;
    }
    return true;
}

bool SftpWorker::uploadFile(const QString &localPath, const QString &remote, int &files, int &resumed,
                            QString &error)
{
    const QString name = QFileInfo(localPath).fileName();
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = localPath + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const qint64 size = file.size();
    const QDateTime modified = wholeSeconds(QFileInfo(localPath).lastModified());
    struct stat status {};
    // The bits are taken from the open file, so they belong to the very file being read.
    const mode_t mode = ::fstat(file.handle(), &status) == 0 ? (status.st_mode & 0777) : 0644;

    const QString part = remote + QStringLiteral(".part");
    const QString record = sftpPartRecordPath(part);
    const QByteArray partName = part.toUtf8();
    qint64 offset = 0;
    // The part is continued only if it is a regular file, no longer and no older than the source,
    // and its record names this size and time. Otherwise `offset` stays 0 and the open below
    // empties it.
    if (sftp_attributes existing = sftp_stat(sftp, partName.constData())) {
        if (existing->type == SSH_FILEXFER_TYPE_REGULAR
            && sftpCanResume(qint64(existing->size), fromSeconds(existing->mtime), size, modified)
            && sftpPartRecordMatches(readRemote(sftp, record), size, modified))
            offset = qint64(existing->size);
        sftp_attributes_free(existing);
    }
    sftp_file handle =
        sftp_open(sftp, partName.constData(), offset > 0 ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!handle) {
        error = this->error(QStringLiteral("Cannot write ") + part);
        return false;
    }
    if (offset == 0)
        writeRemote(sftp, record, sftpPartRecord(size, modified));
    // Both ends must stand at the same byte, or the rest of the file would land in the wrong
    // place.
    if (offset > 0 && (sftp_seek64(handle, quint64(offset)) != 0 || !file.seek(offset))) {
        sftp_close(handle);
        error = this->error(QStringLiteral("Cannot write ") + part);
        return false;
    }

    QByteArray buffer(int(chunkSize), Qt::Uninitialized);
    SftpProgress progress(*this, name, offset, size);
    bool stopped = false;
    for (;;) {
        if (shared->cancel.load()) {
            error = QStringLiteral("Cancelled");
            stopped = true;
            break;
        }
        const qint64 count = file.read(buffer.data(), chunkSize);
        if (count < 0) {
            error = localPath + QStringLiteral(": ") + file.errorString();
            stopped = true;
            break;
        }
        if (count == 0)
            break;
        // A short write counts as a failure too, since the loop has no way to send the rest of the
        // chunk.
        if (sftp_write(handle, buffer.constData(), size_t(count)) != ssize_t(count)) {
            error = this->error(name);
            stopped = true;
            break;
        }
        progress.add(count);
    }
    sftp_close(handle);
    progress.report();
    if (stopped) {
        // A part that holds nothing is no use for a resume.
        sftp_attributes left = offset == 0 ? sftp_stat(sftp, partName.constData()) : nullptr;
        // `left` is null after a resume, since that part already held data.
        if (left && left->size == 0) {
            sftp_unlink(sftp, partName.constData());
            sftp_unlink(sftp, record.toUtf8().constData());
        }
        sftp_attributes_free(left);
        return false;
    }
    // Set before the rename, so the file appears with its source time, and a part whose rename
    // fails still passes the time check for a resume.
    if (modified.isValid()) {
        timeval times[2] = {};
        times[0].tv_sec = times[1].tv_sec = modified.toSecsSinceEpoch();
        sftp_utimes(sftp, partName.constData(), times);
    }
    const QByteArray remoteName = remote.toUtf8();
    // Some servers refuse to rename onto an existing file. The old file is deleted only after the
    // first rename fails, and the part stays if the second try fails too.
    if (sftp_rename(sftp, partName.constData(), remoteName.constData()) != 0) {
        sftp_unlink(sftp, remoteName.constData());
        if (sftp_rename(sftp, partName.constData(), remoteName.constData()) != 0) {
            error = this->error(QStringLiteral("Cannot rename ") + part + QStringLiteral(" to ") + remote);
            return false;
        }
    }
    // Goes last: a part left by a failed rename needs its record to be resumed.
    sftp_unlink(sftp, record.toUtf8().constData());
    ++files;
    if (offset > 0)
        ++resumed;
    return true;
}
