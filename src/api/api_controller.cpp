/*
 * Runs the local server through which scripts reach the application. start() picks a name and a
 * token, listens and publishes both; acceptClients() gives each connection to an ApiConnection,
 * which calls back to check the token and then to have the request answered. answer() either
 * leaves the reply to a deferred handler or makes it at once with rpc(). The destructor withdraws
 * what start() published.
 */
#include "api/api_controller.h"

#include "api/api_connection.h"
#include "api/api_publish.h"
#include "api/api_request.h"
#include "window/window.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QUuid>

ApiController::ApiController(MainWindow &window) : window(window) {}

// The socket goes with the server; the file that names it goes too, so nothing
// points a script at a run that has ended.
ApiController::~ApiController()
{
    if (apiServer.isListening() && !publishedIn.isEmpty())
        apiUnpublish(publishedIn, apiName);
}

void ApiController::start()
{
    apiName = QStringLiteral("corvaso-") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(10);
    apiToken = apiNewToken();
    QString error;
    if (!apiListen(apiServer, apiName, error)) {
        window.activityLog->appendPlainText(QStringLiteral("Script API unavailable, so scripts cannot run: ") + error);
        return;
    }
    QObject::connect(&apiServer, &QLocalServer::newConnection, &apiServer, [this] { acceptClients(); });
    // Set only once the server listens, so after a failed start it stays empty and the destructor
    // withdraws nothing.
    publishedIn = window.config.dir;
    apiPublish(publishedIn, apiName, apiToken);
}

void ApiController::acceptClients()
{
    // One signal can stand for several waiting clients, so the queue is emptied each time.
    while (QLocalSocket *client = apiServer.nextPendingConnection()) {
        ApiConnection::adopt(client, {
            [this](const QJsonValue &token) { return apiTokenAccepted(token, QStringList{apiToken} + scriptTokens); },
            [this](const QJsonObject &request, const ApiConnection::Reply &reply, QLocalSocket *client) {
                answer(request, reply, client);
            },
        });
    }
}

QJsonObject ApiController::rpc(const QJsonObject &request)
{
    return apiDispatch(window, apiWindows, request);
}

void ApiController::answer(const QJsonObject &request, const ApiConnection::Reply &reply, QLocalSocket *client)
{
    // A handler that returns true has taken over `reply`; the immediate answer runs only if both
    // decline, so that the request is not answered twice.
    if (!apiDialogLater(window, request, reply, client) && !apiBbsDirLater(window, request, reply, client))
        reply(apiReplyLine(apiReply(rpc(request))));
}
