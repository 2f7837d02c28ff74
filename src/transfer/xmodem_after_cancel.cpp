#include "transfer/xmodem.h"

#include <algorithm>
#include <utility>

bool XYmodem::listensAfterCancel() const
{
    return mode == Mode::Idle && afterCancel.listening();
}

void XYmodem::typedAfterCancel(QByteArrayView keys)
{
    afterCancel.typed(keys);
}

bool XYmodem::peerStopping() const
{
    return listensAfterCancel() && afterCancel.peerStopping();
}

// rb and rx throw their input away as they set their line up, so a cancel sent in the
// first moment is lost and they ask again every 10 s; a cancel sent after a block may be
// read as part of it, answered with a NAK. Only what is proven to be the cancelled
// transfer's is taken out of what reaches the screen; the rest goes on at once, in order.
std::vector<XferEvent> XYmodem::heardAfterCancel(const QByteArray &bytes, QByteArray *rest)
{
    if (rest)
        *rest = bytes;
    if (!listensAfterCancel()) {
        // A block start held for its number, when nothing more came while listening.
        if (rest && !lateStart.isEmpty())
            *rest = std::exchange(lateStart, QByteArray()) + bytes;
        return {};
    }
    if (bytes.isEmpty())
        return {};
    // Once the peer gave up with its own cancel, only its cancels, which lrzsz repeats
    // between its words, are its own.
    const QByteArray shown = afterCancel.peerGaveUp()         ? afterCancel.withoutCancels(bytes)
                             : cancelledMode == Mode::Receive ? takeLateBlocks(bytes)
                                                              : takeLateAnswers(bytes);
    afterCancel.shown(shown);
    if (rest)
        *rest = shown;
    return takeEvents();
}

// What an upload's receiver still sends. Its answers to what went out last were on their
// way as it read the cancel: a read made of answers alone, or the answers that open a read
// before any word came since the cancel, are the receiver's (no shell prints an ACK or a
// NAK), and a request it makes again after the quiet of its time-out gets the cancel
// again. The echo of a key the user typed is no answer.
QByteArray XYmodem::takeLateAnswers(const QByteArray &bytes)
{
    const auto isAnswer = [](char byte) { return byte == CRC_START || byte == NAK || byte == ACK; };
    QByteArrayView heard(bytes);
    afterCancel.read();
    if (std::all_of(heard.begin(), heard.end(), isAnswer)) {
        if (afterCancel.echoes(heard)) {
            lateWords = true;
            return bytes;
        }
        if (afterCancel.answers(uchar(heard.back())))
            sendCancel();
        return {};
    }
    if (!lateWords) {
        // A 'C' is taken only where the receiver's own cancel follows it, never as the
        // first letter of a word.
        qsizetype run = 0;
        while (run < heard.size() && isAnswer(heard[run]))
            ++run;
        if (run == heard.size() || heard[run] != CAN) {
            run = 0;
            while (run < heard.size() && (heard[run] == ACK || heard[run] == NAK))
                ++run;
        }
        heard = heard.sliced(run);
    }
    if (heard.contains(QByteArrayView("\x18\x18")))
        afterCancel.peerCancelled();  // the receiver gave up too
    const QByteArray shown = afterCancel.peerGaveUp() ? afterCancel.withoutCancels(heard) : heard.toByteArray();
    lateWords = lateWords || std::any_of(shown.begin(), shown.end(), xferIsText);
    return shown;
}

// The block the cancel came in the middle of, or one that began after it, is whole: a
// sender that wrote it checked is there, and is owed the cancel if it was held back. One
// that does not check ended in the words of the shell its sender left, or was never a
// block: what follows the last byte no shell prints is shown.
void XYmodem::lateBlockEnded(QByteArray &shown)
{
    const QByteArray whole = std::exchange(lateBlock, QByteArray());
    const QByteArray heard = std::exchange(lateHeard, QByteArray());
    if (blockChecks(whole, lateBlockSize)) {
        lateNumber = quint8(whole.at(0)) + 1;  // a sender that missed the cancel sends the next
        if (afterCancel.answers(0x100 | uchar(whole.at(0))))
            sendCancel();
        return;
    }
    afterCancel.stop();
    shown.append(xferTrailingText(heard, heard.size()));
}

