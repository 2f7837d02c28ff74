/*
 * Asks for names, confirmations and permission bits, then acts on the answer. Local changes are
 * made directly on the GUI thread and followed by a new listing, while server changes go to
 * methods such as `renameRemote` and `deleteRemote`, which queue them for the worker. Handlers
 * that act on selected rows read the selection before the question opens and capture it by value,
 * so a listing that changes meanwhile does not change what is acted on.
 */
#include "sshtools/sftp_browser.h"

#include "dialogs/owned_dialogs.h"
#include "sshtools/sftp_paths.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QTreeWidget>

namespace {

// Every question here is a child of the browser and answered later: the browser may
// close, or its connection end, while one is up.
void confirmDelete(QWidget *owner, const QString &question, std::function<void()> confirmed)
{
    // The answer comes after this function has returned, so the callback has to own `confirmed`.
    // An answer other than Yes does nothing.
    askQuestion(owner, QStringLiteral("Delete"), question, QMessageBox::Yes | QMessageBox::No,
                [confirmed = std::move(confirmed)](QMessageBox::StandardButton answer) {
                    if (answer == QMessageBox::Yes)
                        confirmed();
                });
}

} // namespace

// An empty result means the name was refused and the reason is already in the status line, so
// callers just return.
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
    askText(this, QStringLiteral("New folder"), QStringLiteral("Folder name:"), QLineEdit::Normal, QString(),
            [this](const QString &typed) {
                // A name that `safeLocalName` reduces to nothing ends here without a message; one
                // refused by the check below shows its reason.
                if (safeLocalName(typed).isEmpty())
                    return;
                const QString name = checkedLocalName(typed);
                if (name.isEmpty())
                    return;
                // Uses `localPath` as it is when the answer arrives, so the folder is made in the
                // one shown then. `mkdir` also fails when the name already exists.
                if (!QDir(localPath).mkdir(name)) {
                    setStatus(QStringLiteral("Cannot make ") + typed);
                    return;
                }
                listLocal(localPath);
            });
}

void SftpBrowser::localRename()
{
    const QStringList selected = selectedLocal();
    // One new name can only serve one entry, so an empty or multiple selection is ignored.
    if (selected.size() != 1)
        return;
    const QFileInfo entry(selected.first());
    askText(this, QStringLiteral("Rename"), QStringLiteral("New name:"), QLineEdit::Normal, entry.fileName(),
            [this, entry](const QString &typed) {
                if (safeLocalName(typed).isEmpty() || typed == entry.fileName())
                    return;
                const QString name = checkedLocalName(typed);
                if (name.isEmpty())
                    return;
                // The folder comes from the captured entry and not from `localPath`, so the right
                // file is renamed even if the pane has moved on. Qt does not overwrite an existing
                // entry here and returns false.
                if (!QDir(entry.absolutePath()).rename(entry.fileName(), name)) {
                    setStatus(QStringLiteral("Cannot rename ") + entry.fileName());
                    return;
                }
                listLocal(localPath);
            });
}

void SftpBrowser::localDelete()
{
    const QStringList selected = selectedLocal();
    if (selected.isEmpty())
        return;
    // The number counts the selected rows, not what lies inside the folders among them.
    confirmDelete(this,
                  QStringLiteral("Delete %1 item(s) on this computer? This is permanent; they do not go "
                                 "to the wastebasket.")
                      .arg(selected.size()),
                  [this, selected] {
                      for (const QString &path : selected) {
                          const QFileInfo entry(path);
                          bool removed = false;
                          // The link test comes first because `isDir` follows links: a link to a
                          // folder would otherwise have its target emptied. `rmdir` is the second
                          // try for a folder link that `remove` will not take, as on Windows.
                          if (entry.isSymLink() || !entry.isDir())
                              removed = QFile::remove(path) || QDir().rmdir(path);
                          else
                              removed = QDir(path).removeRecursively();
                          // The first failure ends the loop. Entries before it are already gone,
                          // and those after it are left alone.
                          if (!removed) {
                              setStatus(QStringLiteral("Cannot delete ") + QDir::toNativeSeparators(path));
                              return;
                          }
                      }
                      listLocal(localPath);
                  });
}

