#pragma once

#include <QString>

class QLocalServer;

// Listens under `name`, else under "/tmp/" + name; the socket file is made by Qt in
// a private folder, given owner-only access there and then moved into place. On
// success `name` holds the name actually listened under; on failure `error` holds
// the first attempt's error text.
[[nodiscard]] bool apiListen(QLocalServer &server, QString &name, QString &error);

// Writes "api.json" (pid, socket name, token) into the profile folder, readable by
// its owner only. The folder, made when missing, is set to owner-only access
// whether or not it existed.
void apiPublish(const QString &profileDir, const QString &name, const QString &token);

// Removes "api.json" from the profile folder when it still names this process and
// `name`: a later run of the same profile may have published its own since.
void apiUnpublish(const QString &profileDir, const QString &name);
