#pragma once

#include <QJsonObject>
#include <QString>

// Typed connection text: a host ("server1", "server1:2222", "pat@server1") or a
// URI with one of the schemes ssh, ssh2, sftp, telnet, rlogin, tcp, raw and rdp.
// Every way of opening a connection text reads it here.

// Lays "protocol", "host", "port", "name" (the host) and, when the text names a
// user, "username" over `record`. False with a message naming what is wrong: no
// host, an unknown scheme or a port that is not a number from 1 to 65535.
[[nodiscard]] bool connectReadText(const QString &text, QJsonObject &record, QString &error);

// What to type instead of a text that names no host.
QString connectHint();
