/*
 * Forwards the window's API and script calls to the object behind `api` and adds no logic of its
 * own. The accessors return const references rather than copies, so a caller must not keep one
 * past the life of what it refers to.
 */
#include "window/window.h"

#include "api/api_controller.h"

void MainWindow::startApi() { api->start(); }

void MainWindow::acceptApiClient() { api->acceptClients(); }

QJsonObject MainWindow::rpc(const QJsonObject &request) { return api->rpc(request); }

const QString &MainWindow::apiName() const { return api->name(); }

const QString &MainWindow::apiToken() const { return api->token(); }

const QLocalServer &MainWindow::apiServer() const { return api->server(); }

const ApiWindows &MainWindow::apiWindows() const { return api->windows(); }

void MainWindow::runScript(SessionPage *page, QString path, QStringList arguments)
{
    // `path` and `arguments` are taken by value and moved on, which spares a second copy; the page
    // pointer is passed as it came, null included.
    api->runScript(page, std::move(path), std::move(arguments));
}

QProcessEnvironment MainWindow::scriptEnvironment(const SessionPage &page, qint64 streamStart) const
{
    return api->scriptEnvironment(page, streamStart);
}

void MainWindow::startScript(SessionPage &page, const QString &path, const QStringList &arguments,
                             QProcessEnvironment environment)
{
    api->startScript(page, path, arguments, std::move(environment));
}

void MainWindow::addScriptMenu(QMenu *menu) { api->addScriptMenu(menu); }
