#pragma once

#include "app/fields.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

class CommandsController;
class MainWindow;

// The one form through which a saved command is created or changed, and whether
// it stands on a button bar.
class CommandEditor {
public:
    CommandEditor(CommandsController &controller, MainWindow &window) : controller(controller), window(window) {}

    // edit false: a new command; an empty id with edit true: the tree's current item.
    // The form opens over `owner` (the window when none) and this returns; `saved`
    // runs once a change was stored.
    void open(bool edit, QString id, QString barId, QWidget *owner = nullptr, std::function<void()> saved = {});

    static QList<Field> rows();

private:
    CommandsController &controller;
    MainWindow &window;
};
