#pragma once

#include <QString>

// Credential secrets live only in the desktop's Secret Service, reached through
// `secret-tool`, under the attributes application=corvaso-terminal and
// credential=<id>. Each call runs the tool once and blocks the caller: at most
// 2 s to start and 5 s to finish (a hung tool is killed). The error text is
// written only on failure, so callers pass an empty one and test it afterwards.

[[nodiscard]] bool vaultStore(const QString &credentialId, const QString &secret, QString &error);
// The secret, trimmed; also returned when the tool failed, so look at `error` first.
QString vaultRead(const QString &credentialId, QString &error);
[[nodiscard]] bool vaultRemove(const QString &credentialId, QString &error);
