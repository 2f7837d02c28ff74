#include "transfer/kermit.h"

#include <cstring>
#include <utility>

namespace {

// The bytes a packet may hold after its SOH: printable characters, and with eight-bit
// data not prefixed its upper half. Control characters are always prefixed.
bool packetByte(char byte)
{
    const auto c = uchar(byte);
    return (c >= 32 && c < 127) || (c >= 160 && c < 255);
}

constexpr qsizetype shownKept = 256;  // enough for a prompt and the line before it

} // namespace

bool Kermit::listensAfterCancel() const
{
    return mode == Mode::Idle && (afterCancel.listening() || !late.isEmpty());
}

void Kermit::typedAfterCancel(QByteArrayView keys)
{
    afterCancel.typed(keys);
}

// The header decides early what a program's SOH-led text is not; the check decides
// the rest. Only a packet whose check verifies is the cancelled transfer's.
Kermit::Late Kermit::judgeLate() const
{
    const qsizetype size = late.size();
    if (size < 2)
        return Late::Unfinished;
    const char length = late[1];
    const bool extended = length == tochar(0);
    if (!extended && unchar(length) < 3)
        return Late::NotAPacket;
    if (size >= 3 && unchar(late[2]) > 63)
        return Late::NotAPacket;
    if (size >= 4 && (late[3] < 'A' || late[3] > 'Z'))
        return Late::NotAPacket;
    qsizetype whole = unchar(length) + 2;
    if (extended) {
        if (size < 7)
            return Late::Unfinished;
        if (kermitCheck(1, QByteArrayView(late).sliced(1, 5)) != QByteArrayView(late).sliced(6, 1))
            return Late::NotAPacket;
        const int n = unchar(late[4]) * 95 + unchar(late[5]);
        if (n < 1 || n > 9100)
            return Late::NotAPacket;
        whole = 7 + n;
    }
    if (size < whole)
        return Late::Unfinished;
    const char type = late[3];
    const QByteArrayView body = QByteArrayView(late).sliced(1);
    const auto checks = [&body](int checkType) {
        const qsizetype length = checkType == 2 ? 2 : checkType == 3 ? 3 : 1;
        return body.size() > length && body.last(length) == kermitCheck(checkType, body.chopped(length));
    };
    const int inForce = type == 'S' || !negotiated ? 1 : params.checkType;
    return checks(inForce) || (type == 'E' && checks(1)) ? Late::Packet : Late::NotAPacket;
}

// A Send-Init numbered 0 starts a transfer. The cancelled one's is only a sender's own
// sent again, with nothing shown since: a new program's comes after its shell's words
// and its banner. An upload's receiver sends none, and our own echoed is not a start.
bool Kermit::newSendInit(int sequence, char type, QByteArrayView data) const
{
    if (type != 'S' || sequence != 0)
        return false;
    if (cancelledSending)
        return data != QByteArrayView(ownInit);
    const bool senderMayRepeat = lastHeardType == 0 || lastHeardType == 'S';
    return !senderMayRepeat || wordsSinceCancel;
}

bool Kermit::tookLate()
{
    const QByteArrayView body = QByteArrayView(late).sliced(1);
    const int sequence = unchar(body[1]);
    const char type = body[2];
    // A Send-Init is never a long packet and always has a one-character check.
    if (newSendInit(sequence, type, body.sliced(3).chopped(1)))
        return false;
    if (type == 'E') {
        lateAnswers = false;  // the peer gave up too, or a shell echoed ours
    } else if (lateAnswers && fromPeer(type) && afterCancel.answers(request(type, sequence))) {
        // A receiver's acknowledgement asks for the packet after it.
        sendError(type == 'Y' ? (sequence + 1) % 64 : sequence, cancelMessage);
    }
    lateEolOwed = true;
    return true;
}

// The shell's prompt shows at the end of what was shown: the peer has gone, and nothing
// after it is the cancelled transfer's.
bool Kermit::shellHoldsLine(const QByteArray &shown)
{
    if (!xferEndsInPrompt(shownSinceCancel + shown.right(shownKept)))
        return false;
    lateAnswers = false;
    afterCancel.stop();
    return true;
}

// After a cancel only what is proven to be the cancelled transfer's is taken out: the
// rest of the packet in flight and later packets, once whole and checked, with the
// line end after them. Everything else goes on at once and in order. An error packet
// not yet sent answers the peer's first whole packet, which proves it there; after it
// only the peer's packet sent again after the quiet of its time-out earns it again.
// Once the peer's shell shows its prompt, the peer has gone.
std::vector<XferEvent> Kermit::heardAfterCancel(const QByteArray &bytes, QByteArray *rest)
{
    if (!listensAfterCancel()) {
        if (rest)
            *rest = bytes;
        return {};
    }
    // A packet whose start came with an earlier read was preceded by that read's quiet.
    if (late.isEmpty())
        afterCancel.read();
    QByteArray shown;
    // What a new program's Send-Init follows counts at once, in this read too.
    const auto show = [this, &shown](QByteArrayView part) {
        for (const char b : part)
            wordsSinceCancel = wordsSinceCancel || xferIsText(b);
        shown += part;
    };
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    for (; at < size; ++at) {
        const char b = bytes[at];
        if (std::exchange(lateEolOwed, false) && b == '\r')
            continue;
        if (!late.isEmpty()) {
            if (b != SOH && packetByte(b)) {
                late.append(b);
                const Late judged = judgeLate();
                if (judged == Late::Unfinished)
                    continue;
                if (judged == Late::Packet && !tookLate()) {
                    afterCancel.stop();  // a new transfer's start: it goes on, and all after it
                    show(std::exchange(late, QByteArray()));
                    ++at;
                    break;
                }
                if (judged == Late::NotAPacket)
                    show(QByteArrayView(late).sliced(lateHidden));
                late.clear();
                lateHidden = 0;
                continue;
            }
            show(QByteArrayView(late).sliced(lateHidden));  // cut short by a byte no packet holds
            late.clear();
            lateHidden = 0;
        }
        if (!afterCancel.listening() || (b == SOH && shellHoldsLine(shown)))
            break;
        if (b == SOH)
            late = QByteArray(1, SOH);
        else
            show(QByteArrayView(&b, 1));
    }
    show(QByteArrayView(bytes).sliced(at));
    if (late.isEmpty())
        shellHoldsLine(shown);
    shownSinceCancel = (shownSinceCancel + shown).right(shownKept);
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
