#include "transfer/xmodem.h"

namespace {
// How long the protocol's answer may take after a peer's text. lrzsz prints its status
// lines right before its answer; a shell never answers at all. A receiver that takes
// the EOT or the batch end exits, so only its answer can come; elsewhere a live peer
// whose packet line noise turned into text asks again after its own 10 s.
constexpr int answerAfterTextMs = 10000;
constexpr int retryAfterTextMs = 20000;
} // namespace

// A byte that is no part of the protocol: shown, and when it is text from a peer that
// has already spoken the protocol, something that verifies must follow within the
// peer's own time-out, or the peer has gone.
void XYmodem::other(char byte)
{
    const bool text = hear(byte);
    if (xferIsShown(byte))
        textLast = true;
    if (!text || textUnverified || !peerStarted())
        return;
    textUnverified = true;
    const bool lastWord = mode == Mode::Send && (txState == Tx::EotAck || txState == Tx::BatchEndAck);
    arm(lastWord ? answerAfterTextMs : retryAfterTextMs);
}

// The peer spoke the protocol: what it printed before was a status line.
void XYmodem::answered()
{
    textUnverified = false;
    peerSpoke = true;
    heardProtocol();
}

void XYmodem::showUnverified(QByteArrayView bytes)
{
    for (const char byte : bytes)
        other(byte);
}

// Before the peer's first protocol byte, text is the command line's echo or a program
// getting ready; only a peer that has been heard can be gone.
bool XYmodem::peerStarted() const
{
    if (mode == Mode::Receive)
        return rxState != Rx::Start;
    return txState != Tx::Start || !finished.isEmpty();
}

// Text came and nothing that verifies followed within the protocol's time-out: the
// peer has exited and its shell holds the line. Anything sent now would be typed into that shell (EOT is
// Ctrl-D, a block is a command line), so the transfer ends without another byte.
void XYmodem::peerGone()
{
    if (mode == Mode::Receive) {
        if (rxState == Rx::NextHeader)
            done(true, QStringLiteral("the sender did not end the batch"));
        else
            done(false, QStringLiteral("The sender ended before ") + currentName
                                + QStringLiteral(" was complete.") + xferListed(QStringLiteral("Received"), finished));
        return;
    }
    switch (txState) {
    case Tx::EotAck:
        // Every block was acknowledged, but only the ACK of the EOT says the receiver
        // kept the file: one killed as it read the EOT leaves it cut at its last write.
        // A missing ACK proves nothing either way: rx writes it, then drains and flushes
        // its terminal as it exits, and on a pty that flush throws away whatever the
        // reading side has not yet taken, the ACK included.
        done(false, unconfirmedEnd() + xferListed(QStringLiteral("Confirmed"), finished));
        return;
    case Tx::Start:
    case Tx::BatchEndAck:
        break;
    default:
        done(false, QStringLiteral("The receiver ended before ") + currentName
                            + QStringLiteral(" was sent.") + xferListed(QStringLiteral("Confirmed"), finished));
        return;
    }
    if (pendingUploads.isEmpty())
        done(true, QString());
    else
        done(false, QStringLiteral("The receiver ended before all files were sent.")
                            + xferListed(QStringLiteral("Confirmed"), finished));
}

QString XYmodem::unconfirmedEnd() const
{
    return QStringLiteral("The receiver ended before it confirmed %1. Every block of %1 was acknowledged, "
                          "so it may be whole: check it on the receiving side.")
            .arg(currentName);
}

// A connection that carries only the receiver may end before its answer to the EOT or
// the batch end: the same silence as a receiver whose shell spoke, judged the same way.
std::vector<XferEvent> XYmodem::connectionEnded(const QString &message)
{
    const bool lastWordOwed = mode == Mode::Send ? txState == Tx::EotAck || txState == Tx::BatchEndAck
                                                 : mode == Mode::Receive && rxState == Rx::NextHeader;
    if (!lastWordOwed)
        return cancel(message);
    peerGone();
    return takeEvents();
}
