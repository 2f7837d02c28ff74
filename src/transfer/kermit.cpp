#include "transfer/kermit.h"
#include <utility>

namespace {
const QString protocolName = QStringLiteral("Kermit");
constexpr int errorLimit = 10;  // retries in a row before the transfer fails
} // namespace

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
    textUnverified = false;
    peerSpoke = false;
    peerVerified = false;
    lastHeardType = 0;
    lastHeardSeq = -1;
    afterCancel.stop();
    heardProtocol();
    params = Params();
    clock.start();
    ownInit = initFields(nullptr);
    ownEol = char(unchar(ownInit.at(4)));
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
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size && mode != Mode::Idle;) {
        const qsizetype run = packetRun(data + i, size - i);
        if (run > 0) {
            i += run;
        } else {
            byte(data[i]);
            ++i;
        }
        if (mode == Mode::Idle)
            leftover.append(bytes.sliced(i));
    }
    return takeEvents();
}

std::vector<XferEvent> Kermit::tick()
{
    if (mode == Mode::Idle || !deadlineArmed || !deadline.hasExpired())
        return takeEvents();
    peerVerified = false;
    if (inPacket) {
        inPacket = false;
        showPacketBytes(QByteArray(1, SOH) + packetBuffer);
        packetBuffer.resize(0);
    }
    // Text came outside packets and no packet verified in the time the peer had to send
    // one again: the peer has gone, and its shell holds the line.
    if (textUnverified && peerSpoke) {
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

// A packet no check verified, or one cut short: shown in order and never answered. It
// began with a mark only a Kermit writes, and a shell's words after it come outside it,
// past the line end that cuts it: a live peer whose packet the line spoiled is asked
// again by the time-out, and after text, the peer that still starts packets gets its
// time to send one that verifies again from each.
void Kermit::showPacketBytes(QByteArrayView bytes)
{
    for (const char b : bytes)
        hear(b);
    if (textUnverified && mode != Mode::Idle)
        armDeadline(repeatWaitMs());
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
// if a packet that verifies follows in time, else the peer's shell. A receiver that took
// the break packet exits, so only its answer can come; elsewhere a live peer whose packet
// line noise turned into text sends again after its own time-out, which must be heard.
void Kermit::other(char b)
{
    if (!hear(b) || textUnverified || !peerSpoke)
        return;
    textUnverified = true;
    const bool lastWord = mode == Mode::Send && txState == Tx::Break;
    armDeadline(lastWord ? timeoutMs() : repeatWaitMs());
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
    // line, so it goes out only to a peer whose packet verified since the last time-out,
    // and only as the answer to a packet it waits to have answered. Not after our
    // Send-Init alone: nobody may have started a receiver. A sender always has a packet
    // in flight, and a receiver's owner cancels between its sender's packets: the error
    // packet then answers the peer's next whole packet, numbered as the peer waits for
    // (gkermit takes no other number). Sent at once, it could join our last answer in
    // the peer's read, and gkermit throws away what comes with the answer it reads.
    const bool told = negotiated && peerVerified && mode == Mode::Receive && !byOwner;
    if (told)
        sendError(seq, message);
    cancelMessage = message;
    cancelledSending = mode == Mode::Send;
    late.clear();
    if (inPacket)
        late = SOH + packetBuffer;  // the packet in flight: its rest is still on its way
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
