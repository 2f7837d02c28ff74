#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSaveFile>

// Opens the save file unbuffered, gives the file that the commit puts in place
// the permissions (when any are named) before a byte is written, writes every
// byte and commits. On false the old file is untouched, out.errorString() says
// why, and the temporary file goes when `out` is destroyed.
//
// Unbuffered on purpose: a buffered save file that hits a full disk or a size
// limit while flushing at commit puts a cut-off file in place and reports
// success. Writing directly shows the short write.
[[nodiscard]] bool saveFileWrite(QSaveFile &out, const QByteArray &bytes,
                                 QFileDevice::Permissions permissions = {});