void SftpBrowser::remoteNewFolder()
{
    askText(this, QStringLiteral("New folder"), QStringLiteral("Folder name on the server:"), QLineEdit::Normal,
            QString(), [this](const QString &typed) {
                // Blank input is dropped. A name starting with "/" is used by `makeRemoteFolder`
                // as a full path; another goes below the remote folder shown at that time.
                if (!typed.trimmed().isEmpty())
                    makeRemoteFolder(typed.trimmed());
            });
}

void SftpBrowser::remoteRename()
{
    QStringList paths;
    QList<bool> folders;
    selectedRemote(paths, folders);
    if (paths.size() != 1)
        return;
    const QString path = paths.first();
    // In "/home/a/b.txt" the last slash is at 7, so the name starts at 8: "b.txt". Without a slash
    // the index is -1 and the whole text is kept.
    const QString old = path.mid(path.lastIndexOf(u'/') + 1);
    askText(this, QStringLiteral("Rename"), QStringLiteral("New name:"), QLineEdit::Normal, old,
            [this, path, old](const QString &answer) {
                const QString typed = answer.trimmed();
                // A slash would turn the rename into a move to another folder, so such a name is
                // ignored, as is an empty or unchanged one.
                if (typed.isEmpty() || typed == old || typed.contains(u'/'))
                    return;
                // Built from the old entry's parent, because `remotePath` may have changed while
                // the question was up.
                renameRemote(path, sftpJoin(sftpParent(path), typed));
            });
}

void SftpBrowser::remoteDelete()
{
    QStringList paths;
    QList<bool> folders;
    selectedRemote(paths, folders);
    if (paths.isEmpty())
        return;
    // Only paths are captured; `deleteRemote` looks up in the pane whether they are files or
    // folders once the answer is Yes.
    confirmDelete(this,
                  QStringLiteral("Delete %1 item(s) on the server? Folders are deleted with everything in "
                                 "them.")
                      .arg(paths.size()),
                  [this, paths] { deleteRemote(paths); });
}

void SftpBrowser::remotePermissions()
{
    const QList<QTreeWidgetItem *> selected = remoteTree->selectedItems();
    if (selected.isEmpty())
        return;
    // Taken now: the listing may be read again while the dialog is up.
    const int start = selected.first()->data(2, Qt::UserRole).toInt() & 0777;
    QStringList paths;
    for (const QTreeWidgetItem *item : selected)
        paths.append(item->data(0, Qt::UserRole).toString());
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Permissions"));
    auto *grid = new QGridLayout(dialog);
    const QStringList columns{QStringLiteral("Read"), QStringLiteral("Write"), QStringLiteral("Run")};
    const QStringList rows{QStringLiteral("Owner"), QStringLiteral("Group"), QStringLiteral("Others")};
    QList<QPair<QCheckBox *, int>> boxes;
    for (int column = 1; column <= 3; ++column)
        grid->addWidget(new QLabel(columns[column - 1], dialog), 0, column);
    for (int row = 1; row <= 3; ++row) {
        grid->addWidget(new QLabel(rows[row - 1], dialog), row, 0);
        for (int column = 1; column <= 3; ++column) {
            // Moves the owner's read bit right by three per row and one per column. Row 2, column
            // 3 shifts by 5, and 0400 >> 5 is 0010, the group's run bit.
            const int bit = 0400 >> (3 * (row - 1) + (column - 1));
            auto *box = new QCheckBox(dialog);
            box->setChecked(start & bit);
            grid->addWidget(box, row, column);
            boxes.append({box, bit});
        }
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    grid->addWidget(buttons, 4, 0, 1, 4);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The boxes belong to the dialog, whose deletion on close is deferred to the event loop, so
    // they still exist when this runs.
    connect(dialog, &QDialog::accepted, this, [this, boxes, paths] {
        int mode = 0;
        // Owner read and write with group read gives 0400 | 0200 | 0040 = 0640.
        for (const auto &[box, bit] : boxes) {
            if (box->isChecked())
                mode |= bit;
        }
        chmodRemote(paths, mode);
    });
    // `open` returns at once, so the worker's calls to the GUI thread go on while the dialog is
    // up.
    dialog->open();
}
