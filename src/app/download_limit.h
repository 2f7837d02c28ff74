#pragma once

#include <QString>

class QNetworkReply;

// Qt's transfer timeout counts only silence, so a host that sends a byte now and then
// keeps a download going for ever. This aborts `reply` once it has run `limitMs` in all.
void downloadSetTotalLimit(QNetworkReply *reply, int limitMs);

// True when the total limit ended `reply`: Qt reports that abort, its own transfer
// timeout and every other abort with the same cancellation error.
bool downloadOverTotalLimit(const QNetworkReply *reply);

// A limit as messages name it: "1.5 seconds", "120 seconds", "2 hours".
QString downloadLimitText(int limitMs);
