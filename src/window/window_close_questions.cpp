#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/transport.h"

#include <QMessageBox>
#include <QTimer>

void MainWindow::confirm(QWidget *owner, const QString &text, std::function<void()> yes)
{
    askToGoOn(owner, config.globals().value("confirmClose").toBool(true), text, std::move(yes));
}

void MainWindow::askSaveRecording(QWidget *owner, SessionPage *page, std::function<void()> proceed)
{
    if (!page->recording)
        return proceed();
    // The steps as they are now, in case the tab is gone by the answer.
    askQuestion(owner, QStringLiteral("Script recording"), QStringLiteral("Save the recording before closing?"),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                [this, tabId = page->tabId, steps = page->recordedSteps, proceed](QMessageBox::StandardButton answer) {
                    if (answer == QMessageBox::No)
                        return proceed();
                    if (answer != QMessageBox::Yes)
                        return;
                    saveRecordingAs(tabId, steps, QStringLiteral("Save script"), [proceed](bool saved) {
                        if (saved)
                            proceed();
                    });
                });
}

void MainWindow::saveRecordingAs(SessionPage *page, const QString &title, std::function<void(bool saved)> done)
{
    saveRecordingAs(page->tabId, page->recordedSteps, title, std::move(done));
}

void MainWindow::saveRecordingAs(const QString &tabId, const QJsonArray &steps, const QString &title,
                                 std::function<void(bool saved)> done)
{
    // The chooser belongs to the window, not the tab: a tab that closes meanwhile takes
    // its recording with it, so the steps it had are kept here and written all the same.
    askFileToSave(
        this, title, QString(),
        [this, tabId, steps, done = std::move(done)](const QString &path) {
            if (path.isEmpty())
                return done(false);
            SessionPage *now = tab(tabId);
            const bool saved = now && now->recording ? now->saveRecord(path) : recordSave(path, steps);
            if (!saved)
                showNotice(this, QMessageBox::Warning, QStringLiteral("Recording"),
                           QStringLiteral("Could not save script."));
            done(saved);
        },
        QStringLiteral("Python (*.py);;Lua (*.lua)"));
}

bool MainWindow::closeQuestionsAnswered()
{
    // Asked without a nested event loop: the close is refused meanwhile and tried again
    // once a question is answered, which then asks only what is still unanswered.
    if (!std::exchange(closeAnswers.resumed, false)) {
        closeAnswers = {};
        closeAnswers.logging = loggingTabs();
    }
    // Tried on the next turn of the event loop, once the dialog that answered is gone:
    // a window still blocked by it refuses to close.
    const auto resume = [this] {
        closeAnswers.resumed = true;
        QTimer::singleShot(0, this, [this] { close(); });
    };
    if (!closeAnswers.disconnect && busyForClose() && config.globals().value("confirmClose").toBool(true)) {
        confirm(this, QStringLiteral("Close Corvaso Terminal and disconnect all sessions?"), [this, resume] {
            closeAnswers.disconnect = true;
            resume();
        });
        return false;
    }
    // Closing the window must not silently drop a script recording that was never saved.
    for (SessionPage *page : sessions()) {
        if (page->recording && !closeAnswers.recordings.contains(page->tabId)) {
            askSaveRecording(this, page, [this, tabId = page->tabId, resume] {
                closeAnswers.recordings.insert(tabId);
                resume();
            });
            return false;
        }
    }
    return true;
}

bool MainWindow::busyForClose() const
{
    for (SessionPage *page : sessions()) {
        if (page->connecting || (page->transport && page->transport->running))
            return true;
    }
    return false;
}
