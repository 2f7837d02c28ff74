#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// One OpenSSH public key line as it is written to authorized_keys.
struct PublicKeyLine {
    QString line;
    QString type;
    QString data;
    QString comment;
};

const QStringList &keyTypes();
QString expandPath(const QString &path);
QStringList findPublicKeys(const QJsonObject &session);
[[nodiscard]] bool parsePublicKey(const QString &text, PublicKeyLine &key, QString &error);
// The folder of authorized_keys on the server as the script names it, or "" with
// `error` set when the text could run as shell code there.
QString copyKeyFolder(const QJsonObject &session, QString &error);
QString copyKeyScript(const PublicKeyLine &key, const QString &folder);
