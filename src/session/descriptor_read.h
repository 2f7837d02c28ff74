#pragma once

#include <QByteArray>

// Reads a non-blocking descriptor until it would block or `limit` bytes are in. Its
// buffer is reused by every read, so a flood's slices allocate nothing but their copy.
class DescriptorRead {
public:
    // A serial line set to return at once reads nothing as zero bytes, not as an end.
    explicit DescriptorRead(bool zeroIsEnd = true) : zeroIsEnd(zeroIsEnd) {}

    // `ended`: the descriptor is at its end or failed (an EIO from a terminal whose
    // other side closed included).
    QByteArray read(int fd, qsizetype limit, bool &ended);

private:
    QByteArray buffer;
    bool zeroIsEnd;
};
