#pragma once

// The release signature check the installer runs; not for other subsystems.

#include <QByteArray>
#include <QString>

// True when `signature` is the Ed25519 signature of the whole file at `path` under the
// PEM public key. Reads the file through a mapping, so it runs on any thread.
[[nodiscard]] bool updateCheckSignature(const QString &path, const QByteArray &signature,
                                        const QByteArray &publicKeyPem, QString &error);
