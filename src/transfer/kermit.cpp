#include "transfer/kermit.h"
#include <cstring>
#include <utility>

namespace {
const QString protocolName = QStringLiteral("Kermit");
constexpr int errorLimit = 10;  // retries in a row before the transfer fails
} // namespace

// A terminal's line break: a shell's words, which a Kermit packet never carries, and
// which one byte that the line spoiled cannot make.
bool Kermit::readsAsShell(QByteArrayView bytes)
{
    return bytes.indexOf(QByteArrayView("\r\n")) >= 0;
}

void Kermit::start(Mode newMode)
{
    mode = newMode;
    inPacket = false;
    packetBuffer.resize(0);
    negotiated = false;
    seq = 0;
    lastPacket.clear();
    errors = 0;
    leftover.clear();
    finishedFiles.clear();
    skipping = false;
    cancelBatch = false;
    heardText = false;
    damagedTail.clear();
    lastHeardType = 0;
    lastHeardSeq = -1;
    afterCancel.stop();
    heardProtocol();
    params = Params();
    clock.start();
    ownInit = initFields(nullptr);
}

std::vector<XferEvent> Kermit::upload(const QStringList &files, const QByteArray &bytes)
{
    start(Mode::Send);
    pendingUploads = files;
    txState = Tx::Init;
    sendPacket('S', ownInit, 1);
    return feed(bytes);
}

std::vector<XferEvent> Kermit::receive(const QByteArray &bytes)
{
    start(Mode::Receive);
    armDeadline(5000);
    return feed(bytes);
}

std::vector<XferEvent> Kermit::feed(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size && mode != Mode::Idle; ++i) {
        byte(bytes[i]);
        if (mode == Mode::Idle)
            leftover.append(bytes.sliced(i + 1));
    }
    return takeEvents();
}

std::vector<XferEvent> Kermit::tick()
{
    if (mode == Mode::Idle || !deadlineArmed || !deadline.hasExpired())
        return takeEvents();
    QByteArray cutShort = inPacket ? xferTrailingText(packetBuffer) : QByteArray();
    // Ending in a line end and no shell's words before it, it is a packet that lost bytes
    // on the line and took its own end for data: its Kermit is alive and waits for an answer.
    if ((cutShort.endsWith('\r') || cutShort.endsWith('\n')) && !readsAsShell(cutShort))
        cutShort.clear();
    inPacket = false;
    packetBuffer.resize(0);
    // A Kermit that died inside a packet left its shell's words as the packet's data:
    // shown now, and judged like any text. A live peer sends its packet again.
    const bool textBefore = heardText;
    for (const char b : cutShort)
        other(b);
    if (!damagedTail.isEmpty() && !heardText) {
        // Nothing followed the damaged packet: the line spoiled it, and its Kermit waits.
        damagedTail.clear();
        badPacket();
        if (mode != Mode::Idle)
            armDeadline(timeoutMs());
        return takeEvents();
    }
    if (heardText && negotiated) {
        if (textBefore)
            peerGone();
        return takeEvents();
    }
    if (++errors > errorLimit) {
        cancelInner(QStringLiteral("The transfer timed out."));
        return takeEvents();
    }
    if (mode == Mode::Receive) {
        sendNak();
    } else {
        queueSend(lastPacket);
    }
    armDeadline(timeoutMs());
    return takeEvents();
}

std::vector<XferEvent> Kermit::cancel(const QString &message)
{
    cancelInner(message);
    return takeEvents();
}

void Kermit::packet(int sequence, char type, QByteArrayView data)
{
    if (type == 'E') {
        decodeInto(data, decoded);
        done(false, QStringLiteral("The other Kermit reported an error: ")
                        + QString::fromUtf8(decoded));
        return;
    }
    if (mode == Mode::Receive)
        rxPacket(sequence, type, data);
    else if (mode == Mode::Send)
        txPacket(sequence, type, data);
}

void Kermit::badPacket()
{
    if (++errors > errorLimit) {
        cancelInner(QStringLiteral("Too many errors."));
        return;
    }
    if (mode == Mode::Receive) {
        sendNak();
    } else if (mode == Mode::Send) {
        resend();
        --errors;  // the bad packet counts once; resend() tested the limit with it counted twice
    }
}

void Kermit::resend()
{
    if (++errors > errorLimit) {
        cancelInner(QStringLiteral("Too many errors."));
        return;
    }
    queueSend(lastPacket);
    armDeadline(timeoutMs());
}

