/*
 * Lets the user edit which BBS lists the directory downloads, and carries the result back into it.
 * editLists() fills a table from the directory's lists; Ok is accepted only when firstBadRow()
 * finds nothing wrong, and takeLists() then reads the table. Until that point the directory is not
 * touched, so Cancel has nothing to undo. takeLists() rebuilds the lists and the entries together,
 * because an entry names its list in "source" and has to go when that list does, unless the user
 * has used it.
 */
#include "bbs/bbsdir_dialog.h"

#include "dialogs/owned_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A cell without an item reads as empty, so a blank row is reported by firstBadRow() like any
// other incomplete one.
QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

void appendRow(QTableWidget *table, const QString &name, const QString &url)
{
    const int row = table->rowCount();
    // The row has to exist before setItem() can fill it. The table owns the items from then on.
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(name));
    table->setItem(row, 1, new QTableWidgetItem(url));
}

// The first row (counted from 1) that has no name of its own or no web address; 0 when all do.
int firstBadRow(const QTableWidget *table)
{
    QSet<QString> seen;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString name = cellText(table, row, 0);
        const QUrl url(cellText(table, row, 1), QUrl::TolerantMode);
        // An entry's source is either a list's name or one of these two words, so a list called
        // "manual" would have its entries taken for the user's own. Names that differ only in
        // case, such as "Main" and "main", count as the same.
        const bool named = !name.isEmpty() && name != QLatin1String("manual") && name != QLatin1String("builtin")
                           && !seen.contains(name.toLower());
        const bool web = url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                         && !url.host().isEmpty();
        if (!named || !web)
            return row + 1;
        seen.insert(name.toLower());
    }
    return 0;
}

} // namespace

// Answered later, like every question of the directory: it may be closed, or the
// program quit, while the editor is up.
void BbsDirectoryDialog::editLists()
{
    auto *editor = new QDialog(this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowTitle(QStringLiteral("BBS lists"));
    editor->resize(640, 260);
    auto *layout = new QVBoxLayout(editor);
    auto *hint = new QLabel(
        QStringLiteral("Lists in the SyncTERM format (.lst). They are downloaded only when you press Update lists."),
        editor);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *table = new QTableWidget(0, 2, editor);
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address (URL)")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 180);
    for (const QJsonValue &value : std::as_const(directory.lists)) {
        const QJsonObject list = value.toObject();
        appendRow(table, list.value("name").toString(), list.value("url").toString());
    }
    layout->addWidget(table);

    auto *row = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("Add"), editor);
    auto *remove = new QPushButton(QStringLiteral("Remove"), editor);
    auto *restore = new QPushButton(QStringLiteral("Restore the two standard lists"), editor);
    row->addWidget(add);
    row->addWidget(remove);
    row->addWidget(restore);
    row->addStretch();
    layout->addLayout(row);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, editor);
    layout->addWidget(box);

    QObject::connect(add, &QPushButton::clicked, editor, [table] {
        appendRow(table, QStringLiteral("New list"), QStringLiteral("http://"));
        // Puts the cursor into the address, the part that always has to be filled in. The name has
        // to be changed too once a second "New list" is there, as firstBadRow() wants each name
        // once.
        table->setCurrentCell(table->rowCount() - 1, 1);
        table->editItem(table->item(table->rowCount() - 1, 1));
    });
    QObject::connect(remove, &QPushButton::clicked, editor, [table] {
        // currentRow() is -1 when no cell is current, as in an empty table.
        if (table->currentRow() >= 0)
            table->removeRow(table->currentRow());
    });
    QObject::connect(restore, &QPushButton::clicked, editor, [table] {
        for (const QJsonValue &value : BbsDirectory::defaultLists()) {
            const QJsonObject standard = value.toObject();
            bool present = false;
            // Goes by the name alone: a standard list still in the table keeps the address it has
            // there, even an edited one.
            for (int r = 0; r < table->rowCount() && !present; ++r)
                present = table->item(r, 0) && table->item(r, 0)->text() == standard.value("name").toString();
            if (!present)
                appendRow(table, standard.value("name").toString(), standard.value("url").toString());
        }
    });
    QObject::connect(box, &QDialogButtonBox::rejected, editor, &QDialog::reject);
    QObject::connect(box, &QDialogButtonBox::accepted, editor, [editor, table] {
        // Rows are counted from 1, so 0 is free to mean that all are in order, and the number can
        // go into the message as it is.
        if (const int bad = firstBadRow(table)) {
            showNotice(editor, QMessageBox::Warning, QStringLiteral("BBS lists"),
                       QStringLiteral("Row %1: each list needs its own name and an http:// or https:// "
                                      "address.")
                           .arg(bad));
            return;
        }
        editor->accept();
    });
    // The table belongs to the editor, which is still there while accepted() is handled, so its
    // cells can be read then.
    QObject::connect(editor, &QDialog::accepted, this, [this, table] { takeLists(table); });
    editor->open();
}

void BbsDirectoryDialog::takeLists(const QTableWidget *table)
{
    // Downloads may have finished while the editor was open: take the lists as they stand now.
    QJsonArray lists;
    QSet<QString> names;
    for (int r = 0; r < table->rowCount(); ++r) {
        QJsonObject list{{"name", cellText(table, r, 0)}, {"url", cellText(table, r, 1)}};
        for (const QJsonValue &value : std::as_const(directory.lists)) {
            const QJsonObject old = value.toObject();
            // Both must match. With a changed address the list is taken without its old
            // validators, which belong to the file at the former address; the next download then
            // fetches the new one in full.
            if (old.value("name") == list.value("name") && old.value("url") == list.value("url"))
                list = old;  // keeps the validators of its cached copy
        }
        names.insert(list.value("name").toString());
        lists.append(list);
    }
    BbsEntries entries;
    for (const BbsRecord &entry : directory.entries) {
        const QString source = entry.text(BbsField::Source);
        // A renamed list counts as another one: entries under its old name are dropped here unless
        // the user has connected to them, and the next download brings the boards in under the new
        // name.
        if (source == QLatin1String("manual") || source == QLatin1String("builtin") || names.contains(source)
            || connected(entry))
            entries.append(entry);
    }
    directory.lists = lists;
    directory.entries = entries;
    saveLater();
    refresh();
}
