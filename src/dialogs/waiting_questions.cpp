/*
 * Keeps a status bar button per topic, and a click on it runs the callback that was posted with
 * it. A second post under the same topic first takes the older button away.
 */
#include "dialogs/waiting_questions.h"

#include <QStatusBar>
#include <QToolButton>

WaitingQuestions::WaitingQuestions(QStatusBar *bar) : QObject(bar), bar(bar) {}

WaitingQuestions::~WaitingQuestions() = default;

void WaitingQuestions::post(const QString &topic, const QString &label, std::function<void()> open)
{
    withdraw(topic);
    if (!bar)
        return;
    auto *button = new QToolButton(bar);
    button->setObjectName(QStringLiteral("waitingQuestion"));
    button->setProperty("topic", topic);
    button->setText(label);
    button->setToolTip(QStringLiteral("Open the question"));
    button->setAutoRaise(true);
    // Whatever the user types keeps going where it went: only a click opens it.
    button->setFocusPolicy(Qt::NoFocus);
    // The topic is withdrawn before open() runs, so open() may post the same topic again without
    // losing the new button.
    connect(button, &QToolButton::clicked, this, [this, topic, open = std::move(open)] {
        withdraw(topic);
        open();
    });
    bar->addPermanentWidget(button);
    button->show();
    waiting[topic] = button;
}

void WaitingQuestions::withdraw(const QString &topic)
{
    const auto found = waiting.find(topic);
    if (found == waiting.end())
        return;
    if (QToolButton *button = found->second) {
        if (bar)
            bar->removeWidget(button);
        button->hide();
        // When a click led here the button is still emitting its signal, so its deletion waits for
        // the event loop.
        button->deleteLater();
    }
    waiting.erase(found);
}

bool WaitingQuestions::isWaiting(const QString &topic) const
{
    const auto found = waiting.find(topic);
    return found != waiting.end() && found->second;
}
