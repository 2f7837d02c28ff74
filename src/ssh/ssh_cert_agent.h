#pragma once

#include <QByteArray>

// A one-identity SSH agent on `fd`: lists the certificate, signs with the Ed25519 seed
// for it, fails everything else. Ends when the peer closes or a frame is malformed,
// then wipes the seed and closes `fd`. Runs on a thread of its own.
void serveCertificateAgent(int fd, QByteArray certificate, QByteArray comment, QByteArray seed);

// Reads exactly n bytes; false at end of stream or on an error.
[[nodiscard]] bool recvExact(int fd, char *buffer, int n);

// One SSH wire string at `pos`. A short length field leaves `pos` alone; a string that
// runs past the end, or an `ok` already false, yields nothing.
QByteArray readString(const QByteArray &data, int &pos, bool &ok);
