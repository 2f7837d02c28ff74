#pragma once
// Finds or runs a main-window menu entry as a click on it would; the menu's title
// may be given with or without its '&'.

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

inline QAction *menuEntry(QMainWindow &window, const QString &menuTitle, const QString &text)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (!top->menu() || top->text().remove(u'&') != QString(menuTitle).remove(u'&'))
            continue;
        for (QAction *entry : top->menu()->actions()) {
            if (entry->text() == text)
                return entry;
        }
    }
    return nullptr;
}

inline bool triggerMenuEntry(QMainWindow &window, const QString &menuTitle, const QString &text)
{
    QAction *entry = menuEntry(window, menuTitle, text);
    if (entry)
        entry->trigger();
    return entry != nullptr;
}
