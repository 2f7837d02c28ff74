#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class MainWindow;
class QKeyEvent;
class SessionPage;

// The command window: one text sent to the tabs of a scope, the status report,
// and the history that the input's Up and Down keys walk.
class CommandWindow {
public:
    explicit CommandWindow(MainWindow &window) : window(window) {}

    void send(QString text, QString scope);
    // Enter, Up and Down on the command input; false leaves the key to the editor.
    [[nodiscard]] bool key(QKeyEvent *event);

    // The texts sent, newest first, each as sent.
    const QStringList &history() const { return sent; }
    // The history entry the input shows while the user walks it; -1 otherwise.
    int historyIndex() const { return shown; }

    // The tabs a scope reaches, in sending order.
    QList<SessionPage *> reached(const QString &scope) const;
    // Connected, logged in, unlocked and able to take typed bytes.
    static bool takesText(const SessionPage *page);

private:
    void remember(const QString &text);

    MainWindow &window;
    QStringList sent;
    int shown = -1;
};
