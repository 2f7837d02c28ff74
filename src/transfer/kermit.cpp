#include "transfer/kermit.h"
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
    peerSpoke = false;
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
    if (heardText && peerSpoke) {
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
    cancelInner(message, true);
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
        if (mayAsk())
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
    if (!hear(b) || heardText || !peerSpoke)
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
        else if (finishedFiles.isEmpty())
            done(false, QStringLiteral("The sender ended before it sent a file."));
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

// A packet that fails its check is answered only before the sender's first verified
// one: later, its bytes may be its shell's words that completed the packet of a sender
// that died, and the NAK would be typed there. A live sender's packet is asked for again
// by the time-out, which only a wordless line gets.
bool Kermit::mayAsk() const
{
    return lastHeardSeq < 0;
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

void Kermit::cancelInner(const QString &message, bool byOwner)
{
    if (mode == Mode::Idle)
        return;
    // An error packet ends with a carriage return: typed into a shell it is a command
    // line, so it goes out only to a peer that spoke Kermit and printed nothing since,
    // and only as the answer to a packet it waits to have answered. Not after our
    // Send-Init alone: nobody may have started a receiver. A sender always has a packet
    // in flight, and a receiver's owner cancels between its sender's packets: the error
    // packet then answers the peer's next whole packet, numbered as the peer waits for
    // (gkermit takes no other number). Sent at once, it could join our last answer in
    // the peer's read, and gkermit throws away what comes with the answer it reads.
    const bool told = negotiated && !heardText && mode == Mode::Receive && !byOwner;
    if (told)
        sendError(seq, message);
    cancelMessage = message;
    cancelledSending = mode == Mode::Send;
    late.clear();
    lateHidden = 0;
    if (inPacket) {
        // The packet in flight: its rest is still on its way.
        late = SOH + packetBuffer;
        lateHidden = late.size();
    }
    lateEolOwed = false;
    lateAnswers = true;
    lateAnswered = told ? 1 : 0;
    wordsSinceCancel = false;
    afterCancel.start(told);
    done(false, message);
}

void Kermit::sendError(int sequence, const QString &message)
{
    sendRaw('E', sequence, encode(message.toUtf8()).left(maxData()), checkInForce());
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
