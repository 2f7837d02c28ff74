/*
 * Connects the widgets to their actions and turns server actions into closures for the worker. A
 * click or drop ends in a method such as `listRemote` or `upload`, which passes a closure to
 * `command`; that counts it in `pendingCommands` and puts it on the shared queue under the mutex.
 * Results come back on the GUI thread through `showProgress`, `finishOperation` and
 * `commandEnded`. The browser counts as busy until the queued commands have ended and the last
 * listing is fully shown.
 */
#include "sshtools/sftp_browser.h"

#include "sshtools/login_panel.h"
#include "sshtools/sftp_paths.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

void SftpBrowser::wire()
{
    // Finds buttons by the object names given in `buildPane` and `buildPanes`. A name that does
    // not match gives null, and the connection is not made.
    const auto button = [this](const QString &name) { return findChild<QAbstractButton *>(name); };
    const auto onClick = [this, button](const QString &name, std::function<void()> fn) {
        connect(button(name), &QAbstractButton::clicked, this, [fn = std::move(fn)] { fn(); });
    };
    // Sets the flag directly instead of queuing a command, which would wait behind the very
    // operation it is meant to end.
    connect(cancelButton, &QPushButton::clicked, this, [this] { shared->cancel = true; });
    onClick(QStringLiteral("localFilesUp"), [this] {
        QDir folder(localPath);
        // `cdUp` fails at the root, and the pane then stays as it is.
        if (folder.cdUp())
            listLocal(folder.absolutePath());
    });
    onClick(QStringLiteral("remoteFilesUp"), [this] { listRemote(sftpParent(remotePath)); });
    connect(localPathEdit, &QLineEdit::returnPressed, this, [this] { listLocal(localPathEdit->text()); });
    connect(remotePathEdit, &QLineEdit::returnPressed, this, [this] { listRemote(remotePathEdit->text()); });
    // Rows in both panes hold the full path in column 0 and the folder flag in column 1 under
    // `Qt::UserRole`; the handlers rely on that layout.
    connect(localTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        const QString path = item->data(0, Qt::UserRole).toString();
        if (item->data(1, Qt::UserRole).toBool())
            listLocal(path);
        else
            upload({path});
    });
    connect(remoteTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        const QString path = item->data(0, Qt::UserRole).toString();
        if (item->data(1, Qt::UserRole).toBool())
            listRemote(path);
        else
            download({path});
    });
    onClick(QStringLiteral("sftpUpload"), [this] {
        const QStringList paths = selectedLocal();
        if (!paths.isEmpty())
            upload(paths);
    });
    onClick(QStringLiteral("sftpDownload"), [this] {
        QStringList paths;
        QList<bool> folders;
        selectedRemote(paths, folders);
        if (!paths.isEmpty())
            download(paths);
    });
    onClick(QStringLiteral("localFilesNewFolder"), [this] { localNewFolder(); });
    onClick(QStringLiteral("localFilesRename"), [this] { localRename(); });
    onClick(QStringLiteral("localFilesDelete"), [this] { localDelete(); });
    onClick(QStringLiteral("localFilesRefresh"), [this] { listLocal(localPath); });
    onClick(QStringLiteral("remoteFilesNewFolder"), [this] { remoteNewFolder(); });
    onClick(QStringLiteral("remoteFilesRename"), [this] { remoteRename(); });
    onClick(QStringLiteral("remoteFilesDelete"), [this] { remoteDelete(); });
    onClick(QStringLiteral("remoteFilesPermissions"), [this] { remotePermissions(); });
    onClick(QStringLiteral("remoteFilesRefresh"), [this] { listRemote(remotePath); });
}

void SftpBrowser::setStatus(const QString &text, bool error)
{
    // The label shows rich text, so a file named "<b>x" would lose part of its name if it were not
    // escaped.
    const QString escaped = text.toHtmlEscaped();
    statusLabel->setText(error ? QStringLiteral("<span style='color:#c0392b'>") + escaped + QStringLiteral("</span>")
                               : escaped);
}

// The closure runs later on the worker thread, so it must hold its values by copy and not touch
// widgets or members of the browser.
void SftpBrowser::command(std::function<void(SftpWorker &)> fn)
{
    if (!connected || lost) {
        // A script that marked the browser busy polls until it is not: nothing will run.
        const QString why = QStringLiteral("Not connected.");
        setStatus(why);
        message = why;
        settleBusy();
        return;
    }
    // Counted before it is queued, so `busy` is already true when the worker can first take the
    // command.
    ++pendingCommands;
    busy = true;
    std::lock_guard lock(shared->mutex);
    shared->queue.push_back(std::move(fn));
    shared->notify();
}

