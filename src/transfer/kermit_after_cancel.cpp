#include "transfer/kermit.h"

#include <cstring>
#include <utility>

bool Kermit::listensAfterCancel() const
{
    return mode == Mode::Idle && (afterCancel.listening() || !late.isEmpty());
}

bool Kermit::peerStopping() const
{
    return mode == Mode::Idle && lateAnswers && afterCancel.peerStopping();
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
        afterCancel.peerCancelled();
    } else if (lateAnswers && fromPeer(type)) {
        // A stop-and-wait peer sends again only what went unanswered: each of its
        // packets is answered, and a receiver's acknowledgement asks for the packet after it.
        afterCancel.heardFrame();
        if (++lateAnswered <= afterCancelRepeats)
            sendError(type == 'Y' ? (sequence + 1) % 64 : sequence, cancelMessage);
    }
    lateEolOwed = true;
    return true;
}

// After a cancel only what verifies is taken out: the rest of the packet in flight and
// later packets, each once whole and checked, with the line end after it. Everything
// else goes on at once and in order. A packet start is held until its length has come;
// only a new mark or the line end the peer was asked to end its packets with cuts it
// short, as no packet holds either (C-Kermit sends other control bytes raw). Each whole
// packet of the peer's is answered with the error packet.
std::vector<XferEvent> Kermit::heardAfterCancel(const QByteArray &bytes, QByteArray *rest)
{
    if (!listensAfterCancel()) {
        if (rest)
            *rest = bytes;
        return {};
    }
    QByteArray shown;
    // What a new program's Send-Init follows counts at once, in this read too.
    const auto show = [this, &shown](QByteArrayView part) {
        for (const char b : part)
            wordsSinceCancel = wordsSinceCancel || xferIsText(b);
        shown += part;
    };
    const char eol = ownEol;
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    for (; at < size; ++at) {
        const char b = bytes[at];
        if (std::exchange(lateEolOwed, false) && b == eol)
            continue;
        if (!late.isEmpty()) {
            if (b != SOH && b != eol) {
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
                    show(late);
                late.clear();
                continue;
            }
            show(late);  // cut short: a program's words, or a shell's
            late.clear();
        }
        if (!afterCancel.listening())
            break;
        if (b == SOH)
            late = QByteArray(1, SOH);
        else
            show(QByteArrayView(&b, 1));
    }
    show(QByteArrayView(bytes).sliced(at));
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
