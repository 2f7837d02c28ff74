#include "transfer/zmodem.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace zm;

namespace {
// The longest header: two pads, ZDLE, its format and a CRC-32 one with every byte escaped.
constexpr qsizetype longestHeader = 2 + 2 + 2 * 9;
// A subpacket's bytes, every one escaped, its end and CRC, and flow control between them.
constexpr qsizetype longestSubpacket = 2 * 16384 + 2 + 2 * 4 + 64;
// Five CANs in a row are an abort; no frame holds them.
constexpr int abortCans = 5;
constexpr char backspace = 0x08;
} // namespace

// Five CANs in a row: the peer gave up.
void Zmodem::hostCancelled()
{
    if (hearingAfterCancel) {
        afterCancel.peerCancelled();
        return;
    }
    answerUnread = false;  // a sender that aborts streams no more: the abort answers it at once
    cancel(QStringLiteral("The host cancelled the transfer."));
    afterCancel.stop();
}

bool Zmodem::listensAfterCancel() const
{
    return mode == Mode::Idle && afterCancel.listening();
}

bool Zmodem::peerStopping() const
{
    return listensAfterCancel() && !afterCancel.peerGaveUp() && lastHeard.elapsed() < heardWaitMs;
}

void Zmodem::stopListening()
{
    afterCancel.stop();
    const QByteArray held = releaseLate();
    if (!held.isEmpty() && onShow)
        onShow(held);
}

QByteArray Zmodem::heardAfterCancel(const QByteArray &bytes)
{
    if (!listensAfterCancel())
        return releaseLate() + bytes;
    QByteArray out;
    if (!bytes.isEmpty())
        lastArrival.start();
    readLate(bytes, out);
    armLateRelease();
    return out;
}

qint64 Zmodem::takenAfterCancel() const
{
    return lateBytes;
}

// Every byte goes through the parser; the bytes of a frame that failed go through it
// again after their first, which is shown, as a frame may start among them.
void Zmodem::readLate(QByteArrayView bytes, QByteArray &out)
{
    hearingAfterCancel = true;
    qsizetype at = 0;
    while (at < bytes.size() && listensAfterCancel() && !handedOver) {
        if (lineIsText() && !resync.active()) {
            // Between frames, what starts none goes to the screen as it is.
            const qsizetype from = at;
            while (at < bytes.size() && uchar(bytes[at]) != ZPAD && uchar(bytes[at]) != ZDLE)
                ++at;
            out.append(bytes.sliced(from, at - from));
            if (at == bytes.size())
                break;
        }
        const auto received = uchar(bytes[at++]);
        if (foundStreamAgain(received, out))
            continue;
        stepLate(received, out);
        while (!lateAgain.empty() && listensAfterCancel() && !handedOver) {
            const char again = lateAgain.front();
            lateAgain.pop_front();
            stepLate(uchar(again), out);
        }
    }
    hearingAfterCancel = false;
    if (handedOver || !listensAfterCancel()) {
        handedOver = false;
        afterCancel.stop();
        out += releaseLate();
        for (const char again : std::exchange(lateAgain, {}))
            out.append(again);
        out.append(bytes.sliced(at));
    }
}

// The peer's abort, CANs and the backspaces after them, is taken out wherever it comes,
// inside a frame too: lrzsz writes it past its buffered data, whose frame goes on after it.
void Zmodem::stepLate(unsigned char received, QByteArray &out)
{
    if (received == ZDLE) {
        ++lateCans;
        return;
    }
    if (lateCans >= abortCans) {
        lateBytes += lateCans;
        abortBackspaces = std::exchange(lateCans, 0);
        afterCancel.peerCancelled();
    }
    if (abortBackspaces > 0 && received == backspace) {
        --abortBackspaces;
        ++lateBytes;
        return;
    }
    abortBackspaces = 0;
    // Fewer CANs are bytes like any other, read before this one. When a frame fails
    // among them, what is left of them follows the failed frame's bytes, read again.
    QByteArray run(std::exchange(lateCans, 0), char(ZDLE));
    run.append(char(received));
    for (qsizetype i = 0; i < run.size(); ++i) {
        const size_t queued = lateAgain.size();
        parseLate(uchar(run[i]), out);
        if (lateAgain.size() > queued || handedOver) {
            const auto after = lateAgain.begin() + qsizetype(lateAgain.size() - queued);
            lateAgain.insert(after, run.begin() + i + 1, run.end());
            return;
        }
    }
}