// Pairs paths with the kind shown in the pane. With `linksAsFiles` a link to a folder becomes
// File; without it, Folder.
QList<SftpItem> SftpBrowser::remoteItems(const QStringList &paths, bool linksAsFiles) const
{
    // One pass over the pane, however many rows it has and however many are chosen.
    QHash<QString, SftpItem::Kind> shown;
    // A set drops duplicates. Otherwise the loop's early stop, which compares sizes, would never
    // trigger for a path given twice.
    const QSet<QString> wanted(paths.cbegin(), paths.cend());
    for (int row = 0; row < remoteTree->topLevelItemCount() && shown.size() < wanted.size(); ++row) {
        const QTreeWidgetItem *item = remoteTree->topLevelItem(row);
        const QString path = item->data(0, Qt::UserRole).toString();
        if (!wanted.contains(path))
            continue;
        const bool folder = item->data(1, Qt::UserRole).toBool()
            && !(linksAsFiles && item->data(3, Qt::UserRole).toBool());
        shown.insert(path, folder ? SftpItem::Kind::Folder : SftpItem::Kind::File);
    }
    QList<SftpItem> items;
    // Keeps the caller's order and duplicates. A path that is not in the pane, as a script may
    // pass, becomes File or Unknown depending on `linksAsFiles`.
    for (const QString &path : paths)
        items.append({path, shown.value(path, linksAsFiles ? SftpItem::Kind::File : SftpItem::Kind::Unknown)});
    return items;
}

void SftpBrowser::listRemote(const QString &path)
{
    // `remotePath` is left alone here; `showRemote` sets it when the listing arrives, so a listing
    // that fails does not move the pane.
    command([path](SftpWorker &worker) { worker.list(path); });
}

void SftpBrowser::upload(const QStringList &paths)
{
    // The target folder is fixed now, so opening another folder while the upload waits does not
    // redirect it.
    command([paths, folder = remotePath](SftpWorker &worker) { worker.uploadAll(paths, folder); });
}

void SftpBrowser::download(const QStringList &paths)
{
    // The kinds are read from the pane here, on the GUI thread, because the closure may not touch
    // the tree. A link to a folder goes along as a folder.
    command([items = remoteItems(paths, false), folder = localPath](SftpWorker &worker) {
        worker.downloadAll(items, folder);
    });
}

void SftpBrowser::makeRemoteFolder(const QString &path)
{
    // "/srv/x" is used as it stands, while "x" is placed below the remote folder shown now.
    const QString full = path.startsWith(u'/') ? path : sftpJoin(remotePath, path);
    command([full](SftpWorker &worker) { worker.makeFolder(full); });
}

void SftpBrowser::renameRemote(const QString &from, const QString &to)
{
    command([from, to](SftpWorker &worker) { worker.rename(from, to); });
}

void SftpBrowser::deleteRemote(const QStringList &paths)
{
    // A link to a folder is passed as a file, so that the worker is not told to treat it as a
    // folder with contents.
    command([items = remoteItems(paths, true)](SftpWorker &worker) { worker.removeAll(items); });
}

void SftpBrowser::chmodRemote(const QStringList &paths, int mode)
{
    command([paths, mode](SftpWorker &worker) { worker.changeMode(paths, mode); });
}

void SftpBrowser::loggedIn()
{
    // `command` refuses work until this is set.
    connected = true;
    panel->finished();
    panel->setStep(QStringLiteral("Connected \u2014 SFTP"));
    stack->setCurrentIndex(1);
}

void SftpBrowser::showProgress(const QString &name, qint64 done, qint64 total)
{
    progressBar->show();
    cancelButton->show();
    // A progress bar counts in `int`, which a byte count above 2 GB would overflow, so it shows
    // thousandths: 512 of 2048 bytes gives 250. A total of zero shows 0 and avoids the division.
    progressBar->setRange(0, 1000);
    progressBar->setValue(total > 0 ? int(done * 1000 / total) : 0);
    setStatus(name + QStringLiteral(" \u2014 ") + humanSize(done) + QStringLiteral(" of ") + humanSize(total));
}

void SftpBrowser::commandEnded()
{
    // Stays at zero if an end is reported after `connectionLost` has already reset the count.
    pendingCommands = qMax(0, pendingCommands - 1);
    settleBusy();
}

void SftpBrowser::settleBusy()
{
    // Both parts are needed: a command can end while its listing is still being added to the pane
    // in slices.
    busy = pendingCommands > 0 || !pendingRows.isEmpty();
}

// The worker has ended: the browser is no longer connected, and says so where it
// said it was.
void SftpBrowser::connectionLost()
{
    // From here `command` refuses new work. The count is reset because queued commands will not
    // run and would keep the browser busy forever; a listing still being shown keeps it busy until
    // its last row.
    lost = true;
    connected = false;
    pendingCommands = 0;
    panel->setStep(QStringLiteral("Connection lost"));
    settleBusy();
}

void SftpBrowser::finishOperation(const QString &text, bool error)
{
    // `message` keeps the plain text for callers, while the label gets the escaped form.
    message = text;
    setStatus(text, error);
    progressBar->hide();
    cancelButton->hide();
}

void SftpBrowser::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt sends no drop to a widget that did not accept the drag, so nothing can be dropped before
    // login.
    if (connected && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void SftpBrowser::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        // Web addresses and paths that no longer exist are skipped, and the rest is still
        // uploaded. The target is the remote folder, whichever pane the drop lands on.
        if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile()))
            paths.append(url.toLocalFile());
    }
    if (!paths.isEmpty())
        upload(paths);
}
