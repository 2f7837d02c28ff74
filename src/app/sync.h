#pragma once

#include <QString>
#include <QStringList>

struct Config;

struct SyncResult {
    int changes = 0;  // changes made to the local settings from the merged state
    QString error;    // empty on success
};

// Keeps the shareable settings of several computers alike through one JSON file,
// "corvaso-sync.json", in a folder that an outside service mirrors. Every run is a
// three-way merge of the local document, this computer's baseline of the last merge
// (root "syncState") and the file, item by item by modification time, with
// deletions carried as tombstones. The settings file itself is not saved here.
struct Sync {
    // Session keys that name things of one computer only; they never travel.
    static const QStringList localFields;

    // `nowMs` is read once by the caller; every time the run stamps is this value.
    [[nodiscard]] static SyncResult run(Config &config, const QString &folder, qint64 nowMs);
};
