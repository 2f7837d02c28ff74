#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class PanelIo;
class SftpBrowser;
class SftpWorker;
struct SshConnection;
struct sftp_session_struct;

// What a browser window and its worker thread share.
struct SftpShared {
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::function<void(SftpWorker &)>> queue;
    SftpBrowser *browser = nullptr;
    bool stop = false;
    std::atomic<bool> cancel{false};

    // Runs fn on the GUI thread while the window exists; dropped once it is gone.
    void post(std::function<void(SftpBrowser *)> fn);
};

// A remote path a command acts on, with what the window knows of it.
struct SftpItem {
    enum class Kind { Unknown, File, Folder };
    QString path;
    Kind kind = Kind::Unknown;
};

// The worker thread of one SFTP browser window: logs in, then runs the window's
// commands one at a time. It never touches a widget; everything goes through post.
class SftpWorker {
public:
    explicit SftpWorker(std::shared_ptr<SftpShared> shared);
    ~SftpWorker();
    SftpWorker(const SftpWorker &) = delete;
    SftpWorker &operator=(const SftpWorker &) = delete;

    // Starts the detached thread of a window.
    static void launch(std::shared_ptr<SftpShared> shared, const QJsonObject &session,
                       const QString &profileDirectory, std::shared_ptr<PanelIo> io);

    void run(const QJsonObject &session, const QString &profileDirectory, std::shared_ptr<PanelIo> io);

    // The commands the window queues.
    void list(const QString &path);
    void makeFolder(const QString &path);
    void rename(const QString &from, const QString &to);
    void changeMode(const QStringList &paths, int mode);
    void removeAll(const QList<SftpItem> &items);
    void uploadAll(const QStringList &localPaths, const QString &remoteFolder);
    void downloadAll(const QList<SftpItem> &items, const QString &localFolder);

    [[nodiscard]] bool entries(const QString &path, QJsonArray &out, QString &error);
    [[nodiscard]] bool remove(const QString &path, bool folder, QString &error);
    [[nodiscard]] bool upload(const QString &localPath, const QString &remoteFolder, int &files, int &resumed,
                              QString &error);
    [[nodiscard]] bool download(const QString &remotePath, bool folder, const QString &localFolder, int &files,
                                int &resumed, QString &error);
    static QString tally(const QString &verb, int files, int resumed, const QString &suffix);
    void progress(const QString &name, qint64 done, qint64 total);
    void done(const QString &text, bool error);
    QString error(const QString &context) const;

    // Idle time after which the connection is probed; shortened by tests.
    static int keepaliveMs;

private:
    [[nodiscard]] bool uploadFile(const QString &localPath, const QString &remote, int &files, int &resumed,
                                  QString &error);
    [[nodiscard]] bool downloadFile(const QString &remotePath, const QString &target, int &files, int &resumed,
                                    QString &error);
    [[nodiscard]] bool remoteIsFolder(const QString &path);
    void loginFailed(const QString &step, const QString &reason);
    void transferDone(const QString &text, bool ok);

    std::shared_ptr<SftpShared> shared;
    std::shared_ptr<SshConnection> connection;
    sftp_session_struct *sftp = nullptr;
    QString current;
    // Folders one transfer has entered, by canonical path, so a link back to a
    // parent (or to ".") is walked once and not until the disk fills.
    QSet<QString> visited;
};
