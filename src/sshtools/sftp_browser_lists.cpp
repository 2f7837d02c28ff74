#include "sshtools/sftp_browser.h"

#include "sshtools/sftp_paths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace {

// A big folder fills the remote pane in slices of rows, as many per turn of the event
// loop as fit in `SftpLimits::fillMsPerTurn`, so the window keeps answering meanwhile.
constexpr qsizetype rowsPerSlice = 500;

QString shownTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString shownName(const QString &name, bool folder, bool link)
{
    return name + (folder ? QStringLiteral("/") : link ? QStringLiteral(" \u2192") : QString());
}

// A remote pane row that keeps only its entry and works out its cells when the view
// asks: a row with four texts, four data values and an icon of its own costs over
// 1 KB, which a folder of 100,000 entries multiplies.
class RemoteRow : public QTreeWidgetItem {
public:
    RemoteRow(const SftpRowContext &context, const SftpEntry &entry)
        : QTreeWidgetItem(UserType), context(context), entry(entry)
    {
    }

    QVariant data(int column, int role) const override
    {
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            switch (column) {
            case 0: return shownName(entry.name, entry.folder, entry.link);
            case 1: return entry.folder ? QString() : humanSize(entry.size);
            case 2: return shownTime(QDateTime::fromSecsSinceEpoch(entry.mtime));
            case 3: return sftpMode(entry.mode, entry.folder);
            default: return {};
            }
        }
        if (role == Qt::UserRole) {
            switch (column) {
            case 0: return sftpJoin(context.folder, entry.name);
            case 1: return entry.folder;
            case 2: return entry.mode;
            case 3: return entry.link;
            default: return {};
            }
        }
        if (role == Qt::DecorationRole && column == 0)
            return entry.folder ? context.folderIcon : context.fileIcon;
        return QTreeWidgetItem::data(column, role);
    }

private:
    const SftpRowContext &context;
    SftpEntry entry;
};

} // namespace

void SftpBrowser::listLocal(const QString &path)
{
    const QFileInfo folder(path);
    if (!folder.isDir()) {
        setStatus(QStringLiteral("Cannot open ") + path);
        return;
    }
    localPath = folder.absoluteFilePath();
    localPathEdit->setText(QDir::toNativeSeparators(localPath));
    localTree->clear();
    const QFileInfoList entries = QDir(localPath).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    QList<QTreeWidgetItem *> rows;
    rows.reserve(entries.size());
    for (const QFileInfo &entry : entries) {
        const bool isFolder = entry.isDir();
        auto *item = new QTreeWidgetItem(
            {shownName(entry.fileName(), isFolder, entry.isSymLink()),
             isFolder ? QString() : humanSize(entry.size()), shownTime(entry.lastModified()),
             sftpMode(localMode(entry), isFolder)});
        item->setData(0, Qt::UserRole, entry.absoluteFilePath());
        item->setData(1, Qt::UserRole, isFolder);
        item->setIcon(0, isFolder ? rowContext.folderIcon : rowContext.fileIcon);
        rows.append(item);
    }
    localTree->addTopLevelItems(rows);
}

void SftpBrowser::showRemote(const QString &path, SftpListing listing)
{
    remotePath = path;
    remotePathEdit->setText(path);
    // The rows read the folder through the context, so they go before it changes.
    remoteTree->clear();
    rowContext.folder = path;
    pendingRows = std::move(listing);
    nextRow = 0;
    fillRemote();
}

void SftpBrowser::fillRemote()
{
    QElapsedTimer turn;
    turn.start();
    // Read through a const reference: the names stay shared with the listing, never copied.
    const SftpListing &rows = pendingRows;
    do {
        const qsizetype end = std::min(rows.size(), nextRow + rowsPerSlice);
        QList<QTreeWidgetItem *> slice;
        slice.reserve(end - nextRow);
        for (; nextRow < end; ++nextRow)
            slice.append(new RemoteRow(rowContext, rows.at(nextRow)));
        remoteTree->addTopLevelItems(slice);
    } while (nextRow < rows.size() && turn.elapsed() < limits.fillMsPerTurn);
    if (nextRow < rows.size()) {
        fillTimer->start();
        return;
    }
    pendingRows = SftpListing();
    nextRow = 0;
    busy = pendingCommands > 0;
}

QStringList SftpBrowser::remoteNames() const
{
    QStringList names;
    names.reserve(remoteTree->topLevelItemCount());
    for (int index = 0; index < remoteTree->topLevelItemCount(); ++index) {
        const QString path = remoteTree->topLevelItem(index)->data(0, Qt::UserRole).toString();
        names.append(path.mid(path.lastIndexOf(u'/') + 1));
    }
    return names;
}

QStringList SftpBrowser::selectedLocal() const
{
    QStringList paths;
    for (const QTreeWidgetItem *item : localTree->selectedItems())
        paths.append(item->data(0, Qt::UserRole).toString());
    return paths;
}

void SftpBrowser::selectedRemote(QStringList &paths, QList<bool> &folders) const
{
    for (const QTreeWidgetItem *item : remoteTree->selectedItems()) {
        paths.append(item->data(0, Qt::UserRole).toString());
        folders.append(item->data(1, Qt::UserRole).toBool());
    }
}
