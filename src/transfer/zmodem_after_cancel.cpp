#include "transfer/zmodem.h"

#include <utility>

using namespace zm;

// Five CANs in a row: the peer gave up.
void Zmodem::hostCancelled()
{
    if (hearingAfterCancel) {
        // lrzsz writes its cancel at once and the rest of its buffered subpacket as it
        // exits: the rest of the cancel and that subpacket's end are still protocol, and
        // only what follows the end (or, with no end, the words after a quiet) is shown.
        if (rxState == Rx::Data || rxState == Rx::DataCrc)
            peerCancelledInFrame = true;
        else
            afterCancel.peerCancelled();
        return;
    }
    cancel(QStringLiteral("The host cancelled the transfer."));
    afterCancel.stop();
}

bool Zmodem::listensAfterCancel() const
{
    return mode == Mode::Idle && afterCancel.listening();
}

bool Zmodem::peerStopping() const
{
    return listensAfterCancel() && afterCancel.peerStopping();
}

void Zmodem::stopListening()
{
    afterCancel.stop();
    peerCancelledInFrame = false;
}

QByteArray Zmodem::heardAfterCancel(const QByteArray &bytes)
{
    const QByteArray shown = takeLateFrames(bytes);
    afterCancel.shown(shown);
    return shown;
}

QByteArray Zmodem::takeLateFrames(const QByteArray &bytes)
{
    QByteArray frame = std::exchange(heldFrame, QByteArray());
    if (!listensAfterCancel())
        return frame + bytes;
    if (afterCancel.peerGaveUp())
        return afterCancel.withoutCancels(frame + bytes);
    afterCancel.read();
    lateDataTimer.stop();
    QByteArray out;
    hearingAfterCancel = true;
    qsizetype at = 0;
    for (; at < bytes.size() && afterCancel.listening() && !afterCancel.peerGaveUp(); ++at) {
        const auto received = static_cast<unsigned char>(bytes[at]);
        if (closingOs > 0 && received == 'O') {
            --closingOs;
            continue;  // the sender's "OO", its last word before the cancel
        }
        closingOs = 0;
        if (skipTrailer(received))
            continue;  // the line end of a late hex header
        frame.append(char(received));
        byte(received);
        if (std::exchange(lateHeaderTaken, false)) {
            lateBytes += frame.size();
            frame.clear();
        } else if (rxState == Rx::Hunt) {
            out += frame;
            frame.clear();
        } else if (!afterCancel.listening()) {
            lateBytes += frame.size();
            frame.clear();  // the peer's own cancel inside a frame ends its frames
        }
    }
    hearingAfterCancel = false;
    if (afterCancel.listening() && !afterCancel.peerGaveUp()) {
        heldFrame = frame;  // a frame split between reads must not reach start detection
        if (rxState != Rx::Data && rxState != Rx::DataCrc)
            return out;
        // A shell prints its prompt only once the sender has exited, after everything
        // it wrote: the subpacket will never end, and what follows its last byte no
        // shell prints goes to the screen now.
        if (xferEndsInPrompt(frame))
            return out + lateDataWords();
        lateDataTimer.start(afterCancelQuietMs);
        return out;
    }
    out += frame;
    if (!afterCancel.peerGaveUp())
        return out + bytes.mid(at);
    const char *cursor = bytes.constData() + at;
    skipHexTrailer(cursor, bytes.constData() + bytes.size());  // its stop frame's line end
    return afterCancel.withoutCancels(out + bytes.sliced(cursor - bytes.constData()));
}

// The file's data stopped inside a subpacket and nothing followed: the sender read the
// cancel and left, and its words and its shell's followed in the same frame.
void Zmodem::lateDataStopped()
{
    if (!listensAfterCancel() || (rxState != Rx::Data && rxState != Rx::DataCrc))
        return;
    const QByteArray words = lateDataWords();
    afterCancel.shown(words);
    if (!words.isEmpty() && onShow)
        onShow(words);
}

// The words that end a subpacket the sender left unfinished go to the screen, all of
// them; what came before them was the file's.
QByteArray Zmodem::lateDataWords()
{
    lateDataTimer.stop();
    const QByteArray frame = std::exchange(heldFrame, QByteArray());
    QByteArray after = frame;
    if (peerCancelledInFrame) {
        // The peer's cancel, its CANs and then its backspaces, is the protocol's too, as
        // is each time it says it again between its words.
        const qsizetype cancelAt = frame.indexOf(QByteArray(5, char(ZDLE)));
        after = afterCancel.withoutCancels(QByteArrayView(frame).sliced(cancelAt < 0 ? frame.size() : cancelAt));
    }
    const QByteArray words = xferTrailingText(after, after.size());
    lateBytes += frame.size() - words.size();
    rxState = Rx::Hunt;
    inData = false;
    escaped = false;
    dataBytes.resize(0);
    QByteArray shownWords;
    PeerText layout;
    for (const char c : words)
        layout.hear(c, shownWords);
    if (std::exchange(peerCancelledInFrame, false))
        afterCancel.peerCancelled();
    return shownWords;
}

qint64 Zmodem::takenAfterCancel() const
{
    return lateBytes;
}

// A whole frame from the peer after the cancel: the cancelled transfer's, taken out of
// the stream. Only a request the peer makes again gets the cancel once more.
void Zmodem::lateHeader(int type)
{
    lateHeaderTaken = true;
    if (type == ZCAN || type == ZABORT || type == ZFERR) {
        afterCancel.peerCancelled();
        return;
    }
    inData = type == ZFILE || type == ZSINIT || type == ZDATA;  // their subpackets go too
    const bool request = cancelledMode == Mode::Sending
                             ? type == ZRINIT || type == ZRPOS || type == ZFIN || type == ZNAK
                             : type == ZRQINIT || type == ZFILE || type == ZEOF || type == ZFIN || type == ZSINIT;
    if (request && afterCancel.answers(type) && onSend)
        onSend(cancelSequence);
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
    if (!textPending)
        answerTimer.start();
}

void Zmodem::releaseHeldAnswer()
{
    lastHeader = std::exchange(heldAnswer, QByteArray());
    textPending = false;
    answerTimer.stop();
    if (onSend)
        onSend(lastHeader);
}

