#pragma once

#include "app/config.h"
#include "sync/sync.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

// A merge run on a copy of the settings, away from the window.
struct SyncAside {
    QJsonObject before;  // the settings the copy was taken from
    Config merged;       // the copy, merged
    SyncResult result;
};

// Whether a merge of these settings with the folder's file is large enough to keep
// the window from answering for a noticeable time (a first join of thousands of
// sessions); smaller ones are quicker run where they are than handed over.
bool syncIsLarge(const Config &config, const QString &folder);

// Merges a copy of `config` on a thread of the pool; `done` then runs on the GUI
// thread with the outcome, unless `context` is gone by then.
void runSyncAside(const Config &config, const QString &folder, qint64 nowMs, const QStringList &trusted,
                  QObject *context, std::function<void(SyncAside &)> done);
