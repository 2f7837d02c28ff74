#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

// The first index `from`, at least `first`, from which `data` followed by the frame end
// `kind` carries `crc` (as received: CRC-32 least significant byte first, CRC-16 most
// significant first); -1 when no such tail does. One pass, whatever the size.
qsizetype zmodemVerifiedFrom(QByteArrayView data, char kind, QByteArrayView crc, bool crc32, qsizetype first = 0);

// A CRC-32 subpacket that failed because one run of words was written into it (a sender
// printing its progress while its data waits in a buffer): the run [from, to) of `data`
// without which it verifies, the only one that does; false when none, or more than one,
// does. A run holding a byte no terminal shows is no one's words.
bool zmodemWordsInSubpacket(QByteArrayView data, char kind, QByteArrayView crc, qsizetype &from, qsizetype &to);

// Of a subpacket that failed its check: the run [from, to) of `data` without which it
// verifies, from `first` on: words before a tail that verifies (from 0), or words written
// into it (CRC-32 only, see above); false when no such run is found.
bool zmodemWordsToLeaveOut(QByteArrayView data, char kind, QByteArrayView crc, bool crc32, qsizetype first,
                           qsizetype &from, qsizetype &to);

// Finds a sender's data stream again after the reader lost its place in it: every byte
// that arrives is read as subpacket data, and at each subpacket end the bytes since the
// last end are checked against its CRC, their tail too (what came first may be words or a
// cut subpacket's rest). Only a check that holds says the stream is there.
class ZmodemResync {
public:
    enum class Step { More, Verified, Failed };

    void start(bool crc32);
    void stop() { running = false; }
    bool active() const { return running; }
    Step step(unsigned char received);
    // The raw bytes read since the last subpacket end.
    const QByteArray &sinceEnd() const { return raw; }
    // Of the subpacket end just read: its kind; when it verified, the raw bytes of the
    // words without which it did, and how many raw bytes the rest took, end and CRC too.
    char end() const { return kind; }
    const QByteArray &before() const { return words; }
    qsizetype verifiedBytes() const { return verified; }

private:
    enum class State { Data, Escape, Crc, CrcEscape };

    void keep(char decoded, qsizetype rawStart);

    bool running = false;
    bool crc32 = false;
    State state = State::Data;
    QByteArray raw;                  // since the last subpacket end, the newest kept
    QByteArray window;               // those bytes decoded
    std::vector<qsizetype> rawFrom;  // where in `raw` each decoded byte began
    qsizetype escapeAt = 0;          // where in `raw` the escape being read began
    qsizetype endAt = 0;             // where in `raw` the subpacket end began
    QByteArray crc;
    char kind = 0;
    QByteArray words;
    qsizetype verified = 0;
};
