#pragma once

#include <QByteArray>

#include <memory>

class QTextDecoder;

// What a UTF-8 tab carries from one chunk to the next on its way to the screen.
struct Utf8ScreenState {
    QByteArray held;      // the start of a character cut by the end of a chunk
    bool atStart = true;  // nothing has reached the screen since the tab's settings were applied
    std::unique_ptr<QTextDecoder> decoder;  // set while invalid input is decoded, until it holds nothing
};

// The bytes for the terminal from the next received chunk: the chunk itself
// when it is valid UTF-8, else what decoding and encoding it gives (invalid
// bytes as U+FFFD), in both cases as a stream decoder would cut it.
QByteArray sessionUtf8ForScreen(Utf8ScreenState &state, const QByteArray &bytes);

// The length of the bytes before an unfinished character at their end.
qsizetype sessionUtf8Complete(const QByteArray &bytes);
// Valid UTF-8: no stray or missing continuation byte, overlong form, surrogate
// or code point past U+10FFFF.
bool sessionUtf8Valid(const char *data, qsizetype size);
