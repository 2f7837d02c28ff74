#pragma once

#include <QJsonObject>
#include <QString>

// Where a resolved session (Config::effective) connects, in a question's words.

QString sessionProtocol(const QJsonObject &session);
QString sessionName(const QJsonObject &session);

// "rlogin://host:513", "the local shell", "serial device /dev/ttyS0", followed by
// the jump host or proxy the session's protocol goes through.
QString sessionDestination(const QJsonObject &session);