void Zmodem::parseLate(unsigned char received, QByteArray &out)
{
    if (closingOs > 0 && received == 'O') {
        --closingOs;
        ++lateBytes;
        return;  // the sender's "OO", its last word before the cancel
    }
    closingOs = 0;
    if (skipTrailer(received)) {
        ++lateBytes;
        return;  // the line end of a late hex header
    }
    lateHeld.append(char(received));
    lateSubpacketFailed = false;
    const bool inSubpacket = rxState == Rx::Data || rxState == Rx::DataCrc;
    byte(received);
    if (handedOver)
        return;
    if (inSubpacket && rxState == Rx::Hunt && !lateSubpacketFailed && !lateHeaderTaken)
        lostPlace();  // broken by a byte no sender escapes to
    if (std::exchange(lateHeaderTaken, false)) {
        lateBytes += lateHeld.size();
        lateHeld.clear();
        return;
    }
    const bool inHeader = rxState != Rx::Hunt && rxState != Rx::Data && rxState != Rx::DataCrc;
    const bool tooLong = lateHeld.size() > (inHeader ? longestHeader : longestSubpacket);
    if (rxState != Rx::Hunt && !tooLong)
        return;
    const QByteArray failed = std::exchange(lateHeld, QByteArray());
    if (std::exchange(lateSubpacketFailed, false) && !tooLong) {
        // A subpacket came to its end and failed. A sender's words put before it (its
        // progress, between subpackets) or into it are shown and the rest verifies; else
        // it is all shown, and what follows its end is read as its end says.
        const bool words = lateWordsTo >= 0;
        const qsizetype from = words ? rawOffset(failed, lateWordsFrom) : 0;
        const qsizetype to = words ? rawOffset(failed, lateWordsTo) : failed.size();
        resetLateParser();
        inData = frameEnd == ZCRCG || frameEnd == ZCRCQ;
        rxState = inData ? Rx::Data : Rx::Hunt;
        out.append(failed.sliced(from, to - from));
        if (words) {
            lateBytes += failed.size() - (to - from);
            lateFrame(false);
            lateHeaderTaken = false;
        }
        return;
    }
    // Nothing that verifies starts here: its first byte is shown, the rest read again.
    if (tooLong && !inHeader)
        lostPlace();
    resetLateParser();
    out.append(failed.front());
    lateAgain.insert(lateAgain.begin(), failed.begin() + 1, failed.end());
}

// Nothing is held or pending: the next byte is the screen's unless it may start a frame.
bool Zmodem::lineIsText() const
{
    return rxState == Rx::Hunt && lateHeld.isEmpty() && lateCans == 0 && abortBackspaces == 0 && closingOs == 0
           && hexTrailer == 0 && lateAgain.empty();
}

// Where in `raw`, the late bytes of the subpacket that just failed, its data byte `index`
// began; 0 when that byte came before them.
qsizetype Zmodem::rawOffset(QByteArrayView raw, qsizetype index) const
{
    if (index == 0)
        return 0;
    std::vector<qsizetype> starts;  // of the late data bytes, then of the frame end
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const auto c = uchar(raw[i]);
        if (c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93)
            continue;
        starts.push_back(i);
        if (c == ZDLE && ++i < raw.size() && uchar(raw[i]) >= 0x68 && uchar(raw[i]) <= 0x6B)
            break;
    }
    const qsizetype late = index - (lateDecodedSize - (qsizetype(starts.size()) - 1));
    return late <= 0 ? 0 : starts[size_t(std::min<qsizetype>(late, qsizetype(starts.size()) - 1))];
}

void Zmodem::resetLateParser()
{
    rxState = Rx::Hunt;
    escaped = false;
    inData = false;
    canCount = 0;
    hexTrailer = 0;
    emptyData();
}

// Everything held goes to the screen as it came, and the parser starts afresh; in a
// data stream it still looks for the stream's next subpacket end.
QByteArray Zmodem::releaseLate()
{
    lateHeldTimer.stop();
    QByteArray held = std::exchange(lateHeld, QByteArray());
    held.append(QByteArray(std::exchange(lateCans, 0), char(ZDLE)));
    if (!held.isEmpty()) {
        if (rxState == Rx::Data || rxState == Rx::DataCrc)
            lostPlace();
        resetLateParser();
    }
    return held;
}

// The reader lost its place in a data stream: the screen gets what comes, and the next
// subpacket end whose check holds over the bytes before it shows the stream goes on.
void Zmodem::lostPlace()
{
    resync.start(rxCrc32);
}

// The byte ended a subpacket of the stream the reader had lost, and it verified: the
// reader is in its place again. What it held lies in that subpacket and goes with it.
bool Zmodem::foundStreamAgain(unsigned char received, QByteArray &out)
{
    if (!resync.active() || rxState == Rx::Data || rxState == Rx::DataCrc)
        return false;
    if (resync.step(received) != ZmodemResync::Step::Verified)
        return false;
    const qsizetype held = lateHeld.size() + lateCans + qsizetype(lateAgain.size());
    if (held < resync.verifiedBytes()) {
        lateBytes += held;
    } else {
        out += std::exchange(lateHeld, QByteArray());
        out += QByteArray(lateCans, char(ZDLE));
        for (const char again : lateAgain)
            out.append(again);
    }
    ++lateBytes;
    lateHeld.clear();
    lateCans = 0;
    lateAgain.clear();
    abortBackspaces = 0;
    closingOs = 0;
    resetLateParser();
    resync.stop();
    inData = resync.end() == ZCRCG || resync.end() == ZCRCQ;
    rxState = inData ? Rx::Data : Rx::Hunt;
    lateFrame(false);
    lateHeaderTaken = false;
    return true;
}

