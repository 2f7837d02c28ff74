#include "tools/update_dialog.h"

#include "window/window.h"

#include <QDateTime>
#include <QJsonObject>

// The Help menu's check, or the daily one that the window's timers run: at most once
// a day, never while an earlier check or its dialog is still open.
void MainWindow::checkForUpdates(bool interactive)
{
    if (!interactive) {
        QJsonObject global = config.globals();
        if (!global.value(QLatin1String("updateNotifications")).toBool(true)
            || findChild<QDialog *>(QStringLiteral("updateDialog")))
            return;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 last = qint64(global.value(QLatin1String("lastUpdateCheck")).toDouble(0));
        if (now - last <= 86399)
            return;
        global.insert(QStringLiteral("lastUpdateCheck"), double(now));
        config.root.insert(QStringLiteral("global"), global);
        save(false);
    }
    auto *dialog = new UpdateDialog(this, interactive);
    dialog->start();
}
