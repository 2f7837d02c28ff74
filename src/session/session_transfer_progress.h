#pragma once

#include <QString>

// What the transfer progress window shows of one file: its label, and the bar's
// maximum and value (maximum 0 makes a busy bar, for a size nobody announced).
struct SessionTransferProgress {
    QString label;
    int maximum = 0;
    int value = 0;
};

SessionTransferProgress sessionTransferProgress(const QString &name, qint64 done, qint64 total, bool sending,
                                                qint64 elapsedMs);
