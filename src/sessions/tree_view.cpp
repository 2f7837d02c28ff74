#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"
#include "window/window.h"

#include <QApplication>
#include <QCollator>
#include <QHash>
#include <QJsonArray>
#include <QLineEdit>
#include <QLocale>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <climits>

namespace {

QCollator treeCollator(const QString &sort)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(sort == QLatin1String("Natural"));
    return collator;
}

struct TreeFolders {
    QTreeWidget *tree;
    QHash<QString, QTreeWidgetItem *> byPath;

    // The deepest item of the path, made level by level; null for the top level.
    QTreeWidgetItem *make(const QString &path)
    {
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QTreeWidgetItem *parent = nullptr;
        QString prefix;
        for (const QString &segment : segments) {
            prefix = prefix.isEmpty() ? segment : prefix + QLatin1Char('/') + segment;
            QTreeWidgetItem *item = byPath.value(prefix);
            if (!item) {
                item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
                item->setText(0, segment);
                item->setData(0, Qt::UserRole, treeFolderPrefix + prefix);
                item->setIcon(0, tree->style()->standardIcon(QStyle::SP_DirIcon));
                byPath.insert(prefix, item);
            }
            parent = item;
        }
        return parent;
    }
};

template<typename Less>
void treeSortChildren(QTreeWidgetItem *parent, const Less &less)
{
    QList<QTreeWidgetItem *> children = parent->takeChildren();
    std::stable_sort(children.begin(), children.end(), less);
    parent->addChildren(children);
    for (QTreeWidgetItem *child : std::as_const(children))
        treeSortChildren(child, less);
}

} // namespace

void SessionManager::refreshTree()
{
    rebuilding = true;
    const Config &config = window.config;
    QTreeWidget *sessionTree = window.sessionTree;
    QSet<QString> expanded;
    for (const QJsonValue &key : config.root.value("expandedFolders").toArray())
        expanded.insert(treeText(key));
    QSet<QString> selected;
    QString currentKey;
    for (QTreeWidgetItemIterator it(sessionTree); *it; ++it) {
        if ((*it)->isExpanded())
            expanded.insert(treeItemKey(*it));
        if ((*it)->isSelected())
            selected.insert(treeItemKey(*it));
    }
    if (QTreeWidgetItem *item = sessionTree->currentItem())
        currentKey = treeItemKey(item);

    sessionTree->clear();
    TreeFolders folders{sessionTree, {}};

    QString filter = window.sessionFilter->text();
    bool folderMatching = false;
    if (filter.endsWith(QLatin1Char('/'))) {
        filter.chop(1);
        folderMatching = true;
    }
    const bool filtering = !filter.isEmpty();
    auto matches = [&](const QString &text) { return text.contains(filter, Qt::CaseInsensitive); };

    for (const QJsonValue &value : config.root.value("folders").toArray()) {
        const QString path = treeText(value);
        if (!filtering || matches(path))
            folders.make(path);
    }

    const QJsonValue sortValue = config.globals().value("sessionSort");
    const QString sort = sortValue.isString() ? sortValue.toString() : QStringLiteral("Natural");
    const bool manual = sort == QLatin1String("Manual");
    QList<QJsonObject> records;
    for (const QJsonValue &value : config.sessions())
        records << value.toObject();
    if (!manual) {
        const QCollator collator = treeCollator(sort);
        std::stable_sort(records.begin(), records.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            return collator.compare(treeText(a.value("name")), treeText(b.value("name"))) < 0;
        });
    }

    QStyle *style = sessionTree->style();
    for (const QJsonObject &record : std::as_const(records)) {
        const QString name = treeText(record.value("name"));
        const QString folder = treeText(record.value("folder"));
        if (filtering && !matches(name) && !(folderMatching && matches(folder)))
            continue;
        QTreeWidgetItem *parent = folders.make(folder);
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(sessionTree);
        const QString protocol = treeText(record.value("protocol"));
        item->setText(0, name);
        item->setData(0, Qt::UserRole, treeText(record.value("id")));
        item->setIcon(0, style->standardIcon(protocol == QLatin1String("Serial") ? QStyle::SP_DriveHDIcon
                                                                                 : QStyle::SP_ComputerIcon));
        item->setToolTip(0, treeText(record.value("description")) + QLatin1Char('\n') + protocol
                                + QLatin1Char(' ') + treeText(record.value("host")));
    }

    QHash<QString, int> positions;
    const QJsonArray order = config.root.value("sessionOrder").toArray();
    for (qsizetype i = 0; i < order.size(); ++i)
        positions.insert(treeText(order.at(i)), int(i));
    if (manual) {
        treeSortChildren(sessionTree->invisibleRootItem(), [&](QTreeWidgetItem *a, QTreeWidgetItem *b) {
            return positions.value(treeItemKey(a), INT_MAX) < positions.value(treeItemKey(b), INT_MAX);
        });
    } else {
        const QCollator collator = treeCollator(sort);
        treeSortChildren(sessionTree->invisibleRootItem(), [&](QTreeWidgetItem *a, QTreeWidgetItem *b) {
            return collator.compare(a->text(0), b->text(0)) < 0;
        });
    }

    for (QTreeWidgetItemIterator it(sessionTree); *it; ++it) {
        const QString key = treeItemKey(*it);
        (*it)->setExpanded(filtering || expanded.contains(key));
        (*it)->setSelected(selected.contains(key));
        if (!currentKey.isEmpty() && key == currentKey)
            sessionTree->setCurrentItem(*it, 0, QItemSelectionModel::NoUpdate);
    }
    rebuilding = false;
    keymaps.follow(config, window.sessions());
}

void SessionManager::treeExpansionChanged()
{
    if (rebuilding || !window.sessionFilter->text().isEmpty())
        return;
    QJsonArray keys;
    for (QTreeWidgetItemIterator it(window.sessionTree); *it; ++it) {
        const QString key = treeItemKey(*it);
        if ((*it)->isExpanded() && key.startsWith(treeFolderPrefix))
            keys.append(key);
    }
    window.config.setExpandedFolders(keys);
    window.save(false);
}
