#include "sshtools/sftp_browser.h"

#include "sshtools/sftp_paths.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>

namespace {

QString shownTime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QTreeWidgetItem *row(QTreeWidget *tree, const QString &name, const QString &size, const QString &time,
                     const QString &mode, const QString &path, bool folder)
{
    auto *item = new QTreeWidgetItem(tree, {name, size, time, mode});
    item->setData(0, Qt::UserRole, path);
    item->setData(1, Qt::UserRole, folder);
    item->setIcon(0, tree->style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    return item;
}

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
    for (const QFileInfo &entry : entries) {
        const bool isFolder = entry.isDir();
        QString name = entry.fileName();
        if (isFolder)
            name += u'/';
        else if (entry.isSymLink())
            name += QStringLiteral(" \u2192");
        row(localTree, name, isFolder ? QString() : humanSize(entry.size()), shownTime(entry.lastModified()),
            sftpMode(localMode(entry), isFolder), entry.absoluteFilePath(), isFolder);
    }
}

void SftpBrowser::showRemote(const QString &path, const QJsonArray &listing)
{
    remotePath = path;
    remotePathEdit->setText(path);
    remoteTree->clear();
    for (const QJsonValue &value : listing) {
        const QJsonObject entry = value.toObject();
        const bool folder = entry.value(QStringLiteral("dir")).toBool();
        const bool link = entry.value(QStringLiteral("link")).toBool();
        const QString name = entry.value(QStringLiteral("name")).toString();
        const int mode = entry.value(QStringLiteral("mode")).toInt();
        QTreeWidgetItem *item =
            row(remoteTree, name + (folder ? QStringLiteral("/") : link ? QStringLiteral(" \u2192") : QString()),
                folder ? QString() : humanSize(qint64(entry.value(QStringLiteral("size")).toDouble())),
                shownTime(QDateTime::fromSecsSinceEpoch(qint64(entry.value(QStringLiteral("mtime")).toDouble()))),
                sftpMode(mode, folder), sftpJoin(path, name), folder);
        item->setData(2, Qt::UserRole, mode);
        item->setData(3, Qt::UserRole, link);
    }
}

QStringList SftpBrowser::remoteNames() const
{
    QStringList names;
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
