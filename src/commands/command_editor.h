#pragma once

#include "app/fields.h"

#include <QList>
#include <QString>

class CommandsController;
class MainWindow;

// The one form through which a saved command is created or changed, and whether
// it stands on a button bar.
class CommandEditor {
public:
    CommandEditor(CommandsController &controller, MainWindow &window) : controller(controller), window(window) {}

    // edit false: a new command; an empty id with edit true: the tree's current item.
    void open(bool edit, QString id, QString barId);

    static QList<Field> rows();

private:
    CommandsController &controller;
    MainWindow &window;
};
