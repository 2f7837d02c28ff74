#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <functional>

// How long a cancelled engine hears its peer: lrzsz asks again every 10 s, gkermit after
// its own 5 to 15 s time-out, and a busy machine stretches both.
constexpr int afterCancelListenMs = 35000;
// A peer that keeps on in the protocol after as many cancels is not reading them.
constexpr int afterCancelRepeats = 5;
// A peer still in the protocol is heard at least this often: lrzsz's blocks and
// requests, its sender's repeats, come sooner, and the cancel's answer within it.
constexpr int afterCancelHeardMs = 3000;

// What an engine hears from its peer after a cancel, the same for every protocol. Only
// the protocol's own checks decide: a frame of the old peer's that verifies shows it is
// still in the protocol, and only such a frame earns the cancel again; whatever else
// comes is no one's request, and once the peer has gone its shell holds the line, where
// the cancel would be keys. What each engine sends as its cancel is its own.
class AfterCancel {
public:
    // Milliseconds of a steady clock; tests put their own.
    std::function<qint64()> now;

    // The transfer was cancelled; `sent`: the cancel went out to the peer.
    void start(bool sent);
    void stop();
    bool listening() const;
    // The old peer asked again in a frame that verified: true when the cancel goes to it
    // once more, in answer. After afterCancelRepeats the line is left alone.
    bool cancelAgain();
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

    qint64 until = -1;    // the end of listening, -1: not listening
    qint64 heardAt = -1;  // when the peer was last heard in the protocol, -1: never
    int repeats = 0;
    bool gaveUp = false;
    bool inCancel = false;  // the last read ended inside the peer's cancel
};
