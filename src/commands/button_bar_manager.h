#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class CommandsController;
class MainWindow;
class QComboBox;
class QListWidget;

// The dialog in which bars are created, copied, renamed, deleted, chosen
// globally and filled with commands. Every change is stored at once. Its questions
// are answered later, so each acts on the bar found by its id at the answer.
class ButtonBarManager : public QDialog {
public:
    ButtonBarManager(CommandsController &controller, MainWindow &window);

private:
    QString managedBar() const;
    void loadBars(const QString &selectId);
    void fillList();
    void changed();
    void askName(const QString &title, const QString &initial, std::function<void(const QString &)> typed);
    void warn(const QString &text);
    bool stillThere(const QString &id, const QString &name);

    void createBar(const QString &title, const QString &copyFrom);
    void newBar();
    void copyBar();
    void renameBar();
    void deleteBar();
    void removeBar(const QString &id);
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
