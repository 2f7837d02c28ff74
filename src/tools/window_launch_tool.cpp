#include "window/window.h"

#include "app/paths.h"
#include "session/session.h"
#include "session/transport_pty.h"
#include "terminal/terminal.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

// A tool runs as a local shell tab whose transport the window installs itself,
// so it gets the tab's whole receive road but never its reconnect policy.
void MainWindow::launchTool(const QString &program, const QList<QString> &arguments)
{
    const QString path = findTool(program);
    if (path.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Missing tool"),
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
    page->userClosed = false;

    auto *transport = new PtyTransport(page);
    page->transport = transport;
    QPointer<SessionPage> tab(page);
    transport->onData = [tab](const QByteArray &bytes) {
        if (tab)
            tab->receive(bytes);
    };
    transport->onStatus = [tab](const QString &text) {
        if (tab)
            tab->setStatus(text);
    };
    transport->onFinished = [tab](int, const QString &reason) {
        if (tab)
            tab->setStatus(reason);
    };
    const int columns = page->terminal->columns();
    const int rows = page->terminal->rows();
    transport->launch(path, arguments, ptySessionEnvironment(record, columns, rows), QDir::homePath(), columns,
                      rows);
}
