#pragma once

#include <QString>
#include <QStringList>

// The "queuedSftp" text a tab types at its first sftp prompt: one put line per
// path, ended by a carriage return. Each path sits in double quotes with
// backslash and double quote escaped, the only escapes sftp's argument parser
// takes inside quotes. A path holding a control character is refused: a line
// break would start a further sftp command (and "!" runs a local one).
[[nodiscard]] bool sftpPutQueue(const QStringList &paths, QString &queue, QString &error);
