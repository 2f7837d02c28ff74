/*
 * Handles the receiving side: the peer's packets become local files. rxPacket acts only on the
 * packet numbered seq, repeats the last answer for the one before it, and ignores other numbers.
 * Until a Send-Init is negotiated, file packets are ignored too; then a header opens the file,
 * data is written to it, and the end-of-file packet finishes or drops it. The handlers share
 * incoming, decoded and the skipping flag.
 */
#include "transfer/kermit.h"

void Kermit::rxPacket(int sequence, char type, QByteArrayView data)
{
    // The number before seq, modulo 64: with seq 0 that is 63.
    if (!lastPacket.isEmpty() && sequence == (seq + 63) % 64) {
        // Our acknowledgement was lost: answer again, and store nothing twice.
        queueSend(lastPacket);
        armDeadline(timeoutMs());
        return;
    }
    if (sequence != seq)
        return;
    if (!negotiated) {
        if (type == 'S') {
            rxInit(data.toByteArray());
        } else if (type == 'I') {
            const QByteArray peer = data.toByteArray();
            ack(initFields(&peer));
            // The Send-Init that follows is numbered 0 as well, so counting starts over; params
            // and negotiated stay untouched.
            seq = 0;
        }
        return;
    }
    switch (type) {
    case 'F':
        rxFileHeader(data);
        break;
    case 'A':
        rxAttributes(data);
        break;
    case 'D':
        // On false rxData has already answered or cancelled, so no second acknowledgement may
        // follow.
        if (rxData(data))
            ack({});
        break;
    case 'Z':
        rxEndOfFile(data);
        ack({});
        break;
    case 'B':
        abandonFile();
        ack({});
        done(true, QString());
        break;
    case 'S':
        rxInit(data.toByteArray());
        break;
    default:
        ack({});
        break;
    }
}

void Kermit::rxInit(const QByteArray &peer)
{
    const QByteArray answer = initFields(&peer);
    // Negotiated against our answer, not our first offer, so both sides work from the same two
    // field strings: a peer that asks for check 2 gets 2 back.
    params = negotiate(answer, peer);
    // The answer to a Send-Init always carries a type-1 check: the sender cannot know
    // the agreed type before it has read this very packet.
    negotiated = false;
    ack(answer);
    negotiated = true;
    armDeadline(timeoutMs());
}

void Kermit::rxFileHeader(QByteArrayView data)
{
    abandonFile();
    decodeInto(data, decoded);
    QString name = QString::fromUtf8(decoded);
    // Old Kermits upper-case every name they send.
    if (name == name.toUpper())
        name = name.toLower();
    skipping = false;
    total = 0;
    position = 0;
    QString error;
    const int opened = xferOpenIncoming(downloadDirectory, name, existingPolicy, incoming,
                                        currentName, error);
    if (opened < 0) {
        cancelInner(error);
        return;
    }
    // Zero means the file is not taken. Its header is still acknowledged; its attributes then get
    // N, or its data X.
    skipping = opened == 0;
    progress(0, 0);
    ack(encodedName(currentName));
}

void Kermit::rxAttributes(QByteArrayView data)
{
    // Tag, tochar(length), value; read raw, as the sender does not prefix them.
    for (qsizetype i = 0; i + 1 < data.size();) {
        const char tag = data[i];
        const int length = unchar(data[i + 1]);
        if (length < 0 || i + 2 + length > data.size())
            break;
        const QByteArrayView value = data.sliced(i + 2, length);
        i += 2 + length;
        bool number = false;
        const qint64 parsed = value.toByteArray().trimmed().toLongLong(&number);
        // The exact size wins over the one in KiB: 2500 with 3 gives 2500, while 3 alone gives
        // 3072.
        if (tag == '1')
            total = number ? parsed : 0;
        else if (tag == '!' && total == 0 && number)
            total = parsed * 1024;
    }
    progress(0, total);
    ack(skipping ? QByteArrayView("N") : QByteArrayView());
}

bool Kermit::rxData(QByteArrayView data)
{
    if (skipping) {
        ack("X");
        return false;
    }
    QString error;
    if (!incoming) {
        // Data before a file header: there is nowhere safe to put it.
        cancelInner(QStringLiteral("The other Kermit sent data before a file name."));
        return false;
    }
    decodeInto(data, decoded);
    position += decoded.size();
    if (!incoming->write(decoded, error)) {
        cancelInner(error);
        return false;
    }
    progress(position, total);
    return true;
}

void Kermit::rxEndOfFile(QByteArrayView data)
{
    decodeInto(data, decoded);
    if (decoded.startsWith('D')) {
        abandonFile();
    } else if (incoming) {
        // Read first, as reset() destroys the object that holds the count.
        const qint64 written = incoming->written;
        finishedFiles.append(incoming->finish());
        incoming.reset();
        progress(written, written);
    }
    skipping = false;
}
