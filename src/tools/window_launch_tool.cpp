#include "window/window.h"

#include "app/paths.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/transport_pty.h"
#include "terminal/terminal.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

// A tool runs as a local shell tab that takes the transport the window makes,
// so it gets the tab's whole receive road but never its reconnect policy.
void MainWindow::launchTool(const QString &program, const QList<QString> &arguments)
{
    const QString path = findTool(program);
    if (path.isEmpty()) {
        showNotice(this, QMessageBox::Information, QStringLiteral("Missing tool"),
                   program
                       + QStringLiteral(" is not installed. Install the OpenSSH client tools or place "
                                        "them in the application's tools directory."));
        return;
    }
    const QJsonObject record = config.effective(QJsonObject{
        {"name", QFileInfo(program).fileName()}, {"protocol", "Local Shell"}, {"shell", path}, {"shellArgs", ""}});
    SessionPage *page = open(record, false, nullptr);
    if (!page)
        return;
    auto *transport = new PtyTransport(page);
    page->installToolTransport(transport);
    const int columns = page->terminal->columns();
    const int rows = page->terminal->rows();
    transport->launch(path, arguments, ptySessionEnvironment(record), QDir::homePath(), columns,
                      rows);
}