// Text outside a packet is shown. Once the peer has spoken Kermit, it is a status line
// if a packet follows in time, else the peer's shell. A receiver that took the break
// packet exits, so only its answer can come; elsewhere a live peer whose packet line
// noise turned into text sends again after its own time-out, which must be heard.
void Kermit::other(char b)
{
    if (!damagedTail.isEmpty()) {
        if (!xferIsText(b)) {
            if (xferIsShown(b))
                damagedTail.append(b);  // a line end waits with it, in order
            return;
        }
        const QByteArray tail = std::exchange(damagedTail, QByteArray());
        for (const char t : tail)
            other(t);
    }
    if (!hear(b) || heardText || !negotiated)
        return;
    heardText = true;
    const bool lastWord = mode == Mode::Send && txState == Tx::Break;
    armDeadline(lastWord ? timeoutMs() : 2 * timeoutMs());
}

// No packet came after the peer's text: it has exited (gkermit and C-Kermit flush their
// terminal as they do, dropping their last answer), and a packet, NAK or error packet
// sent now would be a command line typed into its shell.
void Kermit::peerGone()
{
    if (mode == Mode::Receive) {
        if (incoming)
            done(false, QStringLiteral("The sender ended before ") + currentName
                                + QStringLiteral(" was complete.") + xferListed(QStringLiteral("Received"), finishedFiles));
        else
            done(true, QStringLiteral("the sender did not end the batch"));
    } else if (txState == Tx::Break) {
        done(true, QString());  // every file's end was acknowledged
    } else if (txState == Tx::EndOfFile && !discard) {
        done(false, QStringLiteral("The receiver ended before it confirmed %1. Every block of %1 was acknowledged, "
                                   "so it may be whole: check it on the receiving side.").arg(currentName)
                            + xferListed(QStringLiteral("Confirmed"), finishedFiles));
    } else if (txState == Tx::Init || txState == Tx::FileHeader) {
        done(false, QStringLiteral("The receiver ended before all files were sent.")
                            + xferListed(QStringLiteral("Confirmed"), finishedFiles));
    } else {
        done(false, QStringLiteral("The receiver ended before ") + currentName
                            + QStringLiteral(" was sent.") + xferListed(QStringLiteral("Confirmed"), finishedFiles));
    }
}

// A receiver that took the break packet, or a sender between files, owes nothing but
// its last word, which its exit's flush may drop together with the connection; one that
// took every block of a file owes only the confirmation of its end.
std::vector<XferEvent> Kermit::connectionEnded(const QString &message)
{
    const bool lastWordOwed = mode == Mode::Send ? txState == Tx::Break || (txState == Tx::EndOfFile && !discard)
                                                 : mode == Mode::Receive && !incoming && !finishedFiles.isEmpty();
    if (!lastWordOwed)
        return cancel(message);
    peerGone();
    return takeEvents();
}

void Kermit::sendPacket(char type, QByteArrayView data, int checkType)
{
    lastPacket = build(type, seq, data, checkType);
    queueSend(lastPacket);
    armDeadline(timeoutMs());
}

void Kermit::sendRaw(char type, int sequence, QByteArrayView data, int checkType)
{
    queueSend(build(type, sequence, data, checkType));
}

void Kermit::sendNak()
{
    sendRaw('N', seq, {}, checkInForce());
}

void Kermit::ack(QByteArrayView data)
{
    sendPacket('Y', data, checkInForce());
    errors = 0;
    seq = (seq + 1) % 64;
}

void Kermit::progress(qint64 done, qint64 totalBytes)
{
    queueProgress(currentName, done, totalBytes);
}

void Kermit::armDeadline(int ms)
{
    deadline.setRemainingTime(ms, Qt::CoarseTimer);
    deadlineArmed = true;
}

void Kermit::abandonFile()
{
    if (incoming) {
        incoming->discard();
        incoming.reset();
    }
}

void Kermit::cancelInner(const QString &message)
{
    if (mode == Mode::Idle)
        return;
    // An error packet ends with a carriage return: typed into a shell it is a command
    // line, so it goes out only to a peer that spoke Kermit and printed nothing since.
    // Not after our Send-Init alone: nobody may have started a receiver. One that lost
    // the Send-Init while it set its line up asks after its time-out, and is answered then.
    // A sender always has a packet in flight: the error packet waits for its answer and
    // is numbered after it. Sent at once, a receiver that had acknowledged that packet
    // already would take it for a repeat, and one that empties its input after its
    // answer (gkermit) would lose it.
    const bool told = negotiated && !heardText && mode != Mode::Send;
    if (told)
        sendError(seq, message);
    cancelMessage = message;
    cancelledSending = mode == Mode::Send;
    cancelCarry.clear();
    lateSkip = 0;
    afterCancel.start(told, lastHeardSeq < 0 ? -1 : request(lastHeardType, lastHeardSeq));
    done(false, message);
}

