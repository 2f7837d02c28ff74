#pragma once

#include <QDialog>
#include <QString>

class CommandsController;
class MainWindow;
class QComboBox;
class QListWidget;

// The dialog in which bars are created, copied, renamed, deleted, chosen
// globally and filled with commands. Every change is stored at once.
class ButtonBarManager : public QDialog {
public:
    ButtonBarManager(CommandsController &controller, MainWindow &window);

private:
    QString managedBar() const;
    void loadBars(const QString &selectId);
    void fillList();
    void changed();
    QString askName(const QString &title, const QString &initial, bool &ok);

    void createBar(const QString &title, const QString &copyFrom);
    void newBar();
    void copyBar();
    void renameBar();
    void deleteBar();
    void useGlobally();
    void addCommand();
    void pasteCommands();
    void editButton();
    void moveButton(int delta);
    void removeButtons();
    void copyButtons();
    void copyBarCommands();

    CommandsController &controller;
    MainWindow &window;
    QComboBox *bars = nullptr;
    QListWidget *list = nullptr;
};
