#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Which stored credential a connecting session sends, shared by the connect and
// by what judges settings from outside.

// The setting that names the credential a protocol logs in with, or none: SSH
// and Telnet send no stored credential.
QString credentialSetting(const QString &protocol);

// The first credential record whose "name" is the value, else the first whose "id" is.
QJsonObject findCredential(const QJsonArray &credentials, const QString &value);

struct Config;

// The name or id of the credential a session logs in with on its protocol, or empty.
QString sessionCredentialReference(const QJsonObject &session);

// The credential record `reference` resolves to in `config`'s credentials, or empty.
QJsonObject credentialRecord(const Config &config, const QString &reference);

// The user name a credential record logs in as.
QString credentialUserName(const QJsonObject &credential);
