/*
 * Sends one text to the tabs of a chosen scope and records it in the history. The scope is first
 * turned into a list of tabs, and each is then checked for whether it can take typed bytes; those
 * that can't are counted for the status message. The text is remembered even if no tab took it.
 */
#include "commands/command_window.h"

#include "app/command_action.h"
#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>

QList<SessionPage *> CommandWindow::reached(const QString &scope) const
{
    QList<SessionPage *> pages;
    if (scope == QLatin1String("Active session")) {
        if (SessionPage *page = window.current())
            pages.append(page);
    } else if (scope == QLatin1String("All sessions")) {
        pages = window.sessions();
    } else if (scope == QLatin1String("Visible sessions")) {
        // Only the front tab of each group counts; one that isn't a session is passed over.
        for (QTabWidget *group : window.tabGroups()) {
            if (auto *page = dynamic_cast<SessionPage *>(group->currentWidget()))
                pages.append(page);
        }
    } else if (scope == QLatin1String("Selected groups")) {
        for (QTabWidget *group : window.tabGroups()) {
            // A group without the property reads as false and is skipped; a marked group
            // contributes its hidden tabs too.
            if (!group->property("broadcast").toBool())
                continue;
            for (int i = 0; i < group->count(); ++i) {
                if (auto *page = dynamic_cast<SessionPage *>(group->widget(i)))
                    pages.append(page);
            }
        }
    }
    return pages;
}

bool CommandWindow::takesText(const SessionPage *page)
{
    // A remote desktop tab is connected but drops typed bytes: counting it as
    // sent would report text that went nowhere.
    if (page->profile.value("protocol").toString() == QLatin1String("RDP"))
        return false;
    return page->transport && page->transport->running && page->transport->ready && !page->terminal->locked();
}

void CommandWindow::send(QString text, QString scope)
{
    if (text.isEmpty())
        return;
    if (scope.isEmpty())
        scope = window.scopeCombo->currentText();
    // From here on the converted text is used, so the history holds what was sent and not what was
    // typed.
    text = commandLineSent(text);
    const QByteArray bytes = text.toUtf8();
    int sent = 0;
    int unavailable = 0;
    for (SessionPage *page : reached(scope)) {
        if (takesText(page)) {
            page->send(bytes, false);
            ++sent;
        } else {
            ++unavailable;
        }
    }
    window.statusBar()->showMessage(
        QStringLiteral("Command sent to %1 session(s); %2 unavailable/locked").arg(sent).arg(unavailable), 5000);
    remember(text);
    window.commandInput->clear();
}

void CommandWindow::remember(const QString &text)
{
    const QJsonValue stored = window.config.globals().value("commandHistory");
    // A stored 20000 becomes 10000, 12.5 falls back to 100, and 0 or less records nothing new.
    const double number = stored.toDouble(100);
    // A missing value, or one that is not a whole number, keeps the default.
    const int limit = stored.isDouble() && number == qRound64(number) ? int(qBound(-1.0, number, 10000.0)) : 100;
    if (limit <= 0)
        return;
    // A repeated text moves to the front instead of appearing twice; the loop also shortens the
    // list after the limit was lowered.
    sent.removeAll(text);
    sent.prepend(text);
    while (sent.size() > limit)
        sent.removeLast();
}
