#pragma once
// Small helpers for tests that drive the main window's settings and Sessions tree.
#include "window/window.h"

#include <QJsonObject>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

inline void setGlobalSetting(MainWindow &window, const QString &key, const QJsonValue &value)
{
    window.config.setGlobal(key, value);
}

inline QTreeWidgetItem *treeItemByKey(QTreeWidget *tree, const QString &key)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == key)
            return *it;
    }
    return nullptr;
}
