#include "window/window.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Index of the first snapshot named `name`, skipping `except`; -1 when there is none.
qsizetype snapshotNamed(const QJsonArray &snapshots, const QString &name, qsizetype except = -1)
{
    for (qsizetype i = 0; i < snapshots.size(); ++i) {
        if (i != except && snapshots.at(i).toObject().value("name").toString() == name)
            return i;
    }
    return -1;
}

} // namespace

void MainWindow::saveSnapshot()
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Save snapshot"), QStringLiteral("Snapshot name"),
                                               QLineEdit::Normal, QString(), &ok)
                             .trimmed();
    if (!ok || name.isEmpty())
        return;
    QJsonArray snapshots = config.root.value("snapshots").toArray();
    const qsizetype existing = snapshotNamed(snapshots, name);
    if (existing >= 0) {
        if (!confirm(QStringLiteral("Replace snapshot ") + name + QStringLiteral("?")))
            return;
        snapshots.removeAt(existing);
    }
    snapshots.append(QJsonObject{{"name", name}, {"workspace", workspace()}});
    config.setSnapshots(snapshots);
    save(false);
}

void MainWindow::manageSnapshots()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Snapshots"));
    dialog.resize(560, 400);
    auto *layout = new QHBoxLayout(&dialog);
    auto *list = new QListWidget(&dialog);
    layout->addWidget(list, 1);
    auto *buttons = new QVBoxLayout;
    layout->addLayout(buttons);

    auto fill = [this, list] {
        const int row = list->currentRow();
        list->clear();
        for (const QJsonValue &snapshot : config.root.value("snapshots").toArray())
            list->addItem(snapshot.toObject().value("name").toString());
        list->setCurrentRow(qMin(row, list->count() - 1));
    };
    auto store = [this, fill](const QJsonArray &snapshots) {
        config.setSnapshots(snapshots);
        save(false);
        fill();
    };
    // Rename and Duplicate ask for a name that no other snapshot has; empty means cancelled.
    auto askName = [&dialog](const QString &title, const QString &proposed, const QJsonArray &snapshots,
                             qsizetype except) {
        bool ok = false;
        const QString name =
            QInputDialog::getText(&dialog, title, QStringLiteral("Name"), QLineEdit::Normal, proposed, &ok).trimmed();
        if (!ok || name.isEmpty())
            return QString();
        if (snapshotNamed(snapshots, name, except) >= 0) {
            QMessageBox::warning(&dialog, QStringLiteral("Snapshot"), QStringLiteral("This name already exists."));
            return QString();
        }
        return name;
    };
    auto button = [&dialog, buttons, list](const QString &text, std::function<void(int row)> handler) {
        auto *push = new QPushButton(text, &dialog);
        buttons->addWidget(push);
        QObject::connect(push, &QPushButton::clicked, &dialog, [list, handler = std::move(handler)] {
            if (list->currentRow() >= 0)
                handler(list->currentRow());
        });
    };

    QJsonObject chosen;
    button(QStringLiteral("Open"), [this, &dialog, &chosen](int row) {
        chosen = config.root.value("snapshots").toArray().at(row).toObject().value("workspace").toObject();
        dialog.accept();
    });
    button(QStringLiteral("Rename"), [this, askName, store](int row) {
        QJsonArray snapshots = config.root.value("snapshots").toArray();
        QJsonObject snapshot = snapshots.at(row).toObject();
        const QString name = askName(QStringLiteral("Rename snapshot"), snapshot.value("name").toString(), snapshots, row);
        if (name.isEmpty())
            return;
        snapshot.insert("name", name);
        snapshots.replace(row, snapshot);
        store(snapshots);
    });
    button(QStringLiteral("Duplicate"), [this, askName, store](int row) {
        QJsonArray snapshots = config.root.value("snapshots").toArray();
        QJsonObject copy = snapshots.at(row).toObject();
        const QString name = askName(QStringLiteral("Duplicate snapshot"),
                                     copy.value("name").toString() + QStringLiteral(" copy"), snapshots, -1);
        if (name.isEmpty())
            return;
        copy.insert("name", name);
        snapshots.append(copy);
        store(snapshots);
    });
    button(QStringLiteral("Delete"), [this, store](int row) {
        if (!confirm(QStringLiteral("Delete snapshot?")))
            return;
        QJsonArray snapshots = config.root.value("snapshots").toArray();
        snapshots.removeAt(row);
        store(snapshots);
    });
    buttons->addStretch();
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Vertical, &dialog);
    QObject::connect(close, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    buttons->addWidget(close);

    fill();
    if (dialog.exec() == QDialog::Accepted && !chosen.isEmpty())
        restoreWorkspace(chosen);
}
