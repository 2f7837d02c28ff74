#pragma once

#include <QByteArray>
#include <QString>

// The client side of the automation API's framing: one connection, one request line,
// one reply line.

inline constexpr qsizetype apiRequestLimit = 4194304;  // the request line, its line feed included
inline constexpr qsizetype apiReplyLimit = 16777216;   // reply bytes held while no line feed came

// Sends `line` (ending in a line feed) to the server `socketName` and returns the reply's
// bytes before its first line feed. A request that may ask the user waits for its reply
// without limit.
[[nodiscard]] bool apiExchange(const QString &socketName, const QByteArray &line, bool asksUser,
                               int budgetMs, QByteArray &replyLine, QString &error);
// The operations whose reply waits for the user's answer to a question: the "dialog."
// family, and connecting or saving a BBS that asks how to log in.
[[nodiscard]] bool apiAsksUser(const QString &op);
