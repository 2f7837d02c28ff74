/*
 * Small builders for the main window's menus, toolbar and list docks. They create the widget or
 * action, wire it where a handler is given, and leave ownership with the Qt parent.
 */
#include "window/window.h"

#include <QAction>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

QAction *MainWindow::action(QMenu *menu, const QString &text, std::function<void()> handler,
                            const QKeySequence &shortcut)
{
    QAction *entry = menu->addAction(text);
    if (!shortcut.isEmpty())
        entry->setShortcut(shortcut);
    // The window is the connection's context, so the handler is no longer called once the window
    // is gone. The checked flag of the signal is dropped.
    QObject::connect(entry, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return entry;
}

QAction *MainWindow::addToolbarAction(const QString &text, QStyle::StandardPixmap icon, std::function<void()> handler)
{
    QAction *entry = mainToolbar->addAction(style()->standardIcon(icon), text);
    QObject::connect(entry, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    return entry;
}

// Hands the three new widgets back through the reference parameters. What they held before is
// overwritten, not deleted.
void MainWindow::addListDock(const QString &title, const QString &objectName, QDockWidget *&dock, QTreeWidget *&tree,
                             QLineEdit *&filter)
{
    dock = new QDockWidget(title, this);
    // QMainWindow's saveState and restoreState recognise a dock by this name, so it has to be
    // unique and stay the same.
    dock->setObjectName(objectName);
    auto *content = new QWidget(dock);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(5, 5, 5, 5);
    filter = new QLineEdit(content);
    filter->setPlaceholderText(QStringLiteral("Filter…"));
    tree = new QTreeWidget(content);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(filter);
    // The stretch of 1 gives the tree all the spare height; the filter keeps its own.
    layout->addWidget(tree, 1);
    dock->setWidget(content);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
}
