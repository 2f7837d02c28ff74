/*
 * Runs one SFTP session and serves commands from a shared queue. run() logs in, shows the start
 * folder, then takes commands one at a time and sleeps in waitIdle() when the queue is empty.
 * Results go the other way through SftpShared::post(), which queues a function for the window's
 * thread. The queue, the stop flag and the browser pointer are read under the mutex in SftpShared,
 * while `cancel` is read without it. After each command or wait the connection is checked, and a
 * dead one ends the loop.
 */
#include "sshtools/sftp_worker.h"

#include "sshtools/login_panel.h"
#include "sshtools/sftp_browser.h"
#include "sshtools/sftp_paths.h"
#include "sshtools/tool_thread.h"

#include "ssh/ssh_connection.h"

#include <QPointer>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>

namespace {

// Indexed by SFTP status minus 1, so the order must not change: status 3 is "permission denied".
const char *const statusTexts[] = {"end of file",    "no such file",        "permission denied",
                                   "failure",        "bad message",         "no connection",
                                   "connection lost", "operation unsupported", "invalid handle",
                                   "no such path",   "file already exists", "write-protected",
                                   "no media"};

} // namespace

SftpShared::SftpShared() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SftpShared::~SftpShared()
{
    if (wake >= 0)
        ::close(wake);
}

void SftpShared::notify()
{
    // The count stays readable until waitIdle reads it, so a wake sent between the queue check and
    // the poll is not lost, and several merge into one.
    const std::uint64_t one = 1;
    if (wake >= 0)
        (void)!::write(wake, &one, sizeof one);
}

void SftpShared::post(std::function<void(SftpBrowser *)> fn)
{
    std::lock_guard lock(mutex);
    if (!browser)
        return;
    // Queued, so `fn` runs in the window's thread later; the QPointer is null if the window is
    // gone by then.
    QMetaObject::invokeMethod(
        browser,
        [window = QPointer<SftpBrowser>(browser), fn = std::move(fn)] {
            if (window)
                fn(window.data());
        },
        Qt::QueuedConnection);
}

SftpWorker::SftpWorker(std::shared_ptr<SftpShared> shared, ToolStop &stop, const SftpLimits &limits)
    : shared(std::move(shared)), stop(stop), limits(limits)
{
}

SftpWorker::~SftpWorker()
{
    // The SFTP session is built on the connection's SSH session, so it is freed first.
    if (sftp)
        sftp_free(sftp);
    (void)stop.useSocket(-1);
    connection.reset();
}

void SftpWorker::loginFailed(const QString &step, const QString &reason)
{
    shared->post([step, reason](SftpBrowser *window) {
        window->panel->finished();
        window->panel->setStep(step);
        window->message = reason;
    });
}

void SftpWorker::run(const QJsonObject &session, const QString &profileDirectory, std::shared_ptr<PanelIo> io)
{
    QString reason;
    connection = sshConnect(session, profileDirectory, *io, reason);
    io.reset();
    if (!connection) {
        loginFailed(QStringLiteral("Could not connect: ") + reason, reason);
        return;
    }
    if (!stop.useSocket(ssh_get_fd(connection->session)))
        return;
    sftp = sftp_new(connection->session);
    if (!sftp || sftp_init(sftp) != SSH_OK) {
        reason = QString::fromUtf8(ssh_get_error(connection->session));
        loginFailed(QStringLiteral("The server has no SFTP service: ") + reason, reason);
        if (sftp)
            sftp_free(sftp);
        // Cleared so that the destructor does not free it again.
        sftp = nullptr;
        return;
    }
    // With no folder set, "." resolves to the folder the server starts in, or "/" is used if that
    // fails.
    QString start = session.value(QStringLiteral("sftpRemote")).toString().trimmed();
    if (start.isEmpty()) {
        char *canonical = sftp_canonicalize_path(sftp, ".");
        start = canonical ? QString::fromUtf8(canonical) : QStringLiteral("/");
        ssh_string_free_char(canonical);
    }
    shared->post([](SftpBrowser *window) { window->loggedIn(); });
    list(start);

    for (;;) {
        std::function<void(SftpWorker &)> command;
        {
            // The lock covers only the look at the queue: a command posts to the window, which
            // takes the same mutex, and may run for long.
            std::lock_guard lock(shared->mutex);
            if (shared->stop)
                break;
            if (!shared->queue.empty()) {
                command = std::move(shared->queue.front());
                shared->queue.pop_front();
            }
        }
        if (command) {
            // Drops a cancel meant for an earlier command, which would stop this transfer at its
            // first chunk.
            shared->cancel.exchange(false);
            command(*this);
            shared->post([](SftpBrowser *window) { window->commandEnded(); });
            // A command that met a dead connection failed with a status of its own;
            // what the user needs to hear is that the connection is gone.
            if (!alive()) {
                connectionLost();
                break;
            }
            continue;
        }
        bool keepaliveDue = false;
        if (!waitIdle(keepaliveDue))
            break;
        if (keepaliveDue)
            ssh_send_ignore(connection->session, "");
        if (!alive()) {
            connectionLost();
            break;
        }
    }
}

