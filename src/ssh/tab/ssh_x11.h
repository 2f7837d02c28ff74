#pragma once

#include <QByteArray>
#include <QString>

// Reads DISPLAY ("host:display.screen", ":0", "unix:1.2" or a socket path with
// ":display"): a Unix socket path or a TCP host and port, and the screen number.
[[nodiscard]] bool sshParseDisplay(const QString &display, QString &socketPath, QString &host, int &port,
                                   int &screen);

// The MIT-MAGIC-COOKIE-1 cookie of the first matching line of `xauth list`.
QByteArray cookieFromXauth(const QString &output);

// The X11 connection setup request with the fake cookie replaced by the real one:
// 1 with `out` set, 0 while more bytes are needed, -1 when it must be refused.
int sshX11FixSetup(const QByteArray &setup, const QByteArray &fake, const QByteArray &real, QByteArray &out);

// A connected, non-blocking, close-on-exec stream socket to a Unix socket path (at
// most 107 bytes) or to a TCP host and port; -1 when it cannot be reached.
int sshConnectUnix(const QByteArray &path);
int sshConnectTcp(const QString &host, int port);
