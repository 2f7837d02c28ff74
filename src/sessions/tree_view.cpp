/*
 * Turns the stored sessions, folders and settings into the rows of the Sessions tree and brings
 * the widget to match them with few changes. treePlan builds a list of rows without touching the
 * widget, TreeApply matches those rows to tree items by key, and showTree carries expansion,
 * selection and the current item across the change. refreshTree plans and draws at once;
 * refreshTreeInTurns plans now and draws from a timer, planning again if the sources changed in
 * between. The rebuilding flag is set while showTree works, so treeExpansionChanged does not store
 * its expansions as the user's choice.
 */
#include "sessions/session_manager.h"
#include "sessions/tree_keys.h"
#include "window/window.h"

#include <QApplication>
#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QLineEdit>
#include <QLocale>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// Only "Natural" compares digit runs as numbers: it puts "host2" before "host10", while another
// collated sort puts "host10" first.
QCollator treeCollator(const QString &sort)
{
    QLocale locale;
    // Collation in the C locale is a plain comparison of codes without case folding or numeric
    // mode, so English stands in for it.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(sort == QLatin1String("Natural"));
    return collator;
}

} // namespace

// One row of the tree as the settings draw it.
struct TreeRow {
    // A session id or "folder:" and the path; TreeApply finds the item that already draws this row
    // by it.
    QString key;
    QString text;
    QString toolTip;
    bool folder = false;
    bool serial = false;
    std::optional<QCollatorSortKey> order;  // with a collated sort
    qsizetype parent = -1;  // index of the folder row, -1 at the top level
    QList<qsizetype> children;
};

// The rows the settings draw, each parent's children in the order shown.
struct TreePlan {
    // Borrowed from a local of treePlan, so it is set only while planning; null there means manual
    // order.
    const QCollator *collator = nullptr;
    QList<TreeRow> rows;
    // Full folder path without the "folder:" prefix, to its index in rows; this keeps each folder
    // to one row.
    QHash<QString, qsizetype> folderRows;
    QList<qsizetype> top;

    // The parent must already be in rows, so a parent's index is always lower than its child's.
    // TreeApply::run relies on that when it walks the rows backwards.
    qsizetype add(TreeRow row)
    {
        rows.append(std::move(row));
        const qsizetype index = rows.size() - 1;
        (rows.at(index).parent < 0 ? top : rows[rows.at(index).parent].children).append(index);
        return index;
    }

    // The deepest folder row of the path, made level by level; -1 for the top level.
    qsizetype folder(const QString &path)
    {
        // A path with extra slashes, such as "a//b", misses here; the loop below then resolves it
        // to the row of "a/b".
        if (const auto known = folderRows.constFind(path); known != folderRows.constEnd())
            return *known;
        // An empty path has no segments, so the loop is skipped and the result is the top level.
        const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        qsizetype parent = -1;
        QString prefix;
        for (const QString &segment : segments) {
            // For "a/b/c" the prefix is "a", then "a/b", then "a/b/c"; a level that exists only
            // moves parent down to it.
            prefix = prefix.isEmpty() ? segment : prefix + QLatin1Char('/') + segment;
            const auto found = folderRows.constFind(prefix);
            if (found != folderRows.constEnd()) {
                parent = *found;
                continue;
            }
            TreeRow row;
            row.key = treeFolderPrefix + prefix;
            row.text = segment;
            row.folder = true;
            if (collator)
                row.order = collator->sortKey(segment);
            row.parent = parent;
            parent = add(std::move(row));
            folderRows.insert(prefix, parent);
        }
        return parent;
    }
};