bool SftpWorker::waitIdle(bool &keepaliveDue)
{
    pollfd watched[2] = {{ssh_get_fd(connection->session), POLLIN, 0}, {shared->wake, POLLIN, 0}};
    // Without a valid `wake` only the socket is watched, and queued commands or a stop wait for it
    // or for the timeout.
    const int ready = ::poll(watched, shared->wake >= 0 ? 2 : 1, limits.keepaliveMs);
    std::uint64_t count = 0;
    if (shared->wake >= 0)
        (void)!::read(shared->wake, &count, sizeof count);
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stop)
            return false;
    }
    keepaliveDue = ready == 0;
    // What the server sent while nothing was asked: its keepalives and rekeying, or
    // the end of the connection, which leaves the session or the channel closed.
    if (watched[0].revents != 0)
        (void)ssh_channel_poll_timeout(sftp->channel, 0, 0);
    return true;
}

bool SftpWorker::alive() const
{
    return ssh_is_connected(connection->session) && sftp && sftp->channel && !ssh_channel_is_closed(sftp->channel)
        && !ssh_channel_is_eof(sftp->channel);
}

void SftpWorker::connectionLost()
{
    done(QStringLiteral("Connection lost"), true);
    shared->post([](SftpBrowser *window) { window->connectionLost(); });
}

// Reads a folder into `out`, which is left alone on failure. Over the limits, a caller with `cut`
// gets the rows so far and the flag; one without it, such as remove() or download(), gets an error
// rather than a partial folder.
bool SftpWorker::entries(const QString &path, SftpListing &out, QString &error, bool *cut)
{
    sftp_dir dir = sftp_opendir(sftp, path.toUtf8().constData());
    if (!dir) {
        error = this->error(QStringLiteral("Cannot open ") + path);
        return false;
    }
    SftpListing rows;
    qint64 nameBytes = 0;
    bool full = false;
    while (sftp_attributes entry = sftp_readdir(sftp, dir)) {
        const QByteArray rawName(entry->name);
        if (rawName != "." && rawName != "..") {
            // Tested before the row is added: with a limit of 3 entries, exactly three are a
            // complete listing and a fourth sets `full`.
            full = rows.size() >= limits.listingEntries || nameBytes + rawName.size() > limits.listingNameBytes;
            if (full) {
                sftp_attributes_free(entry);
                break;
            }
            nameBytes += rawName.size();
            SftpEntry row{QString::fromUtf8(rawName), qint64(entry->size), qint64(entry->mtime),
                          int(entry->permissions & 07777), entry->type == SSH_FILEXFER_TYPE_DIRECTORY,
                          entry->type == SSH_FILEXFER_TYPE_SYMLINK};
            // A listing describes the link itself; sftp_stat follows it, so `folder` tells about
            // the target. A broken link is not a folder.
            if (row.link) {
                sftp_attributes target = sftp_stat(sftp, sftpJoin(path, row.name).toUtf8().constData());
                row.folder = target && target->type == SSH_FILEXFER_TYPE_DIRECTORY;
                sftp_attributes_free(target);
            }
            rows.append(std::move(row));
        }
        sftp_attributes_free(entry);
    }
    sftp_closedir(dir);
    if (full && !cut) {
        error = QStringLiteral("%1 holds more entries than the %2 that can be handled at once")
                    .arg(path)
                    .arg(rows.size());
        return false;
    }
    if (cut)
        *cut = full;
    // Sorted after the limit was applied, so a cut listing holds the first entries the server
    // sent, not the first by name.
    std::stable_sort(rows.begin(), rows.end(), [](const SftpEntry &a, const SftpEntry &b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    out.append(std::move(rows));
    return true;
}

void SftpWorker::list(const QString &path)
{
    SftpListing listing;
    QString failure;
    bool cut = false;
    if (!entries(path, listing, failure, &cut)) {
        done(failure, true);
        return;
    }
    // Changed only on success, so later refreshes go back to the last folder that could be read.
    current = path;
    const qsizetype shown = listing.size();
    // Moved, not copied: the window takes over the one copy of a big listing.
    shared->post([path, listing = std::move(listing)](SftpBrowser *window) mutable {
        window->showRemote(path, std::move(listing));
    });
    if (cut)
        done(QStringLiteral("Showing the first %1 entries of %2: the folder holds more.").arg(shown).arg(path), false);
}

QString SftpWorker::tally(const QString &verb, int files, int resumed, const QString &suffix)
{
    // The suffix is filled in last, so a "%1" in a folder name stays as it is.
    QString text = QStringLiteral("%1 %2 file(s)%3").arg(verb).arg(files).arg(suffix);
    if (resumed != 0)
        text += QStringLiteral(" (%1 resumed)").arg(resumed);
    return text;
}

void SftpWorker::progress(const QString &name, qint64 done, qint64 total)
{
    shared->post([name, done, total](SftpBrowser *window) { window->showProgress(name, done, total); });
}

void SftpWorker::done(const QString &text, bool error)
{
    shared->post([text, error](SftpBrowser *window) { window->finishOperation(text, error); });
}

QString SftpWorker::error(const QString &context) const
{
    QString reason;
    // The status is that of the latest SFTP call, so this must run before any other. Outside 1 to
    // 13 the text comes from the SSH session.
    const int status = sftp ? sftp_get_error(sftp) : 0;
    if (status >= 1 && status <= 13)
        reason = QLatin1StringView(statusTexts[status - 1]);
    else if (connection && connection->session)
        reason = QString::fromUtf8(ssh_get_error(connection->session));
    return context + QStringLiteral(": ") + reason;
}
