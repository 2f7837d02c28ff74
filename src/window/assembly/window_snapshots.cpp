/*
 * Stores the current workspace under a name and shows a dialog to open, rename, duplicate or
 * delete such snapshots. They form a JSON array in config.root, each an object with "name" and
 * "workspace". A change reads that array, edits the copy, hands it back through setSnapshots() and
 * then calls save(false). Questions are answered through callbacks, so each callback reads the
 * array again before it acts.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// Snapshots are found by name whenever a question or a name entered is answered: a
// script may save, rename or remove one while the user answers, and a row or a copy of
// the list taken before would act on another snapshot or drop the one saved meanwhile.
namespace {

// Index of the snapshot named `name`; -1 when there is none.
qsizetype snapshotNamed(const QJsonArray &snapshots, const QString &name)
{
    for (qsizetype i = 0; i < snapshots.size(); ++i) {
        // The comparison is exact and case-sensitive, and the first match wins, so "Work" and
        // "work" are two snapshots.
        if (snapshots.at(i).toObject().value("name").toString() == name)
            return i;
    }
    return -1;
}

} // namespace

void MainWindow::saveSnapshot()
{
    askText(this, QStringLiteral("Save snapshot"), QStringLiteral("Snapshot name"), QLineEdit::Normal, QString(),
            [this](const QString &typed) {
                // Outer spaces are dropped, so " lab " is stored as "lab", and a name of spaces
                // alone saves nothing.
                const QString name = typed.trimmed();
                if (name.isEmpty())
                    return;
                // Runs at once for a new name or after the confirmation for a known one, so the
                // array and the workspace are both taken at that moment.
                const auto store = [this, name] {
                    QJsonArray snapshots = config.root.value("snapshots").toArray();
                    // Replacing removes the old entry and appends the new one, so the snapshot
                    // moves to the end: saving A again over A, B, C gives B, C, A.
                    if (const qsizetype existing = snapshotNamed(snapshots, name); existing >= 0)
                        snapshots.removeAt(existing);
                    snapshots.append(QJsonObject{{"name", name}, {"workspace", workspace()}});
                    config.setSnapshots(snapshots);
                    save(false);
                };
                if (snapshotNamed(config.root.value("snapshots").toArray(), name) < 0)
                    return store();
                confirm(this, QStringLiteral("Replace snapshot ") + name + QStringLiteral("?"), store);
            });
}

void MainWindow::manageSnapshots()
{
    auto *dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("Snapshots"));
    dialog->resize(560, 400);
    auto *layout = new QHBoxLayout(dialog);
    auto *list = new QListWidget(dialog);
    layout->addWidget(list, 1);
    auto *buttons = new QVBoxLayout;
    layout->addLayout(buttons);

    auto fill = [this, list] {
        // The name and row must be read before clear(), which deletes the items.
        const QString selected = list->currentItem() ? list->currentItem()->text() : QString();
        const int row = list->currentRow();
        list->clear();
        for (const QJsonValue &snapshot : config.root.value("snapshots").toArray())
            list->addItem(snapshot.toObject().value("name").toString());
        const QList<QListWidgetItem *> same = list->findItems(selected, Qt::MatchExactly);
        // Selects the same name again, or else the same row, limited to the last one. After
        // deleting the last of three rows, row is 2 and two remain, so row 1 is selected. After a
        // rename the old name is gone, but the row still points at the renamed entry. An empty
        // list gives -1, no row.
        list->setCurrentRow(!selected.isEmpty() && !same.isEmpty() ? list->row(same.first())
                                                                   : qMin(row, list->count() - 1));
    };
    // The snapshots as they are now; false, told over the dialog, when `name` is gone.
    auto find = [this, dialog](const QString &name, QJsonArray &snapshots, qsizetype &index) {
        snapshots = config.root.value("snapshots").toArray();
        index = snapshotNamed(snapshots, name);
        if (index < 0)
            showNotice(dialog, QMessageBox::Information, QStringLiteral("Snapshot"),
                       QStringLiteral("The snapshot \"%1\" no longer exists.").arg(name));
        return index >= 0;
    };
    auto store = [this, fill](const QJsonArray &snapshots) {
        config.setSnapshots(snapshots);
        save(false);
        // fill() reads config.root, so it has to run after setSnapshots().
        fill();
    };
    // Rename and Duplicate ask for a name that no other snapshot has when it is answered.
    auto askName = [this, dialog](const QString &title, const QString &proposed, const QString &self,
                                  std::function<void(const QString &)> named) {
        askText(dialog, title, QStringLiteral("Name"), QLineEdit::Normal, proposed,
                [this, dialog, self, named](const QString &typed) {
                    const QString name = typed.trimmed();
                    if (name.isEmpty())
                        return;
                    // self is the name the snapshot already has, so a rename to the same name
                    // passes. Duplicate gives an empty self, which no accepted name equals, so
                    // every name in use is refused, the original's too.
                    if (name != self && snapshotNamed(config.root.value("snapshots").toArray(), name) >= 0) {
                        showNotice(dialog, QMessageBox::Warning, QStringLiteral("Snapshot"),
                                   QStringLiteral("This name already exists."));
                        return;
                    }
                    named(name);
                });
    };
    auto button = [dialog, buttons, list](const QString &text, std::function<void(const QString &name)> handler) {
        auto *push = new QPushButton(text, dialog);
        buttons->addWidget(push);
        QObject::connect(push, &QPushButton::clicked, dialog, [list, handler = std::move(handler)] {
            // The name is read on the click; without a current row the button does nothing.
            if (const QListWidgetItem *item = list->currentItem())
                handler(item->text());
        });
    };

    button(QStringLiteral("Open"), [this, dialog, find](const QString &name) {
        QJsonArray snapshots;
        qsizetype index = -1;
        if (!find(name, snapshots, index))
            return;
        const QJsonObject chosen = snapshots.at(index).toObject().value("workspace").toObject();
        // The dialog closes before the restore begins, so later notices are shown over the main
        // window.
        dialog->accept();
        // What is restored is the snapshot of that name as it is when the user answers.
        restoreWorkspace(chosen, [this, name](QJsonObject &workspace) {
            const QJsonArray now = config.root.value("snapshots").toArray();
            const qsizetype at = snapshotNamed(now, name);
            if (at < 0) {
                showNotice(this, QMessageBox::Information, QStringLiteral("Snapshot"),
                           QStringLiteral("The snapshot \"%1\" was removed meanwhile; nothing was restored.")
                               .arg(name));
                return false;
            }
            // Overwrites the workspace passed in at the start, so a snapshot saved again while the
            // user was deciding is restored in its newer form.
            workspace = now.at(at).toObject().value("workspace").toObject();
            return true;
        });
    });
    // A rename puts the new name on the snapshot in its place; a duplicate adds a copy under it.
    const auto storeUnder = [find, store](const QString &from, const QString &name, bool copy) {
        QJsonArray snapshots;
        qsizetype index = -1;
        if (!find(from, snapshots, index))
            return;
        // toObject() returns a copy, so the changed object must be put back into the array by
        // append() or replace().
        QJsonObject snapshot = snapshots.at(index).toObject();
        snapshot.insert("name", name);
        if (copy)
            snapshots.append(snapshot);
        else
            snapshots.replace(index, snapshot);
        store(snapshots);
    };
    button(QStringLiteral("Rename"), [askName, storeUnder](const QString &old) {
        askName(QStringLiteral("Rename snapshot"), old, old,
                [old, storeUnder](const QString &name) { storeUnder(old, name, false); });
    });
    button(QStringLiteral("Duplicate"), [askName, storeUnder](const QString &original) {
        askName(QStringLiteral("Duplicate snapshot"), original + QStringLiteral(" copy"), QString(),
                [original, storeUnder](const QString &name) { storeUnder(original, name, true); });
    });
    button(QStringLiteral("Delete"), [this, dialog, find, store](const QString &name) {
        // The lookup happens after the confirmation, because the index may have shifted while the
        // question was open.
        confirm(dialog, QStringLiteral("Delete snapshot?"), [name, find, store] {
            QJsonArray snapshots;
            qsizetype index = -1;
            if (!find(name, snapshots, index))
                return;
            snapshots.removeAt(index);
            store(snapshots);
        });
    });
    buttons->addStretch();
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Vertical, dialog);
    // The Close button has the reject role, so the box emits rejected and never accepted for it.
    QObject::connect(close, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    buttons->addWidget(close);

    fill();
    // The handler is empty because each button stores its own change at once; nothing is left to
    // apply when the dialog closes.
    openForm<QDialog>(this, dialog, [](QDialog &) {});
}
