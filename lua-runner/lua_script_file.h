#pragma once

#include <QByteArray>
#include <QString>

inline constexpr qint64 luaScriptLimit = 16777216;

// Reads the script at `path` (absolute) whole, refusing one over the limit before reading.
[[nodiscard]] bool luaReadScript(const QString &path, QByteArray &text, QString &error);

// Drops a UTF-8 byte-order mark and a "#!" line; the line feed stays so line numbers match the file.
void luaStripScriptHeader(QByteArray &text);
