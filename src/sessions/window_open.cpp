#include "window/window.h"

#include "session/session.h"

#include <QStatusBar>

SessionPage *MainWindow::open(const QJsonObject &session, bool, QTabWidget *)
{
    statusBar()->showMessage(QStringLiteral("Opening sessions is not available yet: ")
                                 + session.value("name").toString(),
                             8000);
    return nullptr;
}
