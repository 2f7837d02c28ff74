#pragma once

#include <QString>

#include <libssh/libssh.h>

class SshHelperThreads;
class SshIo;

// Whether the certificate file (a leading "~" allowed) holds an OpenSSH Ed25519 user certificate.
bool sshIsEd25519Certificate(const QString &cert);

// Offers the Ed25519 certificate `cert` for `key` through an in-process agent that
// lives as long as the session keeps its socket, on a thread `helpers` owns. A libssh
// authentication result; every set-up failure is said through `io` and gives
// SSH_AUTH_DENIED.
int sshEd25519CertificateLogin(ssh_session session, const QString &cert, ssh_key key, SshIo &io,
                               SshHelperThreads &helpers);
