#pragma once
// What the BBS directory dialog shows, read as a user sees it: its buttons by
// text, its tree as lines, its status line.
#include "bbs/bbsdir_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

inline QPushButton *dialogButton(const QWidget *dialog, const QStringList &texts)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (texts.contains(button->text()))
            return button;
    }
    return nullptr;
}

inline QTreeWidget *directoryTree(const QWidget *dialog)
{
    return dialog->findChild<QTreeWidget *>(QStringLiteral("bbsDirectoryTree"));
}

// Group rows as their text, entry rows as "  name|address|port|type".
inline QStringList treeLines(const QWidget *dialog)
{
    QStringList lines;
    for (QTreeWidgetItemIterator it(directoryTree(dialog)); *it; ++it) {
        const QTreeWidgetItem *row = *it;
        if (!row->parent())
            lines << row->text(0);
        else
            lines << "  " + row->text(0) + '|' + row->text(1) + '|' + row->text(2) + '|' + row->text(3);
    }
    return lines;
}

inline bool selectEntry(const QWidget *dialog, const QString &id)
{
    for (QTreeWidgetItemIterator it(directoryTree(dialog)); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == id) {
            directoryTree(dialog)->setCurrentItem(*it);
            return true;
        }
    }
    return false;
}

// The status line: the word-wrapped label under the details.
inline QString statusLine(const QWidget *dialog)
{
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    return labels.size() >= 2 ? labels.at(1)->text() : QStringLiteral("(no status line)");
}
