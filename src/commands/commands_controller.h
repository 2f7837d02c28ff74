#pragma once

#include "commands/command_clipboard.h"
#include "commands/command_window.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class MainWindow;
class QKeyEvent;
class SessionPage;
class QWidget;

// The command library, the command window and the button bars of one window:
// what they keep between calls (the history, the last clipboard record) and
// every operation on them. The window builds it and hands its members over.
class CommandsController {
public:
    explicit CommandsController(MainWindow &window);

    // The Commands dock and the command editor
    void refreshCommands();
    void commandTreeMenu(const QPoint &position);
    QStringList selectedCommandIds() const;
    void commandSend();
    // The editor opens over `owner` (the window when none); `saved` runs once it stored a change.
    void editCommand(bool edit, const QString &id, const QString &barId, QWidget *owner = nullptr,
                     std::function<void()> saved = {});
    void commandDelete();

    void executeAction(SessionPage *page, const QString &type, const QString &value, const QString &arguments);

    // The command window: sending, and the input's Enter, Up and Down keys
    void sendCommand(const QString &text, const QString &scope);
    [[nodiscard]] bool commandKey(QKeyEvent *event);
    const QStringList &history() const;
    int historyIndex() const;

    // The command clipboard
    void commandCopy(bool cut, const QStringList &ids);
    // Questions open over `owner` (the window when none); `pasted` runs once the commands are stored.
    void commandPaste(const QString &barId, QWidget *owner = nullptr, std::function<void()> pasted = {});
    const QByteArray &commandClipboard() const;
    bool commandsCut() const;

    // Button bars
    void rebuildButtonBar();
    void manageButtonBars();

private:
    MainWindow &window;
    CommandWindow commandWindow;
    CommandClipboard clipboard;
};
