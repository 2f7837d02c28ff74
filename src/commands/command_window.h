#pragma once

#include <QList>
#include <QString>

class MainWindow;
class SessionPage;

// The command window's send operation: one text to the tabs of a scope, the
// status report and the history.
class CommandWindow {
public:
    explicit CommandWindow(MainWindow &window) : window(window) {}

    void send(QString text, QString scope);

    // The tabs a scope reaches, in sending order.
    QList<SessionPage *> reached(const QString &scope) const;
    // Connected, logged in, unlocked and able to take typed bytes.
    static bool takesText(const SessionPage *page);

private:
    void remember(const QString &text);

    MainWindow &window;
};
