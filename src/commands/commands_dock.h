#pragma once

#include <QPoint>
#include <QString>

class MainWindow;

// The Commands dock: the library as a tree of folders and commands, narrowed by
// the label filter, and its context menu.
class CommandsDock {
public:
    explicit CommandsDock(MainWindow &window) : window(window) {}

    void refresh();
    void menu(const QPoint &position);
    void deleteSelected();
    void addSelectedToBar(const QString &barId);

private:
    MainWindow &window;
};
