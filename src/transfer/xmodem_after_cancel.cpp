#include "transfer/xmodem.h"

#include <utility>

bool XYmodem::listensAfterCancel() const
{
    return mode == Mode::Idle && (afterCancel.listening() || !lateHeld.isEmpty() || !lateCut.isEmpty());
}

bool XYmodem::peerStopping() const
{
    return mode == Mode::Idle && afterCancel.peerStopping();
}

// After a cancel this engine's own reader stays on the line: what verifies as the cancelled
// transfer's (a block with the expected number, its complement and its check, the peer's
// own cancel) is taken out, and everything else reaches the screen at once and in order.
// A possible block is held only until its length has come.
std::vector<XferEvent> XYmodem::heardAfterCancel(const QByteArray &bytes, QByteArray *rest)
{
    const QByteArray shown = !listensAfterCancel()               ? bytes
                             : cancelledMode == Mode::Receive ? takeLateBlocks(bytes)
                                                              : takeLateAnswers(bytes);
    if (rest)
        *rest = shown;
    return takeEvents();
}

// What an upload's receiver still sends is single bytes, none of which verifies: they are
// shown, and nothing answers them. Its repeated requests say it is still in the protocol;
// its own cancel, anywhere in the read, says it gave up, and then no cancel follows.
QByteArray XYmodem::takeLateAnswers(const QByteArray &bytes)
{
    if (bytes.contains(QByteArrayView("\x18\x18"))) {
        afterCancel.peerCancelled();
        lateAwaited = false;  // it gave up: no answer is owed, and no cancel follows
    }
    QByteArray shown;
    shown.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        const char byte = bytes.at(at);
        // The answer that was due to the packet on its way comes while the receiver is
        // still heard; later, an ACK or NAK is no one's answer to it.
        if (!afterCancel.peerGaveUp() && lateAwaited && afterCancel.peerStopping() && (byte == ACK || byte == NAK)) {
            lateAnswer(byte);
            continue;
        }
        if (!afterCancel.peerGaveUp() && (byte == NAK || (byte == CRC_START && lastAsked == CRC_START)))
            afterCancel.heardFrame();
        shown.append(byte);
    }
    return afterCancel.peerGaveUp() ? afterCancel.withoutCancels(shown) : shown;
}

// The receiver answered the packet that was on its way at the cancel, and now reads
// again: the cancel goes out, after the same pause as a packet. An EOT or a batch end
// it acknowledged has ended it, and the cancel would reach its shell.
void XYmodem::lateAnswer(char byte)
{
    lateAwaited = false;
    if (byte == ACK && (lateAwaitedState == Tx::EotAck || lateAwaitedState == Tx::BatchEndAck)) {
        afterCancel.stop();
        return;
    }
    afterCancel.heardFrame();
    queueSend(cancelBytes(), afterAnswerPauseUs);
}

// -1: `bytes` do not begin a block of the cancelled transfer; 0: they may, and its
// rest has not come yet; otherwise the length of the block, which verifies.
qsizetype XYmodem::lateFrame(QByteArrayView bytes) const
{
    if (bytes.isEmpty() || (bytes[0] != SOH && bytes[0] != STX))
        return -1;
    if (bytes.size() >= 2) {
        const quint8 number = quint8(bytes[1]);
        if (number != lateNumber && number != quint8(lateNumber - 1))
            return -1;
        if (bytes.size() >= 3 && quint8(bytes[2]) != 255 - number)
            return -1;
    }
    const int size = bytes[0] == SOH ? 128 : 1024;
    const qsizetype length = 1 + size + 3 + (crc ? 1 : 0);
    if (bytes.size() < length)
        return 0;
    return blockChecks(bytes.sliced(1, length - 1).toByteArray(), size) ? length : -1;
}

// A block of the cancelled transfer verified. The first copy of a block was on its way as
// the sender read the cancel; a copy of one already taken is the sender repeating it, so
// it missed the cancel, and only that, or a cancel still owed, is answered. The block
// after the one taken is expected next: a sender that took a stray request for an answer
// runs blocks ahead of our answers.
void XYmodem::lateBlockTaken(quint8 number)
{
    afterCancel.heardFrame();
    if (number == lateNumber)
        ++lateNumber;
    const bool repeated = lateTaken.testBit(number);
    lateTaken.setBit(number);
    if ((lateCancelOut && !repeated) || lateCancels >= afterCancelRepeats)
        return;
    lateCancelOut = true;
    ++lateCancels;
    sendCancel();
}

// The sender's blocks that still verify are taken out of what reaches the screen, however
// they are split between reads; the block cut at the cancel is checked together with the
// part that came before it. A sender's EOT is no block: shown, and never answered.
QByteArray XYmodem::takeLateBlocks(const QByteArray &incoming)
{
    lateHeld.append(incoming);
    const QByteArray &bytes = lateHeld;
    QByteArray shown;
    qsizetype at = 0;
    if (!lateCut.isEmpty()) {
        const qsizetype length = lateFrame(lateCut) == 0 ? 1 + (lateCut.at(0) == SOH ? 128 : 1024) + 3 + (crc ? 1 : 0)
                                                         : lateCut.size();
        const qsizetype missing = length - lateCut.size();
        if (missing > bytes.size())
            return shown;
        const QByteArray whole = lateCut + bytes.first(missing);
        if (lateFrame(whole) > 0) {
            lateBlockTaken(quint8(whole.at(1)));
            at = missing;
        } else {
            shown = lateCut;  // no block of the sender's: what came of it is shown, in order
        }
        lateCut.clear();
    }
    while (at < bytes.size()) {
        if (afterCancel.peerGaveUp()) {
            shown.append(afterCancel.withoutCancels(QByteArrayView(bytes).sliced(at)));
            at = bytes.size();
            break;
        }
        const char byte = bytes.at(at);
        if (afterCancel.listening() && byte == CAN) {
            if (at + 1 == bytes.size())
                break;  // a cancel's first byte: the next read says
            if (bytes.at(at + 1) == CAN) {
                afterCancel.peerCancelled();  // the sender gave up too
                continue;
            }
        }
        if (afterCancel.listening()) {
            const qsizetype length = lateFrame(QByteArrayView(bytes).sliced(at));
            if (length == 0)
                break;
            if (length > 0) {
                lateBlockTaken(quint8(bytes.at(at + 1)));
                at += length;
                continue;
            }
        }
        shown.append(byte);
        ++at;
    }
    lateHeld.remove(0, at);
    return shown;
}
