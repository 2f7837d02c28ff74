#pragma once

#include <QByteArray>
#include <QString>

// Clipboard text as the remote desktop's clipboard channel carries it: UTF-16
// little-endian, CR LF line ends, one terminating NUL character.
QByteArray rdpClipboardWire(const QString &text);
// The local text of clipboard data from the server: cut at the first NUL, LF line ends.
QString rdpClipboardText(const QByteArray &wire);
