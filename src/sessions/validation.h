#pragma once

#include <QJsonObject>
#include <QString>

// The check every session passes before it is opened or saved. Pure: it reads
// the record and reports the first failing check's message in error.
[[nodiscard]] bool validateSession(const QJsonObject &session, QString &error);
