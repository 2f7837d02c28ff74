#include "window/window.h"

#include "session/session.h"

SessionPage *MainWindow::open(const QJsonObject &session, bool, QTabWidget *)
{
    notAvailable(QStringLiteral("Opening ") + session.value("name").toString());
    return nullptr;
}

void MainWindow::closeSession(SessionPage *, bool) {}
void MainWindow::refreshTree() {}
void MainWindow::connectText(const QString &)
{
    notAvailable(QStringLiteral("Connecting by text"));
}
