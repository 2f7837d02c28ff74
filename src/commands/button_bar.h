#pragma once

#include <QJsonObject>
#include <QString>

class CommandsController;
class MainWindow;

// The button-bar toolbar: the selector of the bar choice, one button per command
// of the bar in force, "+ Add button" and "Manage bars…".
class ButtonBar {
public:
    ButtonBar(CommandsController &controller, MainWindow &window) : controller(controller), window(window) {}

    void rebuild();

private:
    void addSelector(const QJsonObject *record, const QString &inForce);
    void addButton(const QJsonObject &command);
    void choose(const QString &value);

    CommandsController &controller;
    MainWindow &window;
};