// What a frame begun late holds comes at the latest with the frame's longest length.
// Only a line that fell silent ends the hold sooner: the peer was killed inside the
// frame, and its shell's prompt would wait for bytes that never come. A stream still
// arriving is never cut, however long since a frame of it last verified.
void Zmodem::armLateRelease()
{
    if (lateHeld.isEmpty() && lateCans == 0) {
        lateHeldTimer.stop();
        return;
    }
    lateHeldTimer.start(int(std::max<qint64>(0, heardWaitMs - lastArrival.elapsed())));
}

void Zmodem::lateHeldTimedOut()
{
    if (lastArrival.elapsed() < heardWaitMs) {
        armLateRelease();  // bytes came meanwhile
        return;
    }
    const QByteArray held = releaseLate();
    if (!held.isEmpty() && onShow)
        onShow(held);
}

// A whole header from the peer after the cancel.
void Zmodem::lateHeader(int type, quint32 argument)
{
    if (type == ZCAN || type == ZABORT || type == ZFERR) {
        lateHeaderTaken = true;
        afterCancel.peerCancelled();
        return;
    }
    // A start request the old peer can no longer make is a new program's.
    const bool newStart = (type == ZRQINIT && (peerPastStart || afterCancel.peerGaveUp()))
                          || (type == ZRINIT && cancelledMode == Mode::Receiving)
                          || (type == ZRINIT && afterCancel.peerGaveUp());
    if (newStart) {
        handedOver = true;
        return;
    }
    inData = type == ZFILE || type == ZSINIT || type == ZDATA;  // their subpackets go too
    // The same request twice since the cancel went out is the peer asking again, waiting
    // for its answer: it has read all that came before it, and the cancel would have
    // ended it. The first may have been on its way as the cancel went out.
    const bool request = cancelledMode == Mode::Sending
                             ? type == ZRINIT || type == ZRPOS || type == ZFIN || type == ZNAK
                             : type == ZRQINIT || type == ZFILE || type == ZEOF || type == ZFIN || type == ZSINIT;
    const qint64 asked = qint64(type) << 32 | argument;
    lateFrame(request && asked == std::exchange(lastRequest, request ? asked : lastRequest), true);
}

// A frame of the old peer's verified: it is still in the protocol. When it asks again it
// gets the cancel again; any frame gets the cancel it never got. Data that goes on past
// the cancel is never answered: however much comes, the line's buffers and the peer's
// can have held it all before the cancel was read, and its shell may hold the line now.
void Zmodem::lateFrame(bool again, bool header)
{
    lateHeaderTaken = true;
    lastHeard.start();
    bool send = false;
    if (again || (!cancelWent && (header || !cancelAwaitsHeader)))
        send = afterCancel.cancelAgain();
    else
        afterCancel.heardFrame();
    if (send && onSend) {
        cancelWent = true;
        cancelAwaitsHeader = false;
        lastRequest = -1;  // what it asks next may have been on its way as this went out
        onSend(cancelSequence);
    }
}

// A damaged frame is answered at once, unless it ends in a byte a shell prints: a peer
// killed inside the frame leaves its shell's words where the rest was due, and the
// answer would be typed into that shell. The words go to the screen; the answer waits
// for a byte no shell prints (the live peer's next frame) or, when nothing more came,
// for the wait after text. Words that follow mean the shell: the transfer ends unanswered.
void Zmodem::answerDamaged(int type, quint32 argument, QByteArrayView tail)
{
    const auto words = [](char c) { return uchar(c) < 0x80 && xferIsShown(c); };
    if (tail.isEmpty() || !words(tail.back())) {
        sendHex(type, argument);
        return;
    }
    qsizetype from = tail.size() - 1;
    while (from > 0 && words(tail[from - 1]))
        --from;
    for (const char c : tail.sliced(from))
        peerText.hear(c, shown);
    heldAnswer = zmodemHexHeader(type, argument);
    heldAnswerType = type;
    if (!textPending)
        answerTimer.start();
}

void Zmodem::releaseHeldAnswer()
{
    lastHeader = std::exchange(heldAnswer, QByteArray());
    answerUnread = answerStartsStream(heldAnswerType);
    textPending = false;
    answerTimer.stop();
    if (onSend)
        onSend(lastHeader);
}
