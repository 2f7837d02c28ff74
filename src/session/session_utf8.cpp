// The screen's road for a UTF-8 tab: received bytes go to the terminal as
// they came instead of being decoded and encoded again, whenever that gives
// the terminal the same bytes the decoder's road would.

#include "session/session_utf8.h"

#include <QString>
#include <QTextCodec>
#include <utility>

#include <cstring>

namespace {

bool continuation(uchar b)
{
    return (b & 0xC0) == 0x80;
}

// Bytes a character that starts with lead byte b takes, 0 for no lead byte.
int sequenceLength(uchar b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF)
        return 3;
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

}  // namespace

qsizetype sessionUtf8Complete(const QByteArray &bytes)
{
    // Qt's decoder waits for the rest of a lead byte followed only by
    // continuation bytes; anything else at the end it reports at once.
    const qsizetype n = bytes.size();
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const uchar b = d[n - back];
        if (continuation(b))
            continue;
        const int length = sequenceLength(b);
        return length > back ? n - back : n;
    }
    return n;
}

bool sessionUtf8Valid(const char *data, qsizetype size)
{
    const auto *d = reinterpret_cast<const uchar *>(data);
    qsizetype i = 0;
    while (i < size) {
        // Eight plain ASCII bytes at a time: the common case of terminal output.
        if (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, d + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const uchar b = d[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const int length = sequenceLength(b);
        if (length == 0 || i + length > size)
            return false;
        const uchar second = d[i + 1];
        // Overlong forms, surrogates and code points past U+10FFFF.
        const uchar low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const uchar high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high)
            return false;
        for (int k = 2; k < length; ++k)
            if (!continuation(d[i + k]))
                return false;
        i += length;
    }
    return true;
}

QByteArray sessionUtf8ForScreen(Utf8ScreenState &state, const QByteArray &bytes)
{
    if (state.decoder) {
        // Still on the decoder's road, until it has no cut character left.
        const QString text = state.decoder->toUnicode(bytes);
        if (!state.decoder->needsMoreData())
            state.decoder.reset();
        return text.toUtf8();
    }
    const QByteArray held = std::exchange(state.held, QByteArray());
    const bool atStart = state.atStart;
    QByteArray data = held.isEmpty() ? bytes : held + bytes;
    // A byte-order mark opening the stream is dropped, as the decoder drops it.
    static const QByteArray mark = QByteArrayLiteral("\xef\xbb\xbf");
    qsizetype from = 0;
    if (atStart) {
        if (data.size() < mark.size() && mark.startsWith(data)) {
            state.held = data;
            return QByteArray();
        }
        state.atStart = false;
        if (data.startsWith(mark))
            from = mark.size();
    }
    // The unfinished character at the end waits, as it waits in a stream decoder.
    const qsizetype complete = sessionUtf8Complete(data);
    state.held = data.mid(complete);
    if (sessionUtf8Valid(data.constData() + from, complete - from)) {
        data.truncate(complete);
        if (from > 0)
            data.remove(0, from);
        return data;
    }
    // Invalid bytes: the decoder's own answer, from the state a stream decoder
    // would be in; its replacements differ when a character is cut by a read.
    const QTextCodec::ConversionFlags flags = atStart ? QTextCodec::DefaultConversion : QTextCodec::IgnoreHeader;
    // After an error it may hold other bytes than a valid stream would, so it
    // carries on while it holds any.
    state.held.clear();
    state.decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder(flags));
    QString text = state.decoder->toUnicode(held);
    text += state.decoder->toUnicode(bytes);
    if (!state.decoder->needsMoreData())
        state.decoder.reset();
    return text.toUtf8();
}
