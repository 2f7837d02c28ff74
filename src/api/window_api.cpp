#include "window/window.h"

#include "app/save_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QUuid>

namespace {

constexpr qsizetype maxRequestBytes = 4 * 1024 * 1024;

QByteArray replyLine(const QJsonObject &reply)
{
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

void MainWindow::startApi()
{
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(10);
    apiName = QStringLiteral("corvaso-") + QString::number(QCoreApplication::applicationPid())
        + QLatin1Char('-') + suffix;
    apiToken = QUuid::createUuid().toString(QUuid::WithBraces) + QUuid::createUuid().toString(QUuid::WithBraces);

    apiServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!apiServer.listen(apiName)) {
        const QString firstError = apiServer.errorString();
        const QString fallback = QStringLiteral("/tmp/") + apiName;
        if (!apiServer.listen(fallback)) {
            activityLog->appendPlainText(QStringLiteral("Script API unavailable, so scripts cannot run: ") + firstError);
            return;
        }
        apiName = fallback;
    }
    QObject::connect(&apiServer, &QLocalServer::newConnection, this, [this] { acceptApiClient(); });

    QDir().mkpath(config.dir);
    QFile::setPermissions(config.dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(config.dir + QStringLiteral("/api.json"));
    const QJsonObject published{
        {"pid", QCoreApplication::applicationPid()}, {"socket", apiName}, {"token", apiToken}};
    if (saveFileWrite(file, QJsonDocument(published).toJson(QJsonDocument::Indented)))
        QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void MainWindow::acceptApiClient()
{
    while (QLocalSocket *client = apiServer.nextPendingConnection()) {
        QObject::connect(client, &QLocalSocket::disconnected, client, [client] {
            if (!client->property("busy").toBool())
                client->deleteLater();
        });
        QObject::connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (client->property("busy").toBool())
                return;
            QByteArray buffer = client->property("buffer").toByteArray() + client->readAll();
            if (buffer.size() > maxRequestBytes) {
                client->disconnectFromServer();
                return;
            }
            const qsizetype newline = buffer.indexOf('\n');
            if (newline < 0) {
                client->setProperty("buffer", buffer);
                return;
            }
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(buffer.left(newline), &parseError);
            const QJsonObject request = document.object();
            QJsonObject reply;
            if (parseError.error != QJsonParseError::NoError || !request.value("token").isString()
                || request.value("token").toString() != apiToken) {
                reply = {{"ok", false}, {"error", "Invalid request or authentication"}};
            } else {
                client->setProperty("busy", true);
                const QJsonObject result = rpc(request);
                client->setProperty("busy", false);
                if (client->state() != QLocalSocket::ConnectedState) {
                    client->deleteLater();
                    return;
                }
                reply = {{"ok", !result.contains("error")}, {"result", result}};
                if (result.contains("error"))
                    reply.insert("error", result.value("error"));
            }
            client->write(replyLine(reply));
            client->flush();
            client->disconnectFromServer();
        });
    }
}
