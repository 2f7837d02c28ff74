#include "window/window.h"

#include "api/api_connection.h"
#include "api/api_publish.h"
#include "api/api_request.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QUuid>

void MainWindow::startApi()
{
    apiName = QStringLiteral("corvaso-") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(10);
    apiToken = apiNewToken();
    QString error;
    if (!apiListen(apiServer, apiName, error)) {
        activityLog->appendPlainText(QStringLiteral("Script API unavailable, so scripts cannot run: ") + error);
        return;
    }
    QObject::connect(&apiServer, &QLocalServer::newConnection, this, [this] { acceptApiClient(); });
    apiPublish(config.dir, apiName, apiToken);
}

void MainWindow::acceptApiClient()
{
    while (QLocalSocket *client = apiServer.nextPendingConnection()) {
        ApiConnection::adopt(client, {
            [this](const QJsonValue &token) { return apiTokenAccepted(token, QStringList{apiToken} + scriptTokens); },
            [this](const QJsonObject &request) { return rpc(request); },
        });
    }
}
