#pragma once

#include <QByteArray>

#include <deque>

// Bytes kept in the chunks they were read in and taken from the front in slices of any
// size, so a slice copies only what it takes. Not locked: its owner guards it.
class ByteQueue {
public:
    void append(const QByteArray &bytes);
    // At most `limit` bytes from the front; empty when nothing waits.
    QByteArray take(qsizetype limit);
    qsizetype size() const { return bytes; }
    bool isEmpty() const { return bytes == 0; }

private:
    std::deque<QByteArray> chunks;
    qsizetype bytes = 0;
};
