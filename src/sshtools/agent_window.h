#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QLabel;
class QTreeWidget;

// The keys of the desktop's SSH agent, with adding, removing, tokens and the lock.
// ssh-add and ssh-agent run as child processes the window does not wait for, so a slow
// token or agent never freezes it; closing the window ends the ones still running.
class AgentWindow : public QDialog {
public:
    explicit AgentWindow(QWidget *parent = nullptr);

    QTreeWidget *keyTree = nullptr;
    QLabel *stateLabel = nullptr;

    void refresh(std::function<void()> after = {});
    void report(bool ok, const QString &text);

private:
    using Finished = std::function<void(bool ok, const QString &output)>;
    // Runs ssh-add without waiting; `then` runs here if the window still exists.
    void runAgent(const QStringList &arguments, const QString &secret, Finished then);
    void setWorking(bool on);

    void addKeyFile();
    void askKeyOptions(const QString &path);
    void removeSelected();
    void removeAll();
    void addToken();
    void removeToken();
    void lock();
    void unlock();
    void startAgent();
    void chooseModule(const QString &label, std::function<void(const QString &)> chosen);

    QList<QAbstractButton *> buttons;
    int running = 0;
};
