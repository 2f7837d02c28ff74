#pragma once

#include <QByteArray>

// Bytes waiting for a non-blocking descriptor, written from the front. Written bytes are
// skipped and cut off only now and then, so a large paste does not move its tail per write.
// Not locked: its owner guards it.
class WriteQueue {
public:
    void append(const QByteArray &bytes) { data.append(bytes); }
    // Writes what the descriptor takes now. False: it failed, and all that waited is dropped.
    bool writeTo(int fd);
    qsizetype size() const { return data.size() - sent; }
    bool isEmpty() const { return size() == 0; }
    QByteArray takeAll();
    void clear()
    {
        data.clear();
        sent = 0;
    }

private:
    QByteArray data;
    qsizetype sent = 0;
};