namespace {

// Stored folders come first, then the records, each adding the folder rows its path still lacks;
// the children are sorted last. Under a filter a folder is therefore shown when its path matches
// or when a shown session lies in it.
TreePlan treePlan(const Config &config, QString filter)
{
    TreePlan plan;
    const QJsonValue sortValue = config.globals().value("sessionSort");
    const QString sort = sortValue.isString() ? sortValue.toString() : QStringLiteral("Natural");
    const QCollator collator = treeCollator(sort);
    // Manual order has no collator; the others compare each row by a key made once.
    if (sort != QLatin1String("Manual"))
        plan.collator = &collator;
    bool folderMatching = false;
    // "web" looks for sessions by name only, "web/" by name or folder. A lone "/" leaves an empty
    // filter, which hides nothing; showTree follows the same rule.
    if (filter.endsWith(QLatin1Char('/'))) {
        filter.chop(1);
        folderMatching = true;
    }
    const bool filtering = !filter.isEmpty();
    auto matches = [&](const QString &text) { return text.contains(filter, Qt::CaseInsensitive); };

    for (const QJsonValue &value : config.root.value("folders").toArray()) {
        const QString path = treeText(value);
        if (!filtering || matches(path))
            plan.folder(path);
    }

    QList<QJsonObject> records;
    for (const QJsonValue &value : config.sessions())
        records << value.toObject();
    plan.rows.reserve(plan.rows.size() + records.size() * 2);
    QList<qsizetype> recordOrder(records.size());
    std::iota(recordOrder.begin(), recordOrder.end(), 0);
    // The keys stay empty under manual order; the optional is there because a QCollatorSortKey has
    // no empty state.
    std::vector<std::optional<QCollatorSortKey>> recordKeys(records.size());
    if (plan.collator) {
        for (qsizetype i = 0; i < records.size(); ++i)
            recordKeys[i] = plan.collator->sortKey(treeText(records.at(i).value("name")));
        // Indices are sorted instead of records, so recordKeys still fits by index. The sort is
        // stable: names that differ only in case keep their stored order.
        std::stable_sort(recordOrder.begin(), recordOrder.end(),
                         [&](qsizetype a, qsizetype b) { return recordKeys[a]->compare(*recordKeys[b]) < 0; });
    }
    for (const qsizetype index : std::as_const(recordOrder)) {
        const QJsonObject &record = records.at(index);
        const QString name = treeText(record.value("name"));
        const QString folder = treeText(record.value("folder"));
        if (filtering && !matches(name) && !(folderMatching && matches(folder)))
            continue;
        const QString protocol = treeText(record.value("protocol"));
        TreeRow row;
        row.key = treeText(record.value("id"));
        row.text = name;
        row.order = recordKeys[index];
        row.serial = protocol == QLatin1String("Serial");
        row.toolTip = treeText(record.value("description")) + QLatin1Char('\n') + protocol + QLatin1Char(' ')
            + treeText(record.value("host"));
        // The folder rows must exist before the session row is added, because add looks up the
        // parent by index.
        row.parent = plan.folder(folder);
        plan.add(std::move(row));
    }

    // Rank of each key in the manual order; for a key listed twice the later position wins.
    QHash<QString, int> positions;
    const QJsonArray order = config.root.value("sessionOrder").toArray();
    for (qsizetype i = 0; i < order.size(); ++i)
        positions.insert(treeText(order.at(i)), int(i));
    const auto sortChildren = [&](QList<qsizetype> &children) {
        std::stable_sort(children.begin(), children.end(), [&](qsizetype a, qsizetype b) {
            const TreeRow &left = plan.rows.at(a);
            const TreeRow &right = plan.rows.at(b);
            // Keys the stored order does not know rank last and, the sort being stable, keep the
            // order in which they were planned.
            if (!plan.collator)
                return positions.value(left.key, INT_MAX) < positions.value(right.key, INT_MAX);
            // Folders and sessions are sorted together by name. Both kinds of row got their key
            // while the collator was set, so neither optional is empty here.
            return left.order->compare(*right.order) < 0;
        });
    };
    sortChildren(plan.top);
    for (TreeRow &row : plan.rows)
        sortChildren(row.children);
    plan.collator = nullptr;  // it ends here
    return plan;
}

// What the tree's rows are made from: while none of it changes, a plan made from it holds.
QJsonArray treeSources(const Config &config, const QString &filter)
{
    // Another setting read by treePlan must be added here too, or refreshTreeInTurns would draw an
    // outdated plan.
    return {config.root.value("sessions"), config.root.value("folders"), config.root.value("sessionOrder"),
            config.globals().value("sessionSort"), filter};
}

// Makes the tree draw `plan` by changing only what differs: rows keep their items,
// and with them what the user expanded, selected and scrolled to.
class TreeApply {
public:
    // Keeps a reference, so the plan must outlive this object.
    TreeApply(QTreeWidget *tree, const TreePlan &plan) : tree(tree), plan(plan) {}

