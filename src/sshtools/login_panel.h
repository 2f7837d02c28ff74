#pragma once

#include "ssh/ssh_connection.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class LoginPanel;

// The login conversation of a tool window's worker thread: texts and questions go to the
// panel on the GUI thread; ask blocks the worker until an answer or until the panel is gone.
class PanelIo : public SshIo {
public:
    ~PanelIo() override = default;
    void say(const QString &text) override;
    [[nodiscard]] bool ask(const QString &prompt, bool echo, QString &answer) override;
    bool cancelled() override { return closed.load(); }
    void status(const QString &text) override;

    // Queues fn(panel) to the GUI thread while the panel lives; dropped otherwise.
    void post(std::function<void(LoginPanel *)> fn);

private:
    friend class LoginPanel;

    QPointer<LoginPanel> panel;
    std::mutex mutex;
    std::condition_variable condition;
    bool waiting = false;
    bool answered = false;
    QString reply;
    std::atomic<bool> closed{false};
};

// Read-only log, one answer field with "Send", and a step line.
class LoginPanel : public QWidget {
public:
    explicit LoginPanel(QWidget *parent = nullptr);
    ~LoginPanel() override;

    std::shared_ptr<PanelIo> io;

    void append(const QString &text);
    void askQuestion(const QString &prompt, bool echo);
    void setStep(const QString &text);
    void finished();
    void sendAnswer();

    // The conversation as a script reads and answers it.
    bool isAsking() const;
    // Answers the waiting question as Send does; false when none waits.
    [[nodiscard]] bool submit(const QString &text);
    QString logText() const;
    QString step() const;

private:
    QPlainTextEdit *log = nullptr;
    QLineEdit *answer = nullptr;
    QPushButton *sendButton = nullptr;
    QLabel *stepLabel = nullptr;
};
