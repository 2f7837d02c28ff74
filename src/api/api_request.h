#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// The wire format of the automation API: one JSON object per line each way.

// The most a connection may buffer before its request line ends.
constexpr qsizetype apiRequestLimit = 4194304;

// The refusal every request that fails the token check gets, and nothing more.
QJsonObject apiRefusal();

// The reply to an answered request: "ok" exactly when the result holds no "error".
QJsonObject apiReply(const QJsonObject &result);

// One reply as sent: compact JSON and a line feed.
QByteArray apiReplyLine(const QJsonObject &reply);

// True when `candidate` is a JSON string equal to one of the accepted tokens. Each
// comparison takes the same time wherever the first difference lies.
[[nodiscard]] bool apiTokenAccepted(const QJsonValue &candidate, const QStringList &accepted);

// Parses a request line; false when it is no JSON. A document that is not an object
// reads as an empty object, which carries no token.
[[nodiscard]] bool apiParseRequest(const QByteArray &line, QJsonObject &request);

// A fresh token: two braced UUIDs, 76 characters.
QString apiNewToken();
