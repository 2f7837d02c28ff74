/*
 * Carries a login conversation between a worker thread and a widget on the GUI thread. Text,
 * status and questions travel to the widget as queued calls, while ask blocks the worker until
 * sendAnswer stores a reply or the panel's destructor sets closed. The waiting and answered flags
 * and the reply are shared under the PanelIo's mutex, and the object is held by shared pointer so
 * that a worker can still use it after the panel is gone.
 */
#include "sshtools/login_panel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

LoginPanel::LoginPanel(QWidget *parent) : QWidget(parent), io(std::make_shared<PanelIo>())
{
    io->panel = this;
    log = new QPlainTextEdit(this);
    log->setObjectName(QStringLiteral("loginLog"));
    log->setReadOnly(true);
    log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    answer = new QLineEdit(this);
    answer->setObjectName(QStringLiteral("loginAnswer"));
    sendButton = new QPushButton(QStringLiteral("Send"), this);
    sendButton->setObjectName(QStringLiteral("loginSend"));
    stepLabel = new QLabel(this);
    stepLabel->setObjectName(QStringLiteral("loginStep"));
    stepLabel->setWordWrap(true);
    // An enabled answer field means that a question is pending; isAsking and sendAnswer rely on
    // this.
    answer->setEnabled(false);
    sendButton->setEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(log, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Answer:"), this));
    row->addWidget(answer, 1);
    row->addWidget(sendButton);
    layout->addLayout(row);
    layout->addWidget(stepLabel);

    connect(sendButton, &QPushButton::clicked, this, [this] { sendAnswer(); });
    connect(answer, &QLineEdit::returnPressed, this, [this] { sendAnswer(); });
}

// Changing the state under the lock means a worker in ask either sees closed before it sleeps or
// gets the wake-up. The lock ends before io is released, since that may destroy the mutex.
LoginPanel::~LoginPanel()
{
    {
        std::lock_guard lock(io->mutex);
        io->closed = true;
        io->panel = nullptr;
        io->condition.notify_all();
    }
    io.reset();
}

void LoginPanel::append(const QString &text)
{
    // textCursor returns a copy, so it is set back after the insertion. No newline is added, which
    // keeps a prompt and its answer on one line.
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString(text).remove(u'\r'));
    log->setTextCursor(cursor);
    log->ensureCursorVisible();
}

void LoginPanel::askQuestion(const QString &prompt, bool echo)
{
    append(prompt);
    answer->setEchoMode(echo ? QLineEdit::Normal : QLineEdit::Password);
    answer->setEnabled(true);
    sendButton->setEnabled(true);
    answer->setFocus();
}

void LoginPanel::setStep(const QString &text)
{
    stepLabel->setText(text);
}

void LoginPanel::finished()
{
    answer->setEnabled(false);
    sendButton->setEnabled(false);
}

void LoginPanel::sendAnswer()
{
    if (!answer->isEnabled())
        return;
    QString text = answer->text();
    // A secret never reaches the log.
    append(answer->echoMode() == QLineEdit::Normal ? text + u'\n' : QStringLiteral("\n"));
    answer->clear();
    finished();
    std::lock_guard lock(io->mutex);
    // A reply is stored only while ask is waiting; otherwise it is dropped.
    if (io->waiting) {
        io->reply = text;
        io->answered = true;
        io->condition.notify_all();
    }
    text.fill(QChar(0));
}

bool LoginPanel::isAsking() const
{
    return answer->isEnabled();
}

bool LoginPanel::submit(const QString &text)
{
    if (!isAsking())
        return false;
    answer->setText(text);
    sendAnswer();
    return true;
}

QString LoginPanel::logText() const
{
    return log->toPlainText();
}

QString LoginPanel::step() const
{
    return stepLabel->text();
}

// The lock keeps the destructor from clearing panel while the call is being queued. The panel may
// still die before the call runs, hence the second test on the GUI thread.
void PanelIo::post(std::function<void(LoginPanel *)> fn)
{
    std::lock_guard lock(mutex);
    if (!panel)
        return;
    QMetaObject::invokeMethod(
        panel.data(),
        [target = QPointer<LoginPanel>(panel), fn = std::move(fn)] {
            if (target)
                fn(target.data());
        },
        Qt::QueuedConnection);
}

void PanelIo::say(const QString &text)
{
    post([text](LoginPanel *panel) { panel->append(text); });
}

void PanelIo::status(const QString &text)
{
    post([text](LoginPanel *panel) { panel->setStep(text); });
}

bool PanelIo::ask(const QString &prompt, bool echo, QString &answerText)
{
    {
        std::lock_guard lock(mutex);
        if (!panel || closed)
            return false;
        // Set before the question is posted, or a quick answer would find nobody waiting and be
        // lost. The lock is released first because post takes the same non-recursive mutex.
        waiting = true;
        answered = false;
    }
    post([prompt, echo](LoginPanel *panel) { panel->askQuestion(prompt, echo); });
    std::unique_lock lock(mutex);
    // The condition is tested before sleeping, so an answer that came in between is not missed.
    condition.wait(lock, [this] { return answered || closed || !panel; });
    waiting = false;
    if (!answered)
        return false;
    answerText = reply;
    reply.fill(QChar(0));
    reply = QString();
    answered = false;
    return true;
}