    void run()
    {
        // A list for each key, since two items may carry the same one; run hands them out in tree
        // order.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            existing[treeItemKey(*it)].append(*it);
        items.resize(plan.rows.size());
        for (qsizetype i = 0; i < plan.rows.size(); ++i) {
            const auto same = existing.find(plan.rows.at(i).key);
            items[i] = same == existing.end() || same->isEmpty() ? new QTreeWidgetItem : same->takeFirst();
            // The set must be complete before the first placeChildren, which deletes the items it
            // takes out and does not find here.
            wanted.insert(items[i]);
            drawRow(items[i], plan.rows.at(i));
        }
        // Deepest first: a new folder is filled before it goes into the tree, in one insert.
        for (qsizetype i = plan.rows.size() - 1; i >= 0; --i) {
            if (plan.rows.at(i).folder)
                placeChildren(items.at(i), plan.rows.at(i).children);
        }
        placeChildren(tree->invisibleRootItem(), plan.top);
        // What is left was matched to no row. Some of these may already have been deleted with an
        // old parent, and discard skips them by address.
        for (const QList<QTreeWidgetItem *> &left : std::as_const(existing)) {
            for (QTreeWidgetItem *item : left)
                discard(item);
        }
    }

    // Parallel to plan.rows, and filled only once run has been called.
    const QList<QTreeWidgetItem *> &rowItems() const { return items; }

private:
    void drawRow(QTreeWidgetItem *item, const TreeRow &row)
    {
        if (item->text(0) != row.text)
            item->setText(0, row.text);
        if (item->data(0, Qt::UserRole).toString() != row.key)
            item->setData(0, Qt::UserRole, row.key);
        if (item->toolTip(0) != row.toolTip)
            item->setToolTip(0, row.toolTip);
        const int icon = row.folder ? QStyle::SP_DirIcon : row.serial ? QStyle::SP_DriveHDIcon : QStyle::SP_ComputerIcon;
        // QIcon has no equality test, so the icon's number is kept beside it. A new item has no
        // such number and toInt would read 0, hence the separate test for validity.
        if (item->data(0, iconRole).toInt() != icon || !item->data(0, iconRole).isValid()) {
            item->setData(0, iconRole, icon);
            auto found = icons.find(icon);
            if (found == icons.end())
                found = icons.insert(icon, tree->style()->standardIcon(QStyle::StandardPixmap(icon)));
            item->setIcon(0, *found);
        }
    }

    // `parent`'s children become `children` in that order; one already so is left alone.
    void placeChildren(QTreeWidgetItem *parent, const QList<qsizetype> &children)
    {
        QList<QTreeWidgetItem *> want;
        want.reserve(children.size());
        for (const qsizetype index : children)
            want.append(items.at(index));
        // Leaving an unchanged parent alone spares its items the loss of expansion and selection
        // that taking them out brings.
        if (parent->childCount() == want.size()) {
            bool same = true;
            for (int i = 0; same && i < want.size(); ++i)
                same = parent->child(i) == want.at(i);
            if (same)
                return;
        }
        const QList<QTreeWidgetItem *> taken = parent->takeChildren();
        for (QTreeWidgetItem *item : want) {
            // An item that moves between folders may still sit under its old parent, and Qt does
            // not adopt an item that has one. Top-level items report no parent, so they are looked
            // up in the tree.
            if (QTreeWidgetItem *from = item->parent())
                from->removeChild(item);
            else if (const int top = tree->indexOfTopLevelItem(item); top >= 0)
                tree->takeTopLevelItem(top);
        }
        parent->addChildren(want);
        // A taken item that another parent wants stays detached until that parent is placed; had
        // it been placed earlier, the item would no longer have been here.
        for (QTreeWidgetItem *item : taken) {
            if (!wanted.contains(item))
                discard(item);
        }
    }

    // Deletes an item no row wants, keeping the wanted ones it holds for their rows.
    void discard(QTreeWidgetItem *item)
    {
        if (wanted.contains(item) || gone.contains(item))
            return;
        // The addresses in gone stay unambiguous because run creates its new items before it
        // deletes the first old one.
        gone.insert(item);
        // Deleting an item deletes its children too, so they are detached first: unwanted ones go
        // the same way, wanted ones survive.
        for (QTreeWidgetItem *child : item->takeChildren())
            discard(child);
        if (QTreeWidgetItem *from = item->parent())
            from->removeChild(item);
        else if (const int top = tree->indexOfTopLevelItem(item); top >= 0)
            tree->takeTopLevelItem(top);
        delete item;
    }

