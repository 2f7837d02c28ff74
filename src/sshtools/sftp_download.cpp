/*
 * Copies remote files and folders to the local disk so that a broken transfer can go on later.
 * download() walks folders and hands each file to downloadFile(), which writes a ".part" beside
 * the target, keeps a record of the source next to it, and renames the part once the end of the
 * file is reached. ReadPipeline sends reads ahead and hands back the answers in order; the bytes
 * counted by SftpProgress double as the file position when it must restart. When a transfer stops,
 * a part with data stays for the next try, while an empty one goes together with its record.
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

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t chunkSize = 65536;
// Reads kept in flight: one round trip per chunk would leave a fast link idle.
constexpr size_t readsInFlight = 16;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A missing file gives an empty array, which matches no record. The cap of 256 bytes is ample for
// a short line with two numbers.
QByteArray readLocal(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(256) : QByteArray();
}

void writeLocal(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// write() may take only part of the data: of 65536 bytes it might accept 40000, and the loop goes
// on with the other 25536. A return of 0 counts as a failure, so the loop cannot spin without
// progress.
bool writeAll(int fd, const char *data, qint64 count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, data, size_t(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        count -= written;
    }
    return true;
}

// Read requests sent ahead, answered in order.
class ReadPipeline {
public:
    explicit ReadPipeline(sftp_file handle) : handle(handle) {}
    ~ReadPipeline() { drain(); }

    // Tops the queue up to 16 requests of 64 KiB, 1 MiB in all. Once a read has met the end of the
    // file nothing more is sent, and the queue runs empty.
    [[nodiscard]] bool fill()
    {
        while (!atEnd && pending.size() < readsInFlight) {
            const int id = sftp_async_read_begin(handle, chunkSize);
            if (id < 0)
                return false;
            pending.push_back(id);
        }
        return true;
    }
    bool idle() const { return pending.empty(); }
    // Bytes of the oldest request, 0 at the end of the file, below 0 on an error.
    int next(char *buffer)
    {
        const int id = pending.front();
        pending.pop_front();
        const int count = sftp_async_read(handle, buffer, chunkSize, uint32_t(id));
        if (count == 0)
            atEnd = true;
        return count;
    }
    // libssh moves the file offset back after a short answer as if reads were not
    // pipelined; the later requests asked for the wrong bytes, so they are dropped
    // and reading starts again where the data ends.
    [[nodiscard]] bool restartAt(qint64 offset)
    {
        drain();
        return sftp_seek64(handle, quint64(offset)) == 0;
    }
    // Answers are read and thrown away up to the first error, which drops the rest of the queue
    // unread. The scratch buffer is thread_local to keep 64 KiB off the stack.
    void drain()
    {
        thread_local char scratch[chunkSize];
        while (!pending.empty()) {
            const int id = pending.front();
            pending.pop_front();
            if (sftp_async_read(handle, scratch, chunkSize, uint32_t(id)) < 0) {
                pending.clear();
                return;
            }
        }
    }

private:
    sftp_file handle;
    std::deque<int> pending;
    bool atEnd = false;
};

} // namespace

bool SftpWorker::download(const QString &remotePath, bool folder, const QString &localFolder, int &files,
                          int &resumed, QString &error)
{
    const QString name = safeLocalName(remotePath);
    if (name.isEmpty()) {
        error = QStringLiteral("Unsafe file name: ") + remotePath;
        return false;
    }
    const QString target = QDir(localFolder).filePath(name);
    if (!folder)
        return downloadFile(remotePath, target, files, resumed, error);
    // A link to "." or a parent would otherwise be walked until the disk fills.
    char *canonical = sftp_canonicalize_path(sftp, remotePath.toUtf8().constData());
    const QString key = canonical ? QString::fromUtf8(canonical) : remotePath;
    ssh_string_free_char(canonical);
    // A folder already seen counts as done, so a second link to it gives no second copy.
    if (visited.contains(key))
        return true;
    visited.insert(key);
    // Listed first: a folder that cannot be read, or holds too much, leaves no empty copy here.
    SftpListing listing;
    if (!entries(remotePath, listing, error))
        return false;
    const bool made = !QFileInfo::exists(target);
    if (!QDir().mkpath(target)) {
        error = QStringLiteral("Cannot make ") + target;
        return false;
    }
    for (const SftpEntry &entry : std::as_const(listing)) {
        if (!download(sftpJoin(remotePath, entry.name), entry.folder, target, files, resumed, error)) {
            // A folder made for this download goes again while nothing landed in it.
            if (made)
                (void)QDir().rmdir(target);
            return false;
        }
    }
    return true;
}

bool SftpWorker::downloadFile(const QString &remotePath, const QString &target, int &files, int &resumed,
                              QString &error)
{
    const QString name = QFileInfo(target).fileName();
    sftp_file handle = sftp_open(sftp, remotePath.toUtf8().constData(), O_RDONLY, 0);
    if (!handle) {
        error = this->error(QStringLiteral("Cannot open ") + remotePath);
        return false;
    }
    // If fstat fails these defaults stand: an invalid time rules out a resume, and the copy starts
    // at byte 0 and reads to the end of the file whatever `size` says.
    qint64 size = 0;
    QDateTime remoteTime;
    mode_t mode = 0644;
    if (sftp_attributes attributes = sftp_fstat(handle)) {
        size = qint64(attributes->size);
        if (attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME)
            remoteTime = QDateTime::fromSecsSinceEpoch(qint64(attributes->mtime));
        if (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
            mode = attributes->permissions & 0777;
        sftp_attributes_free(attributes);
    }

    const QString part = target + QStringLiteral(".part");
    const QString record = sftpPartRecordPath(part);
    const QFileInfo partInfo(part);
    qint64 offset = 0;
    // A resume needs a plain file, a fitting size and time, and a record that names the same
    // source. Appending through a symbolic link would write somewhere else.
    if (partInfo.isFile() && !partInfo.isSymLink()
        && sftpCanResume(partInfo.size(), partInfo.lastModified(), size, remoteTime)
        && sftpPartRecordMatches(readLocal(record), size, remoteTime))
        offset = partInfo.size();
    const QByteArray partName = QFile::encodeName(part);
    // A fresh part is made anew so it takes the remote file's bits (under the umask)
    // from its first byte: a private key never lies readable to others.
    if (offset == 0)
        ::unlink(partName.constData());
    const int fd = ::open(partName.constData(), offset > 0 ? O_WRONLY | O_APPEND | O_CLOEXEC
                                                           : O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode);
    if (fd < 0) {
        // errno is turned into text before sftp_close, which may change it.
        error = part + QStringLiteral(": ") + systemError();
        sftp_close(handle);
        return false;
    }
    if (offset == 0)
        writeLocal(record, sftpPartRecord(size, remoteTime));
    else if (sftp_seek64(handle, quint64(offset)) != 0) {
        error = this->error(name);
        ::close(fd);
        sftp_close(handle);
        return false;
    }

    QByteArray buffer(int(chunkSize), Qt::Uninitialized);
    SftpProgress progress(*this, name, offset, size);
    bool stopped = false;
    {
        // The inner block ends the pipeline before sftp_close, as its destructor still reads
        // through the handle.
        ReadPipeline reads(handle);
        for (;;) {
            if (shared->cancel.load()) {
                error = QStringLiteral("Cancelled");
                stopped = true;
                break;
            }
            if (!reads.fill()) {
                error = this->error(name);
                stopped = true;
                break;
            }
            if (reads.idle())
                break;
            const int count = reads.next(buffer.data());
            if (count < 0) {
                error = this->error(name);
                stopped = true;
                break;
            }
            if (count == 0)
                continue;
            if (!writeAll(fd, buffer.constData(), count)) {
                error = part + QStringLiteral(": ") + systemError();
                stopped = true;
                break;
            }
            progress.add(count);
            // A file of 100000 bytes answers 65536 and then 34464. The short answer drops the
            // requests still waiting and seeks to 100000, where the next reads return 0 and the
            // loop runs out.
            if (count < int(chunkSize) && !reads.restartAt(progress.done())) {
                error = this->error(name);
                stopped = true;
                break;
            }
        }
    }
    sftp_close(handle);
    if (stopped) {
        ::close(fd);
        progress.report();
        if (QFileInfo(part).size() == 0) {
            QFile::remove(part);
            QFile::remove(record);
        }
        return false;
    }
    // Some file systems report a failed write only at close, so the part is not renamed until
    // close succeeds.
    if (::close(fd) != 0) {
        error = part + QStringLiteral(": ") + systemError();
        return false;
    }
    progress.report();
    // The finished file carries the source's time. If the rename below fails, a part of full size
    // with an equal time still passes sftpCanResume, and the next run has only the rename left to
    // do.
    if (remoteTime.isValid()) {
        QFile written(part);
        if (written.open(QIODevice::ReadWrite))
            written.setFileTime(remoteTime, QFileDevice::FileModificationTime);
    }
    if (QFileInfo(target).isFile() || QFileInfo(target).isSymLink())
        QFile::remove(target);
    if (::rename(partName.constData(), QFile::encodeName(target).constData()) != 0) {
        error = QStringLiteral("Cannot rename ") + part + QStringLiteral(" to ") + target;
        return false;
    }
    QFile::remove(record);
    ++files;
    if (offset > 0)
        ++resumed;
    return true;
}
