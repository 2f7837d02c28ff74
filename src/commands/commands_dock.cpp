/*
 * Rebuilds the command tree from the settings and carries out actions of its menu. Every row
 * carries a key in its user role, a command's id or "folder:" with the folder's path, and by these
 * keys the selection and the current row are found again after a rebuild. Adding to a bar and
 * deleting work on the settings first, then save them, and only then redraw.
 */
#include "commands/commands_dock.h"

#include "app/commands.h"
#include "app/json_text.h"
#include "commands/commands_controller.h"
#include "window/window.h"

#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

QString itemKey(const QTreeWidgetItem *item)
{
    return item->data(0, Qt::UserRole).toString();
}

} // namespace

void CommandsDock::refresh()
{
    QTreeWidget *tree = window.commandTree;
    // The keys must be collected before clear(), which deletes the items.
    const QString currentKey = tree->currentItem() ? itemKey(tree->currentItem()) : QString();
    QSet<QString> selected;
    QSet<QString> expanded;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // A command hidden by the filter has no row here, so its selection is lost at the next
        // rebuild.
        if ((*it)->isSelected())
            selected.insert(itemKey(*it));
        if ((*it)->isExpanded())
            expanded.insert(itemKey(*it));
    }
    tree->clear();

    const QString filter = window.commandFilter->text();
    QHash<QString, QTreeWidgetItem *> folders;
    for (const QJsonValue &value : window.config.root.value("commands").toArray()) {
        const QJsonObject command = value.toObject();
        const QString label = jsonText(command.value("label"));
        if (!filter.isEmpty() && !label.contains(filter, Qt::CaseInsensitive))
            continue;
        QTreeWidgetItem *parent = nullptr;
        QString path;
        // "net//core" gives the keys "net" and "net/core"; a command without a folder leaves the
        // parent null and lands at the top level.
        for (const QString &part : jsonText(command.value("folder")).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
            // A reference into the hash: a first lookup creates a null entry, which the new item
            // then fills for later commands in the same folder.
            QTreeWidgetItem *&folder = folders[path];
            if (!folder) {
                folder = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
                folder->setText(0, part);
                folder->setData(0, Qt::UserRole, QStringLiteral("folder:") + path);
                folder->setExpanded(true);
            }
            parent = folder;
        }
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, label);
        item->setData(0, Qt::UserRole, jsonText(command.value("id")));
        item->setToolTip(0, jsonText(command.value("description")));
        const QColor colour = QColor::fromString(jsonText(command.value("color")));
        // A missing or unreadable colour leaves the row in the tree's normal one.
        if (colour.isValid())
            item->setForeground(0, QBrush(colour));
    }

    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QString key = itemKey(*it);
        (*it)->setSelected(selected.contains(key));
        if (expanded.contains(key))
            (*it)->setExpanded(true);
        // NoUpdate moves the current row without touching the selection being restored.
        if (key == currentKey)
            tree->setCurrentItem(*it, 0, QItemSelectionModel::NoUpdate);
    }
}

// Shown with popup(), which returns at once: the menu's entries act later, so they
// hold the controller and the window, never this short-lived view.
void CommandsDock::menu(const QPoint &position)
{
    auto *menu = new QMenu(window.commandTree);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Captured by reference, these name the controller and the window themselves, so the entries
    // still work after this method has returned.
    CommandsController &owner = controller;
    MainWindow &main = window;
    window.action(menu, QStringLiteral("Send / run"), [&owner] { owner.commandSend(); });
    // An empty bar id lets the editor pick the active bar; for Properties the empty command id
    // means the tree's current item.
    window.action(menu, QStringLiteral("New command…"), [&owner] { owner.editCommand(false, QString(), QString()); });
    window.action(menu, QStringLiteral("Properties…"), [&owner] { owner.editCommand(true, QString(), QString()); });
    window.action(menu, QStringLiteral("Cut"), [&owner] { owner.commandCopy(true, {}); });
    window.action(menu, QStringLiteral("Copy"), [&owner] { owner.commandCopy(false, {}); });
    window.action(menu, QStringLiteral("Paste"), [&owner] { owner.commandPaste(QString()); });
    QMenu *bars = menu->addMenu(QStringLiteral("Add to button bar"));
    for (const QJsonValue &value : window.config.root.value("buttonBars").toArray()) {
        const QJsonObject bar = value.toObject();
        const QString id = jsonText(bar.value("id"));
        // The bar's id is copied into the entry, and a new dock is built at the click because this
        // one is gone by then.
        window.action(bars, jsonText(bar.value("name")),
                      [&owner, &main, id] { CommandsDock(owner, main).addSelectedToBar(id); });
    }
    window.action(menu, QStringLiteral("Manage button bars…"), [&owner] { owner.manageButtonBars(); });
    window.action(menu, QStringLiteral("Delete…"), [&owner] { owner.commandDelete(); });
    menu->popup(window.commandTree->viewport()->mapToGlobal(position));
}

void CommandsDock::addSelectedToBar(const QString &barId)
{
    CommandLibrary library{&window.config};
    QStringList buttons = library.buttons(barId);
    // With buttons a, b and a selection of b, c the bar becomes a, b, c: existing places are kept
    // and nothing is added twice.
    for (const QString &id : controller.selectedCommandIds()) {
        if (!buttons.contains(id))
            buttons.append(id);
    }
    QString error;
    if (!library.setButtons(barId, buttons, error))
        return;
    window.save(false);
    controller.rebuildButtonBar();
}

void CommandsDock::deleteSelected()
{
    const QStringList ids = controller.selectedCommandIds();
    if (ids.isEmpty())
        return;
    // The ids chosen now are deleted at the answer; one already gone is simply not there.
    window.confirm(&window, QStringLiteral("Delete the selected commands and remove their buttons from every bar?"),
                   [&owner = controller, &main = window, ids] {
                       // The library is built at the answer, so it works on the settings as they
                       // are then.
                       CommandLibrary{&main.config}.remove(ids);
                       main.save(false);
                       owner.refreshCommands();
                       owner.rebuildButtonBar();
                   });
}
