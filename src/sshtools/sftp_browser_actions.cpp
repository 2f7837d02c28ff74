#include "sshtools/sftp_browser.h"

#include "sshtools/sftp_paths.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTreeWidget>

namespace {

bool confirmDelete(QWidget *parent, const QString &question)
{
    return QMessageBox::question(parent, QStringLiteral("Delete"), question, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

} // namespace

QString SftpBrowser::checkedLocalName(const QString &typed)
{
    QString error;
    const QString name = sftpCheckedLocalName(typed, error);
    if (name.isEmpty())
        setStatus(error, true);
    return name;
}

void SftpBrowser::localNewFolder()
{
    bool accepted = false;
    const QString typed = QInputDialog::getText(this, QStringLiteral("New folder"), QStringLiteral("Folder name:"),
                                                QLineEdit::Normal, QString(), &accepted);
    if (!accepted || safeLocalName(typed).isEmpty())
        return;
    const QString name = checkedLocalName(typed);
    if (name.isEmpty())
        return;
    if (!QDir(localPath).mkdir(name)) {
        setStatus(QStringLiteral("Cannot make ") + typed);
        return;
    }
    listLocal(localPath);
}

void SftpBrowser::localRename()
{
    const QStringList selected = selectedLocal();
    if (selected.size() != 1)
        return;
    const QFileInfo entry(selected.first());
    bool accepted = false;
    const QString typed = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("New name:"),
                                                QLineEdit::Normal, entry.fileName(), &accepted);
    if (!accepted || safeLocalName(typed).isEmpty() || typed == entry.fileName())
        return;
    const QString name = checkedLocalName(typed);
    if (name.isEmpty())
        return;
    if (!QDir(entry.absolutePath()).rename(entry.fileName(), name)) {
        setStatus(QStringLiteral("Cannot rename ") + entry.fileName());
        return;
    }
    listLocal(localPath);
}

void SftpBrowser::localDelete()
{
    const QStringList selected = selectedLocal();
    if (selected.isEmpty())
        return;
    if (!confirmDelete(this, QStringLiteral("Delete %1 item(s) on this computer? This is permanent; they do not go "
                                            "to the wastebasket.")
                                 .arg(selected.size())))
        return;
    for (const QString &path : selected) {
        const QFileInfo entry(path);
        bool removed = false;
        if (entry.isSymLink() || !entry.isDir())
            removed = QFile::remove(path) || QDir().rmdir(path);
        else
            removed = QDir(path).removeRecursively();
        if (!removed) {
            setStatus(QStringLiteral("Cannot delete ") + QDir::toNativeSeparators(path));
            return;
        }
    }
    listLocal(localPath);
}

void SftpBrowser::remoteNewFolder()
{
    bool accepted = false;
    const QString typed = QInputDialog::getText(this, QStringLiteral("New folder"),
                                                QStringLiteral("Folder name on the server:"), QLineEdit::Normal,
                                                QString(), &accepted)
                              .trimmed();
    if (accepted && !typed.isEmpty())
        makeRemoteFolder(typed);
}

void SftpBrowser::remoteRename()
{
    QStringList paths;
    QList<bool> folders;
    selectedRemote(paths, folders);
    if (paths.size() != 1)
        return;
    const QString path = paths.first();
    const QString old = path.mid(path.lastIndexOf(u'/') + 1);
    bool accepted = false;
    const QString typed = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("New name:"),
                                                QLineEdit::Normal, old, &accepted)
                              .trimmed();
    if (!accepted || typed.isEmpty() || typed == old || typed.contains(u'/'))
        return;
    renameRemote(path, sftpJoin(sftpParent(path), typed));
}

void SftpBrowser::remoteDelete()
{
    QStringList paths;
    QList<bool> folders;
    selectedRemote(paths, folders);
    if (paths.isEmpty())
        return;
    if (confirmDelete(this, QStringLiteral("Delete %1 item(s) on the server? Folders are deleted with everything in "
                                           "them.")
                                .arg(paths.size())))
        deleteRemote(paths);
}

void SftpBrowser::remotePermissions()
{
    const QList<QTreeWidgetItem *> selected = remoteTree->selectedItems();
    if (selected.isEmpty())
        return;
    const int start = selected.first()->data(2, Qt::UserRole).toInt() & 0777;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Permissions"));
    auto *grid = new QGridLayout(&dialog);
    const QStringList columns{QStringLiteral("Read"), QStringLiteral("Write"), QStringLiteral("Run")};
    const QStringList rows{QStringLiteral("Owner"), QStringLiteral("Group"), QStringLiteral("Others")};
    QList<QPair<QCheckBox *, int>> boxes;
    for (int column = 1; column <= 3; ++column)
        grid->addWidget(new QLabel(columns[column - 1], &dialog), 0, column);
    for (int row = 1; row <= 3; ++row) {
        grid->addWidget(new QLabel(rows[row - 1], &dialog), row, 0);
        for (int column = 1; column <= 3; ++column) {
            const int bit = 0400 >> (3 * (row - 1) + (column - 1));
            auto *box = new QCheckBox(&dialog);
            box->setChecked(start & bit);
            grid->addWidget(box, row, column);
            boxes.append({box, bit});
        }
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    grid->addWidget(buttons, 4, 0, 1, 4);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    int mode = 0;
    for (const auto &[box, bit] : boxes) {
        if (box->isChecked())
            mode |= bit;
    }
    QStringList paths;
    for (const QTreeWidgetItem *item : selected)
        paths.append(item->data(0, Qt::UserRole).toString());
    chmodRemote(paths, mode);
}
