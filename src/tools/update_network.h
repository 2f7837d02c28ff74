#pragma once

// What the feed check and the installer share; not for other subsystems.

#include <QList>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

QNetworkAccessManager *updateNetwork();
QNetworkRequest updateRequest(const QString &url);
qint64 updateDeclaredLength(QNetworkReply *reply);  // Content-Length, 0 when not given
QList<qint32> updateVersionParts(const QString &text);