int Kermit::request(char type, int sequence)
{
    return int(uchar(type)) << 6 | sequence;
}

void Kermit::sendError(int sequence, const QString &message)
{
    sendRaw('E', sequence, encode(message.toUtf8()).left(maxData()), checkInForce());
}

bool Kermit::listensAfterCancel() const
{
    return mode == Mode::Idle && afterCancel.listening();
}

void Kermit::typedAfterCancel(QByteArrayView keys)
{
    afterCancel.typed(keys);
}

// Only a Kermit that is still there gets the error packet again. Until one went out,
// the first packet of the peer's kind proves it there (gkermit still setting its line up,
// a status line before the packet that withheld the cancel). After it, only the peer's
// packet sent again after the quiet of its time-out is a request: a receiver that took
// the error packet for a repeat sends its acknowledgement again, and gets it once more.
std::vector<XferEvent> Kermit::heardAfterCancel(const QByteArray &bytes, QByteArray *rest)
{
    if (!listensAfterCancel()) {
        if (rest)
            *rest = bytes;
        return {};
    }
    // The rest of a packet the previous read began is the cancelled transfer's.
    const qsizetype owed = std::exchange(lateSkip, 0);
    qsizetype skipped = std::min<qsizetype>(owed, bytes.size());
    if (owed > bytes.size())
        lateSkip = owed - bytes.size();
    else if (owed > 0 && skipped < bytes.size() && bytes.at(skipped) == '\r')
        ++skipped;  // the line end after the packet
    // A packet whose start came with the previous read was preceded by that read's quiet.
    if (cancelCarry.isEmpty() && skipped == 0)
        afterCancel.read();
    const QByteArray heard = std::exchange(cancelCarry, QByteArray()) + bytes.sliced(skipped);
    QByteArray shown;
    qsizetype shownFrom = 0;
    qsizetype at = heard.indexOf(SOH);
    for (; at >= 0; at = heard.indexOf(SOH, at + 1)) {
        if (at + 3 >= heard.size()) {
            cancelCarry = heard.sliced(at);
            break;
        }
        const uchar length = uchar(heard[at + 1]);
        const int sequence = unchar(heard[at + 2]);
        const char type = heard[at + 3];
        if (length < 32 || length > 126 || sequence < 0 || sequence > 63 || type < 'A' || type > 'Z')
            continue;
        if (type == 'E') {
            // The peer gave up too, or a shell echoed our error packet: nobody to answer.
            afterCancel.stop();
            break;
        }
        // A packet is the cancelled transfer's, the peer's or our own echoed: taken out,
        // with the line end after it. A long packet's length follows its type.
        qsizetype end = at + 2 + unchar(char(length));
        if (length == 32)
            end = at + 7 + (at + 5 < heard.size() ? unchar(heard[at + 4]) * 95 + unchar(heard[at + 5]) : 0);
        if (end < heard.size() && heard[end] == '\r')
            ++end;
        shown += heard.sliced(shownFrom, at - shownFrom);
        if (end > heard.size())
            lateSkip = end - heard.size();
        shownFrom = std::min(end, heard.size());
        if (fromPeer(type) && afterCancel.answers(request(type, sequence))) {
            sendError(type == 'Y' ? (sequence + 1) % 64 : sequence, cancelMessage);
            if (!afterCancel.listening())
                break;
        }
        at = shownFrom - 1;
    }
    const qsizetype shownTo = cancelCarry.isEmpty() ? heard.size() : heard.size() - cancelCarry.size();
    shown += heard.sliced(shownFrom, std::max<qsizetype>(0, shownTo - shownFrom));
    if (rest)
        *rest = shown;
    return takeEvents();
}

// The packets the other side of the cancelled transfer sends: acknowledgements from a
// receiver, the file's packets from a sender.
bool Kermit::fromPeer(char type) const
{
    if (cancelledSending)
        return type == 'Y' || type == 'N';
    return type != 0 && std::strchr("SFADZBX", type) != nullptr;
}

void Kermit::done(bool ok, const QString &message)
{
    deadlineArmed = false;
    abandonFile();
    if (file) {
        file->close();
        file.reset();
    }
    pendingUploads.clear();
    mode = Mode::Idle;
    queueFinished(ok, xferResultText(protocolName, ok, message, finishedFiles, clock.elapsed()));
}
