#include "window/window.h"

#include <QDateTime>
#include <QDockWidget>
#include <QPlainTextEdit>
#include <QStatusBar>

void MainWindow::activityLine(const QString &text)
{
    activityLog->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + text);
    // Script output is what a user running a script is waiting for: bring it forward.
    if (text.startsWith(QLatin1String("Script stderr:")) || text.startsWith(QLatin1String("Script: "))) {
        messagesDock->show();
        messagesDock->raise();
    }
    statusBar()->showMessage(text.left(180), 8000);
}
