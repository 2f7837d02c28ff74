#pragma once

#include <QString>

#include <functional>

class QObject;

// Credential secrets live only in the desktop's Secret Service, reached through
// `secret-tool`, under the attributes application=corvaso-terminal and
// credential=<id>. Each call runs the tool once, allowing it 2 s to start and 5 s
// to finish (a hung tool is killed). The secret only ever travels on the tool's
// standard input and output, never in its arguments, and our copies are wiped.

// Storing and removing that block the caller, for callers without a window; the error
// text is written only on failure, so callers pass an empty one and test it.
[[nodiscard]] bool vaultStore(const QString &credentialId, const QString &secret, QString &error);
[[nodiscard]] bool vaultRemove(const QString &credentialId, QString &error);

// The same without blocking, for a window that must go on answering meanwhile (a
// locked wallet waits for its unlock prompt). `done` gets an error text that is empty
// on success; it runs once, from the event loop of the calling thread, and not at all
// when `context` is destroyed first, which also kills the tool.
using VaultDone = std::function<void(const QString &error)>;
void vaultStoreAsync(const QString &credentialId, const QString &secret, QObject *context, VaultDone done);
void vaultRemoveAsync(const QString &credentialId, QObject *context, VaultDone done);

// Reading never blocks. `done` gets the secret, trimmed, and an error text that is
// empty on success (the secret comes also on failure, so look at the error first);
// it runs as `done` above.
using VaultReadDone = std::function<void(const QString &secret, const QString &error)>;
void vaultRead(const QString &credentialId, QObject *context, VaultReadDone done);
