/*
 * Describes the SSH key form, supplies its starting values, turns the answers into ssh-keygen
 * arguments and prepares the folder for the key. The JSON keys algorithm, bits, file and comment
 * tie the rows, the starting values and the arguments together, so a renamed key must change in
 * all three.
 */
#include "tools/key_generation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QList<Field> keygenFields()
{
    const QString group = QStringLiteral("Key Generation");
    return {
        f(QStringLiteral("algorithm"), QStringLiteral("Algorithm"), QStringLiteral("enum"), group,
          QStringLiteral("ed25519"), {QStringLiteral("ed25519"), QStringLiteral("rsa"), QStringLiteral("ecdsa")}),
        f(QStringLiteral("bits"), QStringLiteral("RSA bits"), QStringLiteral("int"), group, 3072, {}, 2048, 8192),
        f(QStringLiteral("file"), QStringLiteral("Output private key path"), QStringLiteral("string"), group,
          QString()),
        f(QStringLiteral("comment"), QStringLiteral("Comment"), QStringLiteral("string"), group, QString()),
    };
}

QJsonObject keygenStartValues()
{
    return QJsonObject{
        {"algorithm", "ed25519"},
        {"bits", 3072},
        {"file", QDir::homePath() + QStringLiteral("/.ssh/corvaso_ed25519")},
        {"comment", "Corvaso Terminal key"},
    };
}

QStringList keygenArguments(const QJsonObject &values)
{
    const QString algorithm = values.value("algorithm").toString();
    QStringList arguments{QStringLiteral("-t"), algorithm, QStringLiteral("-f"), values.value("file").toString(),
                          QStringLiteral("-C"), values.value("comment").toString()};
    // The size is passed for RSA alone: rsa with 4096 bits ends in "-b", "4096", while ed25519
    // ignores the bits row. A bits value that is not an integer falls back to 3072.
    if (algorithm == QLatin1String("rsa"))
        arguments << QStringLiteral("-b") << QString::number(values.value("bits").toInt(3072));
    return arguments;
}

bool keygenPrepareFolder(const QString &keyPath, QString &error)
{
    const QString folder = QFileInfo(keyPath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    // mkpath() also makes missing parents, but the owner-only permissions are set on the last
    // folder alone.
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        error = QStringLiteral("The folder ") + QDir::toNativeSeparators(folder) + QStringLiteral(" cannot be made.");
        return false;
    }
    return true;
}
