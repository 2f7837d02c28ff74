#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <functional>

// How long a cancelled engine hears its peer: lrzsz asks again every 10 s, gkermit after
// its own 5 to 15 s time-out, and a busy machine stretches both.
constexpr int afterCancelListenMs = 35000;
// A peer that keeps asking after as many cancels is not reading them.
constexpr int afterCancelRepeats = 5;
// A peer that reads the cancel has ended by then; what comes sooner was on its way.
constexpr int afterCancelQuietMs = 1000;
// A peer still in the protocol is heard at least this often: lrzsz's blocks and
// requests, its sender's repeats, come sooner, and the cancel's answer within it.
constexpr int afterCancelHeardMs = 3000;

// What an engine hears from its peer after a cancel, the same for every protocol. A peer
// that missed the cancel (it threw its input away, or read it as data) asks again, after
// the quiet of its own time-out, and only that earns the cancel again: what it sent
// before it read the cancel is still on its way for a while, through a backed-up
// connection even seconds later, and once it has gone its shell holds the line, where
// the cancel would be keys. What each engine sends as its cancel is its own.
class AfterCancel {
public:
    // Milliseconds of a steady clock; tests put their own.
    std::function<qint64()> now;

    // The transfer was cancelled; `sent`: the cancel went out to the peer. `lastRequest`:
    // the request the peer made last before the cancel, -1 when none: the same request
    // after the quiet of its time-out is the peer asking again.
    void start(bool sent, int lastRequest = -1);
    void stop();
    bool listening() const;
    // A read from the peer begins; whether the line was quiet before it decides whether
    // a request in it can be one the peer made again.
    void read();
    // The peer asked for `request` (a packet or frame type, a block number) in the
    // current read. True when that is the peer asking again and the cancel goes out once
    // more now. `waiting`: the request itself shows the peer still there and waiting for
    // this very answer (a sender's EOT: no peer sends one after it has read a cancel).
    bool answers(int request, bool waiting = false);
    // The peer gave up too, with its own cancel: nothing more is answered, and its
    // cancels, which lrzsz repeats between its words, are no one's text.
    void peerCancelled();
    bool peerGaveUp() const { return gaveUp; }
    // `bytes` without the peer's cancels: runs of CANs and the BSs that follow them. A
    // lone CAN stays: a Zmodem header after the peer left is a new program's.
    QByteArray withoutCancels(QByteArrayView bytes);
    // A frame of the old peer's verified now, or it repeated its own request: it is still
    // in the protocol.
    void heardFrame();
    // Listening, and a frame of the peer's, its own cancel or ours was heard within the
    // last afterCancelHeardMs: what the user types now may reach it.
    bool peerStopping() const;

private:
    qint64 clock() const;

    qint64 until = -1;       // the end of listening, -1: not listening
    qint64 cancelSent = -1;  // when the cancel last went out, -1: never
    qint64 heardAt = -1;     // when the peer was last heard in the protocol, -1: never
    int repeats = 0;
    int lastRequest = -1;
    qint64 lastRequestAt = -1;
    qint64 lastReadAt = -1;
    bool quietBefore = true;  // the current read came after a quiet line
    bool gaveUp = false;
    bool inCancel = false;  // the last read ended inside the peer's cancel
};
