#include "api/api_publish.h"

#include "app/save_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QSaveFile>

bool apiListen(QLocalServer &server, QString &name, QString &error)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (server.listen(name))
        return true;
    error = server.errorString();
    const QString fallback = QStringLiteral("/tmp/") + name;
    if (!server.listen(fallback))
        return false;
    name = fallback;
    return true;
}

void apiPublish(const QString &profileDir, const QString &name, const QString &token)
{
    if (!QFileInfo::exists(profileDir)) {
        QDir().mkpath(profileDir);
        QFile::setPermissions(profileDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QSaveFile file(QDir(profileDir).filePath(QStringLiteral("api.json")));
    const QJsonObject published{
        {"pid", QCoreApplication::applicationPid()}, {"socket", name}, {"token", token}};
    // The token is the key to the program: never readable by anyone else, not even briefly.
    (void)saveFileWrite(file, QJsonDocument(published).toJson(QJsonDocument::Indented),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
