#pragma once

#include "sshtools/sftp_worker.h"
#include "sshtools/tool_thread.h"

#include <QIcon>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class LoginPanel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// What the rows of both panes share: one icon per kind, and the folder of the remote rows.
struct SftpRowContext {
    QIcon folderIcon;
    QIcon fileIcon;
    QString folder;
};

// Two panes, this computer and the server; server work runs on the worker thread.
class SftpBrowser : public QWidget {
public:
    SftpBrowser(const QJsonObject &session, const QString &profileDirectory, QWidget *parent = nullptr,
                const SftpLimits &limits = {});
    ~SftpBrowser() override;

    QString remotePath;
    QString localPath;
    QString message;
    bool connected = false;
    LoginPanel *panel = nullptr;

    // A server operation was queued and has not reported back. A script marks the
    // browser busy before it queues work, and polls until the browser clears it.
    bool isBusy() const { return busy; }
    void setBusy(bool value) { busy = value; }

    void listRemote(const QString &path);
    void upload(const QStringList &paths);
    void download(const QStringList &paths);
    void makeRemoteFolder(const QString &path);
    void renameRemote(const QString &from, const QString &to);
    void deleteRemote(const QStringList &paths);
    void chmodRemote(const QStringList &paths, int mode);
    void listLocal(const QString &path);
    QStringList remoteNames() const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    friend class SftpWorker;

    void build();
    QWidget *buildPanes();
    QWidget *buildPane(const QString &title, const QString &listName, QTreeWidget *&tree, QLineEdit *&pathEdit,
                       const QStringList &buttons);
    void wire();
    void command(std::function<void(SftpWorker &)> fn);
    QList<SftpItem> remoteItems(const QStringList &paths, bool linksAsFiles) const;
    QStringList selectedLocal() const;
    void selectedRemote(QStringList &paths, QList<bool> &folders) const;
    void setStatus(const QString &text, bool error = false);

    // Calls from the worker, on the GUI thread.
    void loggedIn();
    void showRemote(const QString &path, SftpListing listing);
    // Adds the next slice of the listing being shown to the remote pane.
    void fillRemote();
    void showProgress(const QString &name, qint64 done, qint64 total);
    void finishOperation(const QString &text, bool error);
    void commandEnded();
    // Busy while a command waits or runs, or a listing is still being shown.
    void settleBusy();
    void connectionLost();

    // The typed name, or "" after saying why it cannot be used.
    QString checkedLocalName(const QString &typed);
    void localNewFolder();
    void localRename();
    void localDelete();
    void remoteNewFolder();
    void remoteRename();
    void remoteDelete();
    void remotePermissions();

    QJsonObject session;
    const SftpLimits limits;
    bool busy = false;
    std::shared_ptr<SftpShared> shared;
    // Commands queued and not yet run to their end: a listing that follows one
    // command must not make the window look idle while the next one waits.
    int pendingCommands = 0;
    bool lost = false;   // the worker has ended; nothing queued would ever run
    QStackedWidget *stack = nullptr;
    QLineEdit *localPathEdit = nullptr;
    QLineEdit *remotePathEdit = nullptr;
    QTreeWidget *localTree = nullptr;
    QTreeWidget *remoteTree = nullptr;
    QLabel *statusLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *cancelButton = nullptr;
    SftpRowContext rowContext;
    // The listing the remote pane is being filled from, a slice per turn of the event loop.
    SftpListing pendingRows;
    qsizetype nextRow = 0;
    QTimer *fillTimer = nullptr;
    ToolThread worker;
};
