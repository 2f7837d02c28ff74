#pragma once

#include <QtGlobal>

#include <functional>

// What an engine hears from its peer after a cancel. A peer that missed the cancel (it
// threw its input away, or read it as data) asks again, and only that earns the cancel
// again: what it sent before it read the cancel is still on its way for a while, and
// once it has gone its shell holds the line, where the cancel would be keys.
class AfterCancel {
public:
    // Milliseconds of a steady clock; tests put their own.
    std::function<qint64()> now;

    // The transfer was cancelled; `sent`: the cancel went out to the peer.
    void start(bool sent);
    void stop();
    bool listening() const;
    // The peer asked for `request` (a packet or frame type) after the cancel. True when
    // that is the peer asking again and the cancel goes out once more now.
    bool answers(int request);

private:
    qint64 clock() const;

    qint64 until = -1;       // the end of listening, -1: not listening
    qint64 cancelSent = -1;  // when the cancel last went out, -1: never
    int repeats = 0;
    int lastRequest = -1;
    qint64 lastRequestAt = -1;
};
