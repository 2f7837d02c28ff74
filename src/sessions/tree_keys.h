#pragma once
// Item keys of the Sessions tree and the folder rule every operation on
// selected folders shares.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class QTreeWidgetItem;

inline const QString treeFolderPrefix = QStringLiteral("folder:");

// The item's key: a session id, or "folder:" followed by the folder path.
QString treeItemKey(const QTreeWidgetItem *item);

// A text lies in the folder path when it is that path or begins with it and a
// "/"; both tests are exact and case-sensitive, so "a" holds "a/b" but not "ab".
bool treeInFolder(const QString &text, const QString &path);

// The text moved from the folder oldPath to newPath; the caller checked that
// it lies in oldPath.
QString treeRebased(const QString &text, const QString &oldPath, const QString &newPath);

// A stored value as text; anything that is not a text reads as empty.
QString treeText(const QJsonValue &value);

// A record's name and folder as one hashable text, equal exactly when the
// store's duplicate check would call two records the same; a missing key
// compares like null, as the store does.
QByteArray treeNameSlot(const QJsonObject &record);
