/*
 * Builds the two-pane window and ties its life to a worker thread. The constructor makes the
 * widgets, lists a local folder and then starts the thread, which runs an SftpWorker on the state
 * held in `shared`. The stack starts on the login panel, with the panes already built behind it.
 * The destructor takes this apart in a fixed order: it detaches the worker under the mutex,
 * deletes the panel, stops the thread and last clears the remote rows.
 */
#include "sshtools/sftp_browser.h"

#include "sshtools/login_panel.h"
#include "sshtools/sftp_paths.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

SftpBrowser::SftpBrowser(const QJsonObject &session, const QString &profileDirectory, QWidget *parent,
                         const SftpLimits &limits)
    : QWidget(parent, Qt::Window), session(session), limits(limits), shared(std::make_shared<SftpShared>())
{
    // Closing the window deletes it and so runs the destructor, which means a browser has to be
    // created with `new`.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("sftpBrowser"));
    const QString user = session.value(QStringLiteral("username")).toString();
    // User "ann" on host "box" gives "ann@box" after the dash; with no user name only "box" is
    // left, without the "@".
    setWindowTitle(QStringLiteral("SFTP Browser \u2014 ") + (user.isEmpty() ? QString() : user + u'@')
                   + session.value(QStringLiteral("host")).toString());
    resize(1100, 640);
    setAcceptDrops(true);
    // No lock is needed yet, because the worker thread that shares this state starts further down.
    shared->browser = this;
    rowContext.folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    rowContext.fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    // Has to come before `listLocal`, which fills the local tree and path field, and before the
    // worker starts, which takes `panel->io`.
    build();

    const QString downloads = session.value(QStringLiteral("downloadDirectory")).toString();
    // An empty setting, or one that no longer names a folder, falls back to the home folder.
    // Downloads go to the folder shown here, since `download` uses `localPath`.
    listLocal(!downloads.isEmpty() && QFileInfo(downloads).isDir() ? downloads : QDir::homePath());
    // The thread gets its own copies of the session, directory and limits, and a share in
    // `shared`, so it need not read the browser's members. `mutable` lets the body move `shared`
    // and `io` on, so the closure is good for one run.
    worker.start("sftp worker", [shared = shared, session, profileDirectory, io = panel->io,
                                 limits](ToolStop &stop) mutable {
        SftpWorker(std::move(shared), stop, limits).run(session, profileDirectory, std::move(io));
    });
}

SftpBrowser::~SftpBrowser()
{
    {
        // The pointer and the flags change under one lock, and the notify wakes a worker waiting
        // for commands. The inner scope frees the mutex before the thread is stopped, as the
        // worker may need it to reach its end.
        std::lock_guard lock(shared->mutex);
        shared->browser = nullptr;
        shared->stop = true;
        shared->cancel = true;
        shared->notify();
    }
    // A login question ends with its panel; a blocking call ends with the socket.
    delete panel;
    panel = nullptr;
    worker.stop();
    // The remote rows read `rowContext`, which goes before the base class hides the list.
    remoteTree->clear();
}

void SftpBrowser::build()
{
    auto *layout = new QVBoxLayout(this);
    stack = new QStackedWidget(this);
    panel = new LoginPanel(stack);
    // The panel takes index 0 and the panes index 1. `loggedIn` switches to the panes by that
    // number, so the order matters.
    stack->addWidget(panel);
    stack->addWidget(buildPanes());
    layout->addWidget(stack, 1);

    auto *bottom = new QHBoxLayout;
    statusLabel = new QLabel(QStringLiteral("Connecting\u2026"), this);
    statusLabel->setObjectName(QStringLiteral("sftpStatus"));
    statusLabel->setWordWrap(true);
    // `setStatus` colours errors with a span and escapes the text itself; other code that sets
    // this label must escape too.
    statusLabel->setTextFormat(Qt::RichText);
    progressBar = new QProgressBar(this);
    progressBar->hide();
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->hide();
    bottom->addWidget(statusLabel, 1);
    bottom->addWidget(progressBar);
    bottom->addWidget(cancelButton);
    layout->addLayout(bottom);
    fillTimer = new QTimer(this);
    // A single shot with no delay runs after the events already waiting. `fillRemote` starts it
    // again for as long as rows remain, so input is handled between slices.
    fillTimer->setSingleShot(true);
    fillTimer->setInterval(0);
    connect(fillTimer, &QTimer::timeout, this, [this] { fillRemote(); });
    // Comes last because it looks up buttons by name and connects to the members created above.
    wire();
}

// `tree` and `pathEdit` are references to the caller's members, which are set here. `listName` is
// also the prefix of the button names.
QWidget *SftpBrowser::buildPane(const QString &title, const QString &listName, QTreeWidget *&tree,
                                QLineEdit *&pathEdit, const QStringList &buttons)
{
    auto *box = new QGroupBox(title);
    auto *layout = new QVBoxLayout(box);
    auto *top = new QHBoxLayout;
    tree = new QTreeWidget(box);
    tree->setObjectName(listName);
    auto *up = new QToolButton(box);
    up->setText(QStringLiteral("Up"));
    up->setObjectName(tree->objectName() + QStringLiteral("Up"));
    pathEdit = new QLineEdit(box);
    top->addWidget(up);
    top->addWidget(pathEdit, 1);
    layout->addLayout(top);
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified"),
                           QStringLiteral("Permissions")});
    tree->setRootIsDecorated(false);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows stay in the order they are added, so a listing filled in slices is not sorted again for
    // each slice.
    tree->setSortingEnabled(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    // With equal heights the view need not measure each row, which counts in a folder with very
    // many entries.
    tree->setUniformRowHeights(true);
    layout->addWidget(tree, 1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    for (const QString &text : buttons) {
        auto *button = new QPushButton(text, box);
        // Makes the name that `wire` searches for: "Permissions…" under "remoteFiles" becomes
        // "remoteFilesPermissions". A new caption therefore also changes the name to look up. The
        // copy is there because `remove` edits the string in place.
        button->setObjectName(tree->objectName() + QString(text).remove(u' ').remove(u'\u2026'));
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
    return box;
}

QWidget *SftpBrowser::buildPanes()
{
    auto *page = new QWidget(stack);
    auto *layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *local = buildPane(QStringLiteral("This computer"), QStringLiteral("localFiles"), localTree, localPathEdit,
                               {QStringLiteral("New Folder"), QStringLiteral("Rename"), QStringLiteral("Delete"),
                                QStringLiteral("Refresh")});
    QWidget *remote = buildPane(QStringLiteral("Server: ") + session.value(QStringLiteral("host")).toString(),
                                QStringLiteral("remoteFiles"), remoteTree, remotePathEdit,
                                {QStringLiteral("New Folder"), QStringLiteral("Rename"), QStringLiteral("Delete"),
                                 QStringLiteral("Permissions\u2026"), QStringLiteral("Refresh")});
    auto *middle = new QVBoxLayout;
    middle->addStretch();
    auto *uploadButton = new QPushButton(QStringLiteral("Upload >>"), page);
    uploadButton->setObjectName(QStringLiteral("sftpUpload"));
    auto *downloadButton = new QPushButton(QStringLiteral("<< Download"), page);
    downloadButton->setObjectName(QStringLiteral("sftpDownload"));
    middle->addWidget(uploadButton);
    middle->addWidget(downloadButton);
    middle->addStretch();
    layout->addWidget(local, 1);
    layout->addLayout(middle);
    layout->addWidget(remote, 1);
    return page;
}
