#pragma once
// What the BBS directory dialog shows, read as a user sees it: its buttons by
// text, its table as lines, its status line.
#include "bbs/bbsdir_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

inline QPushButton *dialogButton(const QWidget *dialog, const QStringList &texts)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (texts.contains(button->text()))
            return button;
    }
    return nullptr;
}

inline QTableView *directoryTree(const QWidget *dialog)
{
    return dialog->findChild<QTableView *>(QStringLiteral("bbsDirectoryTree"));
}

// Every row of the table: group headings, each followed by its entries.
inline QModelIndexList treeRows(const QWidget *dialog)
{
    const QAbstractItemModel *model = directoryTree(dialog)->model();
    QModelIndexList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0);
    return rows;
}

// A heading cannot be selected; an entry can.
inline bool isHeading(const QModelIndex &row)
{
    return !(row.flags() & Qt::ItemIsSelectable);
}

inline int shownEntries(const QWidget *dialog)
{
    int entries = 0;
    for (const QModelIndex &row : treeRows(dialog))
        entries += isHeading(row) ? 0 : 1;
    return entries;
}

// Group headings as their text, entry rows as "  name|address|port|type".
inline QStringList treeLines(const QWidget *dialog)
{
    QStringList lines;
    for (const QModelIndex &row : treeRows(dialog)) {
        if (isHeading(row)) {
            lines << row.data().toString();
            continue;
        }
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << row.siblingAtColumn(column).data().toString();
        lines << "  " + cells.join('|');
    }
    return lines;
}

inline QModelIndex entryRow(const QWidget *dialog, const QString &id)
{
    for (const QModelIndex &row : treeRows(dialog)) {
        if (row.data(Qt::UserRole).toString() == id)
            return row;
    }
    return QModelIndex();
}

inline bool selectEntry(const QWidget *dialog, const QString &id)
{
    const QModelIndex row = entryRow(dialog, id);
    if (row.isValid())
        directoryTree(dialog)->setCurrentIndex(row);
    return row.isValid();
}

// The status line: the word-wrapped label under the details.
inline QString statusLine(const QWidget *dialog)
{
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    return labels.size() >= 2 ? labels.at(1)->text() : QStringLiteral("(no status line)");
}

// A new dialog reads its directory on the directory's worker: true once it has.
inline bool waitLoaded(const BbsDirectoryDialog *dialog)
{
    return QTest::qWaitFor([dialog] { return !dialog->isLoading(); }, 20000);
}

// The dialog writes the directory on its worker, one job after another: true
// once every save begun so far has reached the file.
inline bool waitSaved(BbsDirectoryDialog *dialog)
{
    const auto done = std::make_shared<bool>(false);
    dialog->inBackground([](const BbsDirectory &) { return QByteArray(); }, [done](const QByteArray &) { *done = true; });
    return QTest::qWaitFor([done] { return *done; }, 20000);
}
