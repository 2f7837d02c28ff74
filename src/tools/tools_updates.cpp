#include "tools/tools_controller.h"

#include "dialogs/waiting_questions.h"
#include "tools/update_dialog.h"
#include "window/window.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>

// The Help menu's check, or the daily one that the timers run: at most once a day,
// never while an earlier check or its dialog is still open.
void ToolsController::checkForUpdates(bool interactive)
{
    if (!interactive) {
        const QJsonObject global = window.config.globals();
        if (!global.value(QLatin1String("updateNotifications")).toBool(true)
            || window.findChild<QDialog *>(QStringLiteral("updateDialog")))
            return;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 last = qint64(global.value(QLatin1String("lastUpdateCheck")).toDouble(0));
        if (now - last <= 86399)
            return;
        window.config.setGlobal(QStringLiteral("lastUpdateCheck"), double(now));
        window.save(false);
    }
    auto *dialog = new UpdateDialog(&window, interactive);
    const QPointer<ToolsController> self(this);
    dialog->waitForUser = [self](const QString &label, std::function<void()> open) {
        if (self)
            self->waitingQuestions().post(QStringLiteral("update"), label, std::move(open));
    };
    dialog->start();
}
