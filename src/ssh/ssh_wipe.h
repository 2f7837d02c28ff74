#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>

// Secrets are overwritten before their memory goes back to the allocator. The caller
// must hold the only reference; a shared array would be copied, not wiped.
inline void sshWipe(QByteArray &secret)
{
    if (!secret.isEmpty() && !secret.isDetached())
        secret.clear();   // someone else holds the bytes; wiping would only copy them
    if (!secret.isEmpty())
        ::explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

inline void sshWipe(QString &secret)
{
    if (!secret.isEmpty() && secret.isDetached())
        ::explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

inline void sshWipe(char *secret)
{
    if (secret)
        ::explicit_bzero(secret, std::strlen(secret));
}
