#pragma once

// What the feed check and the installer share; not for other subsystems.

#include <QList>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;

QNetworkAccessManager *updateNetwork();
QNetworkRequest updateRequest(const QString &url);
QList<qint32> updateVersionParts(const QString &text);