    // Qt::UserRole itself holds the row's key.
    static constexpr int iconRole = Qt::UserRole + 1;
    QTreeWidget *tree;
    const TreePlan &plan;
    QHash<QString, QList<QTreeWidgetItem *>> existing;
    QList<QTreeWidgetItem *> items;
    QSet<QTreeWidgetItem *> wanted;
    QSet<QTreeWidgetItem *> gone;
    QHash<int, QIcon> icons;  // the style makes each anew, which costs more than the row
};

} // namespace

void SessionManager::refreshTree()
{
    showTree(treePlan(window.config, window.sessionFilter->text()));
}

// The timer lets waiting events run between planning and drawing. done is called after either way
// of drawing, but not when the window is destroyed first, as the window is the timer's context.
void SessionManager::refreshTreeInTurns(std::function<void()> done)
{
    const QString filter = window.sessionFilter->text();
    // Shared, so the callback holds the plan without copying its rows.
    auto plan = std::make_shared<const TreePlan>(treePlan(window.config, filter));
    QTimer::singleShot(1, &window, [this, plan, sources = treeSources(window.config, filter), done = std::move(done)] {
        const QString now = window.sessionFilter->text();
        if (treeSources(window.config, now) == sources)
            showTree(*plan);
        else
            refreshTree();
        done();
    });
}

void SessionManager::showTree(const TreePlan &plan)
{
    // Must stay set until the last setExpanded below; a return in between would stop the user's
    // later expansions from being stored.
    rebuilding = true;
    const Config &config = window.config;
    QTreeWidget *sessionTree = window.sessionTree;
    QSet<QString> expanded;
    for (const QJsonValue &key : config.root.value("expandedFolders").toArray())
        expanded.insert(treeText(key));
    QSet<QString> selected;
    QString currentKey;
    // Read before TreeApply runs, because an item taken out of the view loses its expansion and
    // selection.
    for (QTreeWidgetItemIterator it(sessionTree); *it; ++it) {
        if ((*it)->isExpanded())
            expanded.insert(treeItemKey(*it));
        if ((*it)->isSelected())
            selected.insert(treeItemKey(*it));
    }
    if (QTreeWidgetItem *item = sessionTree->currentItem())
        currentKey = treeItemKey(item);

    TreeApply apply(sessionTree, plan);
    apply.run();

    // While a filter hides rows, each folder is opened so that matches deep in the tree can be
    // seen.
    const QString filter = window.sessionFilter->text();
    const bool filtering = !filter.isEmpty() && filter != QLatin1String("/");
    bool currentKept = false;
    for (qsizetype i = 0; i < plan.rows.size(); ++i) {
        QTreeWidgetItem *item = apply.rowItems().at(i);
        const QString &key = plan.rows.at(i).key;
        if (const bool open = filtering || expanded.contains(key); item->isExpanded() != open)
            item->setExpanded(open);
        if (const bool chosen = selected.contains(key); item->isSelected() != chosen)
            item->setSelected(chosen);
        if (!currentKey.isEmpty() && key == currentKey) {
            currentKept = true;
            // NoUpdate moves the current item without touching the selection that is being
            // restored row by row.
            if (sessionTree->currentItem() != item)
                sessionTree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        }
    }
    // The view moves the current row to a neighbour of one it loses; the user chose none of those.
    if (!currentKept && sessionTree->currentItem())
        sessionTree->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    rebuilding = false;
    keymaps.follow(config, window.sessions());
}

// Under a filter showTree opens each folder, and storing that would overwrite what the user had
// open.
void SessionManager::treeExpansionChanged()
{
    if (rebuilding || !window.sessionFilter->text().isEmpty())
        return;
    QJsonArray keys;
    // The walk also reaches folders inside a closed folder, so their open state is stored as well.
    for (QTreeWidgetItemIterator it(window.sessionTree); *it; ++it) {
        const QString key = treeItemKey(*it);
        if ((*it)->isExpanded() && key.startsWith(treeFolderPrefix))
            keys.append(key);
    }
    window.config.setExpandedFolders(keys);
    window.save(false);
}
