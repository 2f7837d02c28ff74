#pragma once
// The real program run on a profile folder of a test's own: the files it reads and
// writes there, and the environment that keeps it off the user's own settings.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Every file of a profile folder by name, with the SHA-256 of its bytes and the
// time it was last written: what a refused import must leave exactly as it was.
inline QStringList profileFiles(const QString &folder)
{
    QStringList files;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        files << info.fileName() + QLatin1Char(' ')
                     + QString::fromLatin1(
                         QCryptographicHash::hash(readAll(info.filePath()), QCryptographicHash::Sha256).toHex())
                     + QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    return files;
}

// Offscreen, no update check, no askpass of the caller's, and runtime and
// configuration folders inside `dir`.
inline QProcessEnvironment programEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("CORVASO_NO_UPDATE_CHECK", "1");
    environment.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config-home"));
    environment.remove("CORVASO_ASKPASS");
    return environment;
}
