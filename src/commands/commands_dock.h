#pragma once

#include <QPoint>
#include <QString>

class CommandsController;
class MainWindow;

// The Commands dock: the library as a tree of folders and commands, narrowed by
// the label filter, and its context menu.
class CommandsDock {
public:
    CommandsDock(CommandsController &controller, MainWindow &window) : controller(controller), window(window) {}

    void refresh();
    void menu(const QPoint &position);
    void deleteSelected();
    void addSelectedToBar(const QString &barId);

private:
    CommandsController &controller;
    MainWindow &window;
};
