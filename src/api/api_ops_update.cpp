/*
 * Starts an update check in a dialog and reports that dialog's state. No pointer is kept between
 * requests: the dialog is found again among the window's children by its object name, and without
 * one the state is an empty string.
 */
#include "api/api_ops.h"

#include "tools/update_dialog.h"
#include "window/window.h"

namespace {

UpdateDialog *updateDialog(const MainWindow &window)
{
    for (QDialog *dialog : window.findChildren<QDialog *>(QStringLiteral("updateDialog"))) {
        if (auto *update = dynamic_cast<UpdateDialog *>(dialog))
            return update;
    }
    return nullptr;
}

} // namespace

QJsonObject apiUpdateOp(MainWindow &window, const QString &op)
{
    if (op == QLatin1String("update.state")) {
        const UpdateDialog *dialog = updateDialog(window);
        return QJsonObject{{"state", dialog ? dialog->state : QString()}};
    }
    // The earlier dialog is closed first, so a repeated check begins with a new one.
    if (auto *old = window.findChild<QDialog *>(QStringLiteral("updateDialog")))
        old->close();
    auto *dialog = new UpdateDialog(&window, true);
    dialog->start();
    return QJsonObject{{"started", true}};
}
