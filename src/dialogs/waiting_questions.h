#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>

class QStatusBar;
class QToolButton;

// Questions that come unbidden (a sync the timers ran, the daily update check) never
// open over what the user is doing: each waits in the window's status bar as a button
// that takes no focus, until the user presses it. Then `open` asks the question.
// One question waits per topic; posting again replaces it with the newer one.
class WaitingQuestions : public QObject {
public:
    explicit WaitingQuestions(QStatusBar *bar);
    ~WaitingQuestions() override;

    void post(const QString &topic, const QString &label, std::function<void()> open);
    // The question is no longer to be asked (answered another way, or gone meanwhile).
    void withdraw(const QString &topic);
    bool isWaiting(const QString &topic) const;

private:
    QPointer<QStatusBar> bar;
    std::map<QString, QPointer<QToolButton>> waiting;
};
