#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>

// IBM code page 437, the character set of BBS screens and of the VGA font.

// The characters of the bytes 0x80-0xFF, index = byte - 0x80; all distinct, all in the BMP.
const std::array<char16_t, 128> &cp437High();

// One UTF-16 unit per byte: 0x00-0x7F as themselves (controls included), the rest via cp437High().
QString cp437ToUnicode(const QByteArray &bytes);

// Decodes with `decode`, then shows control bytes the way a PC screen does: NUL is dropped,
// BEL BS TAB LF CR ESC stay controls, the other C0 bytes become their glyphs and DEL a house.
QString cp437BbsToUnicode(const QByteArray &bytes,
                          const std::function<QString(const QByteArray &)> &decode = cp437ToUnicode);

// One byte per UTF-16 unit; a unit that no CP437 byte shows becomes '?', so a character
// outside the BMP (a surrogate pair) becomes "??".
QByteArray unicodeToCp437(const QString &text);
