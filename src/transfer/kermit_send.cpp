/*
 * Sends the queued files one packet at a time: txState names the packet that is waiting for its
 * answer, and each acknowledgement moves on to the next. A file goes out as header, attributes if
 * agreed, data and end-of-file; when the queue is empty a break packet ends the transfer. A
 * refusal from the receiver sets discard, which turns the end-of-file packet into a request to
 * drop the file.
 */
#include "transfer/kermit.h"

#include <QFileInfo>

namespace {
constexpr qsizetype readPiece = 16384;
constexpr qsizetype runLookahead = 200;  // at least two longest runs visible to the counter
constexpr qsizetype compactAfter = 8191;
// The largest count one printable character can carry: 94 + 32 = 126.
constexpr int longestRun = 94;
} // namespace

void Kermit::txPacket(int sequence, char type, QByteArrayView data)
{
    // An acknowledgement with another number is stale and ignored. With seq 5, a NAK for 6 counts
    // as the acknowledgement of 5, and a NAK for 5 repeats the packet. During Init a NAK of
    // whatever number repeats the Send-Init.
    if (type == 'Y' && sequence == seq)
        txAcknowledged(data);
    else if (type == 'N' && sequence == (seq + 1) % 64 && txState != Tx::Init)
        txAcknowledged({});  // a NAK for the next packet implies the outstanding one arrived
    else if (type == 'N' && (sequence == seq || txState == Tx::Init))
        resend();
}

void Kermit::txAcknowledged(QByteArrayView data)
{
    errors = 0;
    seq = (seq + 1) % 64;
    switch (txState) {
    case Tx::Init:
        params = negotiate(ownInit, data.toByteArray());
        negotiated = true;
        nextFile();
        break;
    case Tx::FileHeader:
        if (params.attributes)
            sendAttributes();
        else
            sendData();
        break;
    case Tx::Attributes:
        if (data.startsWith('N')) {
            discard = true;
            sendEof();
        } else {
            sendData();
        }
        break;
    case Tx::Data:
        decodeInto(data, decoded);
        if (decoded.startsWith('X') || decoded.startsWith('Z')) {
            discard = true;
            // X gives up this file only, Z the whole batch. The queue is cleared once the
            // end-of-file packet is acknowledged, so nextFile() then finds nothing and sends the
            // break.
            cancelBatch = decoded.startsWith('Z');
            sendEof();
        } else {
            sendData();
        }
        break;
    case Tx::EndOfFile:
        if (!discard)
            finishedFiles.append(currentName);
        if (cancelBatch)
            pendingUploads.clear();
        nextFile();
        break;
    case Tx::Break:
        done(true, QString());
        break;
    }
}

void Kermit::nextFile()
{
    std::unique_ptr<QFile> opened;
    QString path;
    // Paths that do not open are dropped from the queue; the first that opens is sent.
    while (!pendingUploads.isEmpty()) {
        path = pendingUploads.takeFirst();
        auto candidate = std::make_unique<QFile>(path);
        if (candidate->open(QIODevice::ReadOnly)) {
            opened = std::move(candidate);
            break;
        }
    }
    if (!opened) {
        file.reset();
        txState = Tx::Break;
        sendPacket('B', {}, params.checkType);
        return;
    }
    currentName = QFileInfo(path).fileName();
    total = opened->size();
    position = 0;
    file = std::move(opened);
    readBuffer.resize(0);
    readPosition = 0;
    endOfFile = false;
    discard = false;
    txState = Tx::FileHeader;
    sendPacket('F', encodedName(currentName), params.checkType);
    progress(0, total);
}

void Kermit::sendAttributes()
{
    const QByteArray bytes = QByteArray::number(total);
    // Rounded up, so 2500 bytes are announced as 3 KiB and a single byte as 1.
    const QByteArray kib = QByteArray::number((total + 1023) / 1024);
    QByteArray data;
    data.append('"').append(tochar(2)).append("B8");  // binary, 8-bit
    data.append('1').append(tochar(int(bytes.size()))).append(bytes);
    data.append('!').append(tochar(int(kib.size()))).append(kib);
    txState = Tx::Attributes;
    sendPacket('A', data, params.checkType);
}

void Kermit::sendData()
{
    const int limit = maxData();
    QByteArray data;
    data.reserve(limit + 8);
    for (;;) {
        QString error;
        if (!fill(error)) {
            cancelInner(error);
            return;
        }
        // Fetched anew on each pass, because fill() may move or reallocate the buffer.
        const char *buffered = readBuffer.constData();
        const qsizetype available = readBuffer.size();
        if (readPosition >= available) {
            // Bytes already collected go out first; the next acknowledgement comes back here with
            // nothing left and sends the end-of-file packet. An empty file gets there at once.
            if (data.isEmpty()) {
                sendEof();
                return;
            }
            break;
        }
        const uchar b = uchar(buffered[readPosition]);
        int run = 1;
        if (params.repeatPrefix >= 0) {
            while (run < longestRun && readPosition + run < available
                   && uchar(buffered[readPosition + run]) == b)
                ++run;
        }
        const qsizetype before = data.size();
        int covers = 1;
        // A prefixed run costs two characters more than a single byte, so a pair is sent plainly.
        // With "~" agreed, 100 times "a" becomes a run of 94 and then "~&a" for the other 6.
        if (run >= 3) {
            data.append(char(params.repeatPrefix)).append(tochar(run));
            covers = run;
        }
        encodeUnit(b, data);
        if (data.size() > limit) {
            // The unit is taken back whole and opens the next packet, since a prefix cut off from
            // its byte could not be decoded. A unit has at most five characters and maxData() is
            // at least 10, so the packet is never empty.
            data.truncate(before);
            break;
        }
        readPosition += covers;
        position += covers;
    }
    txState = Tx::Data;
    sendPacket('D', data, params.checkType);
    progress(position, total);
}

bool Kermit::fill(QString &error)
{
    if (readPosition > compactAfter) {
        readBuffer.remove(0, readPosition);
        readPosition = 0;
    }
    while (!endOfFile && readBuffer.size() - readPosition < runLookahead) {
        if (!file) {
            endOfFile = true;
            break;
        }
        const qsizetype old = readBuffer.size();
        readBuffer.resize(old + readPiece);
        const qint64 got = file->read(readBuffer.data() + old, readPiece);
        // Trims the buffer to what was really read; a failed read (-1) leaves the earlier bytes as
        // they were.
        readBuffer.resize(old + std::max<qint64>(got, 0));
        if (got < 0) {
            error = QStringLiteral("Could not read ") + currentName + QStringLiteral(": ")
                    + file->errorString();
            return false;
        }
        if (got == 0)
            endOfFile = true;
    }
    return true;
}

void Kermit::sendEof()
{
    file.reset();
    txState = Tx::EndOfFile;
    sendPacket('Z', discard ? QByteArrayView("D") : QByteArrayView(), params.checkType);
}
