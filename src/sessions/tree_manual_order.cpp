#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"
#include "window/window.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

void orderExpandedIn(QTreeWidgetItem *item, QList<QTreeWidgetItem *> &expanded)
{
    if (item->isExpanded())
        expanded << item;
    for (int i = 0; i < item->childCount(); ++i)
        orderExpandedIn(item->child(i), expanded);
}

} // namespace

// The tree as shown becomes the manual order, so the first move under a
// sorted order keeps everything where it was except the item moved.
void SessionManager::moveSessionItem(int delta)
{
    QTreeWidget *sessionTree = window.sessionTree;
    QTreeWidgetItem *item = sessionTree->currentItem();
    if (!item || sessionTree->selectedItems().size() != 1 || !window.sessionFilter->text().isEmpty())
        return;
    QTreeWidgetItem *parent = item->parent() ? item->parent() : sessionTree->invisibleRootItem();
    const int index = parent->indexOfChild(item);
    const int target = index + delta;
    if (target < 0 || target >= parent->childCount())
        return;

    // Taking an item out of the view forgets which of its folders were open;
    // the expansion handler must not store that as the user's choice.
    rebuilding = true;
    QList<QTreeWidgetItem *> expanded;
    orderExpandedIn(item, expanded);
    parent->insertChild(target, parent->takeChild(index));
    for (QTreeWidgetItem *open : std::as_const(expanded))
        open->setExpanded(true);
    sessionTree->setCurrentItem(item);
    rebuilding = false;

    QJsonArray order;
    for (QTreeWidgetItemIterator it(sessionTree); *it; ++it)
        order.append(treeItemKey(*it));
    window.config.setSessionOrder(order);
    window.config.setSessionSort(QStringLiteral("Manual"));
    saveAndRefresh();
}
