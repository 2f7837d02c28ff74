/*
 * Small helpers that read tree rows and records and compare or rewrite folder paths.
 */
#include "sessions/tree_keys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTreeWidgetItem>

QString treeItemKey(const QTreeWidgetItem *item)
{
    return item->data(0, Qt::UserRole).toString();
}

// The slash check keeps "workshop" out of "work" while "work/lab" is in. A folder counts as inside
// itself.
bool treeInFolder(const QString &text, const QString &path)
{
    return text == path || (text.size() > path.size() && text.startsWith(path) && text.at(path.size()) == u'/');
}

// Expects text to lie in oldPath, as it cuts by length alone.
QString treeRebased(const QString &text, const QString &oldPath, const QString &newPath)
{
    return newPath + text.mid(oldPath.size());
}

QString treeText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// Two records with equal slots share name and folder. A missing key counts as null.
QByteArray treeNameSlot(const QJsonObject &record)
{
    const auto orNull = [](const QJsonValue &value) { return value.isUndefined() ? QJsonValue() : value; };
    return QJsonDocument(QJsonArray{orNull(record.value("name")), orNull(record.value("folder"))})
        .toJson(QJsonDocument::Compact);
}
