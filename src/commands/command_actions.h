#pragma once

#include <QString>

class CommandsController;
class MainWindow;
class SessionPage;

// Carries out one command action (a saved command, a button, a key-map entry or
// a logon script) on a tab, or without one where the action needs none.
class CommandActions {
public:
    CommandActions(CommandsController &controller, MainWindow &window) : controller(controller), window(window) {}

    void execute(SessionPage *page, const QString &type, const QString &value, const QString &arguments);
    // Runs the Commands tree's current item.
    void runTreeItem();

    // The four escapes of command texts: \e, \r, \n and \t.
    static QString decoded(QString text);

private:
    // The verbs that act on the tab; "new local shell" opens like any other session.
    void menu(SessionPage *page, const QString &value);

    CommandsController &controller;
    MainWindow &window;
};