// A block starts here: SOH or STX, then the number the sender was at or the one before
// it, then its complement. -1: not a block; 0: its number has not come yet.
int XYmodem::lateBlockStart(QByteArrayView bytes) const
{
    if (bytes.isEmpty() || (bytes[0] != SOH && bytes[0] != STX))
        return -1;
    if (bytes.size() < 3)
        return 0;
    const quint8 number = quint8(bytes[1]);
    const bool expected = number == lateNumber || number == quint8(lateNumber - 1);
    return expected && quint8(bytes[2]) == 255 - number ? 1 : -1;
}

// The sender's blocks and EOTs that still come are the cancelled transfer's: taken out
// of what reaches the screen, however they are split between reads. Everything else is
// the sender's words or its shell's, shown at once and in order.
QByteArray XYmodem::takeLateBlocks(const QByteArray &incoming)
{
    const QByteArray bytes = std::exchange(lateStart, QByteArray()) + incoming;
    QByteArray shown;
    bool answeredEot = false;
    qsizetype at = 0;
    if (lateSkip > 0) {
        at = std::min(lateSkip, bytes.size());
        lateBlock.append(bytes.first(at));
        lateHeard.append(bytes.first(at));
        lateSkip -= at;
        if (lateSkip == 0)
            lateBlockEnded(shown);
    } else {
        afterCancel.read();
    }
    for (; at < bytes.size(); ++at) {
        const char byte = bytes.at(at);
        // The sender gave up with its own cancel: what follows it is its words and its
        // shell's.
        if (byte == CAN && at + 1 < bytes.size() && bytes.at(at + 1) == CAN) {
            afterCancel.peerCancelled();
            shown.append(afterCancel.withoutCancels(bytes.sliced(at)));
            break;
        }
        if (byte == EOT && afterCancel.listening() && (bytes.size() == 1 || !lateWords)) {
            // The first EOT may have been on its way before the sender read the cancel
            // and left, its shell holding the line now. A sender still there takes the
            // cancel for a refusal of its EOT and sends it again, waiting for its ACK:
            // that EOT, alone in its read or with nothing but the first before it since
            // the cancel, is answered once. EOTs a program prints after words (its
            // command line's echo, the prompt) never are: they are shown. A Ymodem sender
            // then waits for the request for its next file, where the cancel ends it.
            // The ACK and the cancel go out in one write: the sender reads them together
            // and empties its input as it exits, where a cancel that came later would
            // reach its shell.
            if (++lateEots > 1 && !answeredEot && afterCancel.answers(EOT, true)) {
                answeredEot = true;
                send(protocol == Protocol::Ymodem ? QByteArray(1, ACK) + cancelBytes() : QByteArray(1, ACK));
            }
            continue;
        }
        const int start = afterCancel.listening() ? lateBlockStart(bytes.sliced(at)) : -1;
        if (start == 0) {
            lateStart = bytes.sliced(at);  // its number comes with the next read
            break;
        }
        if (start < 0) {
            shown.append(byte);
            lateWords = lateWords || xferIsText(byte);
            continue;
        }
        // Number, complement, data and check, judged once whole.
        lateBlockSize = byte == SOH ? 128 : 1024;
        const qsizetype length = lateBlockSize + 3 + (crc ? 1 : 0);
        const qsizetype take = std::min(length, bytes.size() - at - 1);
        lateBlock = bytes.mid(at + 1, take);
        lateHeard = bytes.mid(at, take + 1);
        lateSkip = length - take;
        at += take;
        if (lateSkip == 0)
            lateBlockEnded(shown);
    }
    // A shell prints its prompt only once the sender has exited, after everything it
    // wrote: the block still being collected will never be whole (lrzsz throws away what
    // it has not written yet as it exits), and its missing bytes are not counted.
    if (lateSkip > 0 && xferEndsInPrompt(lateHeard)) {
        lateSkip = 0;
        lateBlock.clear();
        const QByteArray heard = std::exchange(lateHeard, QByteArray());
        shown.append(xferTrailingText(heard, heard.size()));
    }
    return shown;
}
