#pragma once

#include <QString>

// The automatic reconnect's policy, apart from any tab's state.

// Seconds before the next automatic reconnect: base doubled per failed attempt,
// never above max(base, 300).
int sessionReconnectDelaySeconds(int base, int attempts);
// Whether a reconnect cannot help after an end for this reason.
bool sessionPermanentFailure(const QString &reason);
