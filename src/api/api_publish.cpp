#include "api/api_publish.h"

#include "app/save_file.h"

#include <QCoreApplication>
#include <QDir>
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
    // The folder holds the token and the settings: an existing folder open to
    // others (say 0755 from an older version or a hand-made one) is closed too.
    QDir().mkpath(profileDir);
    QFile::setPermissions(profileDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(QDir(profileDir).filePath(QStringLiteral("api.json")));
    const QJsonObject published{
        {"pid", QCoreApplication::applicationPid()}, {"socket", name}, {"token", token}};
    // The token is the key to the program: never readable by anyone else, not even briefly.
    (void)saveFileWrite(file, QJsonDocument(published).toJson(QJsonDocument::Indented),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void apiUnpublish(const QString &profileDir, const QString &name)
{
    const QString path = QDir(profileDir).filePath(QStringLiteral("api.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject published = QJsonDocument::fromJson(file.read(65536)).object();
    file.close();
    if (published.value("pid").toInteger() == QCoreApplication::applicationPid()
        && published.value("socket").toString() == name)
        QFile::remove(path);
}
