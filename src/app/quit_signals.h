#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM and SIGHUP (a kill, the end of a desktop session) end the run the way
// closing the window does. The handler only writes a byte into a pipe; the call
// comes from the event loop, once, however many signals arrive. Without a pipe
// the signals keep their default action.
class QuitSignals : public QObject {
public:
    QuitSignals(std::function<void()> quit, QObject *parent);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

private:
    void arrived();

    std::function<void()> quit;
    std::unique_ptr<QSocketNotifier> notifier;
};
