#pragma once

#include <QJsonObject>
#include <QString>

// A log file name or log line for one session: %NAME% environment variables
// first, then the %-placeholders (host, name, folder, port, date and time parts).
// Whatever cannot be expanded stays as written.
QString expandLogName(const QString &pattern, const QJsonObject &session);

