#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// How every operation reads its request's fields: a member of the wrong type
// reads as the default, so no request can steer an operation into a bad state.

QString apiText(const QJsonObject &request, const QString &key, const QString &fallback = QString());
int apiInt(const QJsonObject &request, const QString &key);  // 0 unless a whole 32-bit number
QList<int> apiInts(const QJsonObject &request, const QString &key);  // elements read like apiInt
bool apiBool(const QJsonObject &request, const QString &key);  // true only for JSON true
QStringList apiTexts(const QJsonObject &request, const QString &key);  // elements read as texts

// A failed operation's result: exactly one member, "error".
QJsonObject apiError(const QString &message);
