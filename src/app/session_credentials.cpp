/*
 * Finds the credential a session logs in with: the protocol picks the setting, the setting's text
 * is the reference, and that text is matched against the config's records. A step that finds
 * nothing returns an empty value, which the next one passes on.
 */
#include "app/session_credentials.h"

#include "app/config.h"

QString credentialSetting(const QString &protocol)
{
    if (protocol == QLatin1String("RDP"))
        return QStringLiteral("rdpCredential");
    if (protocol == QLatin1String("RLogin"))
        return QStringLiteral("rloginCredential");
    return {};
}

QJsonObject findCredential(const QJsonArray &credentials, const QString &value)
{
    for (const QJsonValue &item : credentials) {
        if (item.toObject().value("name").toString() == value)
            return item.toObject();
    }
    for (const QJsonValue &item : credentials) {
        if (item.toObject().value("id").toString() == value)
            return item.toObject();
    }
    return {};
}

QString sessionCredentialReference(const QJsonObject &session)
{
    const QString setting = credentialSetting(session.value("protocol").toString());
    return setting.isEmpty() ? QString() : session.value(setting).toString().trimmed();
}

QJsonObject credentialRecord(const Config &config, const QString &reference)
{
    // An empty reference must stop here: a record without a name reads as "" and would match it.
    return reference.isEmpty() ? QJsonObject() : findCredential(config.root.value("credentials").toArray(), reference);
}

QString credentialUserName(const QJsonObject &credential)
{
    return credential.value("username").toString();
}
