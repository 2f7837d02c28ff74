#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class PanelIo;
class SftpBrowser;
class SftpWorker;
class ToolStop;
struct SshConnection;
struct sftp_session_struct;

// What a browser window and its worker thread share. The idle worker waits on its
// connection's socket and on `wake`, so a server that goes away is noticed at once.
struct SftpShared {
    SftpShared();
    ~SftpShared();
    SftpShared(const SftpShared &) = delete;
    SftpShared &operator=(const SftpShared &) = delete;

    std::mutex mutex;
    std::deque<std::function<void(SftpWorker &)>> queue;
    SftpBrowser *browser = nullptr;
    bool stop = false;
    std::atomic<bool> cancel{false};
    const int wake;  // an event descriptor; -1 when none could be made

    // Runs fn on the GUI thread while the window exists; dropped once it is gone.
    void post(std::function<void(SftpBrowser *)> fn);
    // Wakes the idle worker to look at the queue and the stop flag.
    void notify();
};

// One entry of a remote folder, as small as it can be kept: a big folder's listing
// is held once on each side.
struct SftpEntry {
    QString name;          // as the server sends it (UTF-8)
    qint64 size = 0;
    qint64 mtime = 0;      // seconds since the epoch
    int mode = 0;          // permission bits, masked to 07777
    bool folder = false;   // for a link: its target is a folder
    bool link = false;
};
// Folders first, then names without regard to case.
using SftpListing = QList<SftpEntry>;

// A remote path a command acts on, with what the window knows of it.
struct SftpItem {
    enum class Kind { Unknown, File, Folder };
    QString path;
    Kind kind = Kind::Unknown;
};

// The limits of one browser window and its worker; tests pass smaller ones.
struct SftpLimits {
    int keepaliveMs = 20000;  // idle time after which the connection is probed
    // The most entries, and bytes of names, one folder listing may hold, so a hostile
    // server cannot fill the memory.
    int listingEntries = 200000;
    qint64 listingNameBytes = 16 << 20;
    int fillMsPerTurn = 15;   // time a turn of the event loop may spend adding listed rows
};

// The worker thread of one SFTP browser window: logs in, then runs the window's
// commands one at a time. It never touches a widget; everything goes through post.
class SftpWorker {
public:
    SftpWorker(std::shared_ptr<SftpShared> shared, ToolStop &stop, const SftpLimits &limits = {});
    ~SftpWorker();
    SftpWorker(const SftpWorker &) = delete;
    SftpWorker &operator=(const SftpWorker &) = delete;

    void run(const QJsonObject &session, const QString &profileDirectory, std::shared_ptr<PanelIo> io);

    // The commands the window queues.
    void list(const QString &path);
    void makeFolder(const QString &path);
    void rename(const QString &from, const QString &to);
    void changeMode(const QStringList &paths, int mode);
    void removeAll(const QList<SftpItem> &items);
    void uploadAll(const QStringList &localPaths, const QString &remoteFolder);
    void downloadAll(const QList<SftpItem> &items, const QString &localFolder);

    // Reads a remote folder in listing order. A folder past the limits below fails,
    // unless `cut` is given: it then keeps the first entries and says so there.
    [[nodiscard]] bool entries(const QString &path, SftpListing &out, QString &error, bool *cut = nullptr);
    [[nodiscard]] bool remove(const QString &path, bool folder, QString &error);
    [[nodiscard]] bool upload(const QString &localPath, const QString &remoteFolder, int &files, int &resumed,
                              QString &error);
    [[nodiscard]] bool download(const QString &remotePath, bool folder, const QString &localFolder, int &files,
                                int &resumed, QString &error);
    static QString tally(const QString &verb, int files, int resumed, const QString &suffix);
    void progress(const QString &name, qint64 done, qint64 total);
    void done(const QString &text, bool error);
    QString error(const QString &context) const;

private:
    [[nodiscard]] bool uploadFile(const QString &localPath, const QString &remote, int &files, int &resumed,
                                  QString &error);
    [[nodiscard]] bool downloadFile(const QString &remotePath, const QString &target, int &files, int &resumed,
                                    QString &error);
    [[nodiscard]] bool remoteIsFolder(const QString &path);
    void loginFailed(const QString &step, const QString &reason);
    // Waits until a command is queued, the stop is asked, the server sends something
    // (or goes away) or the keepalive is due. False when the worker should end.
    [[nodiscard]] bool waitIdle(bool &keepaliveDue);
    // The SSH session is up and the SFTP channel still open.
    bool alive() const;
    void connectionLost();
    void transferDone(const QString &text, bool ok);

    std::shared_ptr<SftpShared> shared;
    ToolStop &stop;
    const SftpLimits limits;
    std::shared_ptr<SshConnection> connection;
    sftp_session_struct *sftp = nullptr;
    QString current;
    // Folders one transfer has entered, by canonical path, so a link back to a
    // parent (or to ".") is walked once and not until the disk fills.
    QSet<QString> visited;
};
