/*
 * Carries out the folder, rename, permission, delete and transfer commands on the worker's SFTP
 * session. Those that change the remote side tell their outcome first and then list `current`
 * again, so the window shows the real state even after a half-done job. The order matters: listing
 * makes SFTP calls of its own, which replace the status that error() reads. Work on several items
 * stops at the first failure and does not undo the items before it.
 */
#include "sshtools/sftp_worker.h"

#include "sshtools/sftp_browser.h"
#include "sshtools/sftp_paths.h"

#include <QDir>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace {

// Compared with the text that uploadFile and downloadFile put in their error, so the wording must
// stay the same in all three places.
const QString cancelledText = QStringLiteral("Cancelled");

} // namespace

void SftpWorker::makeFolder(const QString &path)
{
    if (sftp_mkdir(sftp, path.toUtf8().constData(), 0755) == 0)
        done(QStringLiteral("Made folder ") + path, false);
    else
        done(error(QStringLiteral("Cannot make ") + path), true);
    list(current);
}

void SftpWorker::rename(const QString &from, const QString &to)
{
    if (sftp_rename(sftp, from.toUtf8().constData(), to.toUtf8().constData()) == 0)
        done(QStringLiteral("Renamed"), false);
    else
        done(error(QStringLiteral("Cannot rename ") + from), true);
    list(current);
}

void SftpWorker::changeMode(const QStringList &paths, int mode)
{
    QString failure;
    for (const QString &path : paths) {
        if (sftp_chmod(sftp, path.toUtf8().constData(), mode_t(mode)) != 0) {
            failure = error(QStringLiteral("Cannot change permissions of ") + path);
            break;
        }
    }
    // Base 8, padded to four digits: a mode of 420 shows as 0644.
    if (failure.isEmpty())
        done(QStringLiteral("Permissions set to %1 on %2 item(s)")
                 .arg(QStringLiteral("%1").arg(mode, 4, 8, QChar(u'0')))
                 .arg(paths.size()),
             false);
    else
        done(failure, true);
    list(current);
}

void SftpWorker::removeAll(const QList<SftpItem> &items)
{
    QString failure;
    for (const SftpItem &item : items) {
        if (!remove(item.path, item.kind == SftpItem::Kind::Folder, failure))
            break;
    }
    if (failure.isEmpty())
        done(QStringLiteral("Deleted %1 item(s)").arg(items.size()), false);
    else
        done(failure, true);
    list(current);
}

// Deletes depth first, because rmdir takes only an empty folder. The parameter `error` hides the
// method of that name, hence this->error.
bool SftpWorker::remove(const QString &path, bool folder, QString &error)
{
    const QByteArray remote = path.toUtf8();
    if (!folder) {
        if (sftp_unlink(sftp, remote.constData()) == 0)
            return true;
        error = this->error(QStringLiteral("Cannot delete ") + path);
        return false;
    }
    SftpListing listing;
    // Called without `cut`, so a folder over the listing limits fails here before anything in it
    // is deleted.
    if (!entries(path, listing, error))
        return false;
    for (const SftpEntry &entry : std::as_const(listing)) {
        // A link to a folder is unlinked, never entered.
        if (!remove(sftpJoin(path, entry.name), entry.folder && !entry.link, error))
            return false;
    }
    if (sftp_rmdir(sftp, remote.constData()) == 0)
        return true;
    error = this->error(QStringLiteral("Cannot delete ") + path);
    return false;
}

void SftpWorker::transferDone(const QString &text, bool ok)
{
    if (ok)
        done(text, false);
    else
        done(text == cancelledText ? QStringLiteral("Cancelled. Start the same transfer again to resume it.") : text,
             true);
}

void SftpWorker::uploadAll(const QStringList &localPaths, const QString &remoteFolder)
{
    int files = 0;
    int resumed = 0;
    QString failure;
    // Holds the folders entered during one command; any left from the last command would be
    // skipped as already done.
    visited.clear();
    bool ok = true;
    for (const QString &path : localPaths) {
        ok = upload(path, remoteFolder, files, resumed, failure);
        if (!ok)
            break;
    }
    transferDone(ok ? tally(QStringLiteral("Uploaded"), files, resumed, QString()) : failure, ok);
    list(current);
}

// A failed stat counts as not a folder; download then tries to open the path as a file and reports
// that error.
bool SftpWorker::remoteIsFolder(const QString &path)
{
    sftp_attributes attributes = sftp_stat(sftp, path.toUtf8().constData());
    const bool folder = attributes && attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
    sftp_attributes_free(attributes);
    return folder;
}

void SftpWorker::downloadAll(const QList<SftpItem> &items, const QString &localFolder)
{
    int files = 0;
    int resumed = 0;
    QString failure;
    visited.clear();
    bool ok = true;
    for (const SftpItem &item : items) {
        const bool folder = item.kind == SftpItem::Kind::Unknown ? remoteIsFolder(item.path)
                                                                 : item.kind == SftpItem::Kind::Folder;
        ok = download(item.path, folder, localFolder, files, resumed, failure);
        if (!ok)
            break;
    }
    transferDone(ok ? tally(QStringLiteral("Downloaded"), files, resumed,
                            QStringLiteral(" to ") + QDir::toNativeSeparators(localFolder))
                    : failure,
                 ok);
    // Runs later in the window's thread, so the folder is captured by value and the list is
    // refreshed only if the window still shows it.
    shared->post([localFolder](SftpBrowser *window) {
        if (window->localPath == localFolder)
            window->listLocal(window->localPath);
    });
}
