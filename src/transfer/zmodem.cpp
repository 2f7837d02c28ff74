#include "transfer/zmodem.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <utility>

using namespace zm;

namespace {

constexpr int blockSize = 1024;
constexpr qint64 window = 65535;  // unacknowledged bytes allowed in flight
constexpr int blocksPerTurn = 32;
constexpr qint64 largestPosition = 0xFFFFFFFFLL;  // offsets are 32 bits on the wire


QString tooLarge(const QString &name)
{
    return QStringLiteral("%1 is 4 GiB or larger; Zmodem cannot carry files of that size.").arg(name);
}

} // namespace

Zmodem::Zmodem(QObject *parent)
    : QObject(parent)
{
    timeoutTimer.setSingleShot(true);
    timeoutTimer.setInterval(protocolTimeoutMs);
    connect(&timeoutTimer, &QTimer::timeout, this, [this] { timedOut(); });
    // lrzsz prints its status lines right before its answer; a shell never answers. The
    // wait is longer than a live peer's own 10 s before it asks again.
    answerTimer.setSingleShot(true);
    answerTimer.setInterval(15000);
    connect(&answerTimer, &QTimer::timeout, this, [this] { peerGone(); });
    lateHeldTimer.setSingleShot(true);
    connect(&lateHeldTimer, &QTimer::timeout, this, [this] { lateHeldTimedOut(); });
    pumpTimer.setSingleShot(true);
    connect(&pumpTimer, &QTimer::timeout, this, [this] { streamData(); });
    dataBytes.reserve(16385);
}

Zmodem::~Zmodem()
{
    discardPartial();
}

void Zmodem::setTimeouts(int protocolMs, int afterTextMs, int heardMs)
{
    heardWaitMs = heardMs;
    protocolTimeoutMs = protocolMs;
    timeoutTimer.setInterval(protocolMs);
    answerTimer.setInterval(afterTextMs);
    if (timeoutTimer.isActive())
        timeoutTimer.start();
}

void Zmodem::receive(const QByteArray &initial)
{
    stage = Stage::Ready;
    mode = Mode::Receiving;
    rxState = Rx::Hunt;
    peerPastStart = false;
    peerTalked = false;
    finishedFiles.clear();
    incompleteFiles.clear();
    retries = 0;
    clock.start();
    sinceFrame.start();
    timeoutTimer.start();
    feed(initial);
}

void Zmodem::upload(const QStringList &files, const QByteArray &initial)
{
    mode = Mode::Sending;
    rxState = Rx::Hunt;
    stage = Stage::Ready;
    peerTalked = false;
    pendingUploads = files;
    finishedFiles.clear();
    retries = 0;
    clock.start();
    sinceFrame.start();
    timeoutTimer.start();
    feed(initial);
}

void Zmodem::feed(const QByteArray &bytes)
{
    if (mode == Mode::Idle)
        return;
    const char *cursor = bytes.constData();
    const char *end = cursor + bytes.size();
    while (cursor < end) {
        if (rxState == Rx::Data && !escaped && hexTrailer == 0) {
            feedData(cursor, end);
            if (cursor == end)
                break;
        }
        byte(static_cast<unsigned char>(*cursor++));
        if (mode == Mode::Idle) {
            skipHexTrailer(cursor, end);
            leftover.append(cursor, end - cursor);
            break;
        }
    }
    if (!shown.isEmpty() && onShow)
        onShow(shown);
    shown.clear();
    report();
}

// A hex header that ends the transfer (the closing ZFIN, a ZCAN) still owns its CR, LF
// and XON; handed on, they would return the cursor and draw 0x8A over the host's text.
void Zmodem::skipHexTrailer(const char *&cursor, const char *end)
{
    static constexpr unsigned char trailer[] = {0x0D, 0x0A, 0x11};
    const int pending = std::exchange(hexTrailer, 0);  // 2: from the CR, 1: from the LF
    for (int i = 2 - pending; pending > 0 && i < 3; ++i) {
        if (cursor == end || (static_cast<unsigned char>(*cursor) & 0x7F) != trailer[i])
            return;
        ++cursor;
    }
}

void Zmodem::cancel(const QString &text)
{
    if (mode == Mode::Idle)
        return;
    // After text that no answer followed the line may be a shell's, which would take
    // the CANs as keys; only a peer still in the protocol is told. A sender whose ZFIN was
    // answered leaves with its "OO" and is not waiting for anything.
    const bool closing = mode == Mode::Receiving && stage == Stage::Finishing;
    // A peer whose frames verified after its own words (sz -vv) prints between them, and
    // is in the protocol while they go on; so is a sender streaming past a subpacket we
    // asked again, whatever its data read as meanwhile.
    const bool talking = peerTalked && sinceFrame.elapsed() < afterCancelHeardMs;
    // Sent right behind an answer the sender has not read yet, the abort would reach its
    // buffer with that answer and stay unseen there while it streams the rest of the file.
    const bool behindAnswer = mode == Mode::Receiving && answerUnread;
    const bool told = onSend && (!textPending || senderStreams || talking) && !closing && !behindAnswer;
    if (told)
        onSend(cancelSequence);
    cancelledMode = mode;
    closingOs = closing ? 2 : 0;
    done(false, text);
    afterCancel.start(told);
    cancelWent = told;
    cancelAwaitsHeader = behindAnswer && !told;
    lastRequest = -1;
    lastHeard.start();
    lastArrival.start();
    if (cancelledMode != Mode::Receiving)
        resync.stop();
    lateHeld.clear();
    lateCans = 0;
    abortBackspaces = 0;
    handedOver = false;
    // A header half read goes on to its end: its rest is no one's text. So does a
    // download's subpacket: a sender streams on until it reads the cancel, and what it
    // sent meanwhile is the file's, not the screen's.
    bool inSubpacket = rxState == Rx::Data || rxState == Rx::DataCrc;
    if (!inSubpacket && senderStreams && cancelledMode == Mode::Receiving && !resync.active()) {
        // The sender streams on past a subpacket we asked it to send again: what comes is
        // its next subpacket, whatever this side read into it meanwhile.
        inSubpacket = true;
        rxState = Rx::Data;
        inData = true;
        escaped = false;
        emptyData();
    }
    if (!(inSubpacket && cancelledMode == Mode::Receiving))
        inData = false;
    if (rxState == Rx::Closing || (inSubpacket && !inData)) {
        rxState = Rx::Hunt;
        escaped = false;
    }
}

void Zmodem::header(int type, const QByteArray &argument)
{
    answerUnread = false;
    if (hearingAfterCancel) {
        lateHeader(type, le(argument));
        return;
    }
    if (resync.active()) {
        // The sender left its stream for this header: what came since the stream's last
        // subpacket end, before the header, was its words.
        showWords(resync.sinceEnd().left(headerStart));
        resync.stop();
    }
    heardFrame();
    inData = false;
    senderStreams = false;
    retries = 0;
    peerPastStart = peerPastStart || type != ZRQINIT;
    if (type == ZABORT || type == ZFERR || type == ZCAN) {
        done(false, QStringLiteral("The host stopped the transfer."));
        return;
    }
    if (type == ZNAK) {
        if (!lastHeader.isEmpty() && onSend)
            onSend(lastHeader);
        return;
    }
    if (mode == Mode::Receiving)
        receivedHeader(type, le(argument));
    else if (mode == Mode::Sending)
        sentHeader(type, le(argument));
}

// Headers while this side receives.
void Zmodem::receivedHeader(int type, quint32 argument)
{
    switch (type) {
    case ZRQINIT:
        sendHex(ZRINIT, receiverFlags);
        break;
    case ZSINIT:
        stage = Stage::SessionInit;
        inData = true;
        break;
    case ZFILE:
        // A ZFILE again before any data means our ZRPOS was lost: the file starts afresh.
        if (incoming && position == 0)
            discardPartial();
        else if (incoming)
            abandonDownload();
        stage = Stage::FileInfo;
        inData = true;
        break;
    case ZFIN:
        if (incoming)
            abandonDownload();
        sendHex(ZFIN, 0);
        stage = Stage::Finishing;
        retries = 0;
        rxState = Rx::Closing;
        // A peer that never sends the closing "OO" should not hold the tab for 30 s.
        protocolTimeoutMs = 1500;
        timeoutTimer.start(protocolTimeoutMs);
        break;
    case ZDATA:
        if (!incoming)
            sendHex(ZRINIT, receiverFlags);
        else if (argument != quint32(position))
            sendHex(ZRPOS, quint32(position));
        else {
            stage = Stage::FileData;
            inData = true;
        }
        break;
    case ZEOF:
        if (incoming && argument == quint32(position)) {
            if (position < total)
                abandonDownload();
            else
                finishDownload();
            stage = Stage::Ready;
            sendHex(ZRINIT, receiverFlags);
        }
        break;
    case ZFREECNT:
        sendHex(ZACK, 0);
        break;
    case ZCOMMAND:
        cancel(QStringLiteral("The host asked to run a command on this computer; refused."));
        break;
    default:
        break;
    }
}

// Headers while this side sends.
void Zmodem::sentHeader(int type, quint32 argument)
{
    switch (type) {
    case ZRINIT:
        txCrc32 = (argument >> 24) & 0x20;
        txEscapeControl = argument & escapeControlFlag;
        if (stage == Stage::Ready) {
            nextUpload();
        } else if (stage == Stage::FileEnd) {
            if (file)
                finishedFiles.append(file->fileName());
            closeSource();
            nextUpload();
        }
        break;
    case ZACK:
        acknowledged = std::max<qint64>(acknowledged, argument);
        if (argument > lastRepositionTo)
            lastRepositionTo = -1;  // the receiver got past it; a new request is a new error
        // The window opened: the next burst goes out now, while the connection is looked
        // at, not once the event loop comes round. Beside busy tabs a pass of the loop
        // holds their whole visits, and an upload that wrote once per pass crawled.
        if (stage == Stage::FileData)
            streamData();
        break;
    case ZSKIP:
        closeSource();
        nextUpload();
        break;
    case ZFIN:
        if (onSend)
            onSend(QByteArrayLiteral("OO"));
        done(true, QString());
        break;
    case ZRPOS:
        // A receiver hunting through the data still in flight may ask for the same offset
        // twice (lrzsz does); answering both sends a second ZDATA into the resent stream,
        // which the receiver takes as a new error, and that can go on until it gives up.
        if (argument == lastRepositionTo && !repositionRepeated) {
            repositionRepeated = true;
            break;
        }
        if (file && file->seek(argument)) {
            lastRepositionTo = argument;
            repositionRepeated = false;
            acknowledged = position = argument;
            sendBinary(ZDATA, argument);
            stage = Stage::FileData;
            streamData();
        }
        break;
    default:
        break;
    }
}

void Zmodem::subpacket(const QByteArray &data, char kind, bool crcGood)
{
    if (hearingAfterCancel) {
        // One that fails is no one's frame: the reader shows what of it came late.
        inData = crcGood && (kind == ZCRCG || kind == ZCRCQ);
        if (crcGood)
            lateFrame(false);
        else if (kind != 0) {  // 0: it grew past the longest
            lateSubpacketFailed = true;
            lateDecodedSize = data.size();
            if (!zmodemWordsToLeaveOut(data, kind, headerBytes, rxCrc32, 1, lateWordsFrom, lateWordsTo))
                lateWordsTo = -1;
        }
        return;
    }
    if (crcGood)
        heardFrame();
    inData = false;
    senderStreams = kind == ZCRCG || kind == ZCRCQ;
    if (mode != Mode::Receiving)
        return;
    switch (stage) {
    case Stage::SessionInit:
        stage = Stage::Ready;
        if (crcGood)
            sendHex(ZACK, 0);
        else
            answerDamaged(ZNAK, 0, kind ? headerBytes : QByteArray());
        break;
    case Stage::FileInfo:
        stage = Stage::Ready;
        if (crcGood)
            openDownload(data);
        else
            answerDamaged(ZNAK, 0, kind ? headerBytes : QByteArray());
        break;
    case Stage::FileData:
        if (incoming)
            receivedData(data, kind, crcGood);
        break;
    default:
        break;
    }
}

void Zmodem::receivedData(const QByteArray &data, char kind, bool crcGood)
{
    if (!crcGood) {
        // Words written into it are the sender's and shown; its data is asked for again,
        // as a check rebuilt by leaving bytes out is no proof the rest is the file's.
        // The sender is there, so the answer goes at once.
        qsizetype from = 0, to = 0;
        if (kind && rxCrc32 && zmodemWordsInSubpacket(data, kind, headerBytes, from, to)) {
            showWords(QByteArrayView(data).sliced(from, to - from));
            heardFrame();
            sendHex(ZRPOS, quint32(position));
        } else {
            answerDamaged(ZRPOS, quint32(position), kind ? headerBytes : QByteArray());
        }
        // Answered, it streams on until it reads the answer: what comes is its data until
        // a header verifies, and only its words between subpackets reach the screen.
        if (heldAnswer.isEmpty() && kind != ZCRCE && kind != ZCRCW)
            resync.start(rxCrc32);
        return;
    }
    if (position + data.size() > largestPosition) {
        cancel(tooLarge(currentName));
        return;
    }
    QString error;
    if (!incoming->write(data, error)) {
        cancel(QStringLiteral("Could not write ") + targetPath + QStringLiteral(": ")
               + incoming->file->errorString());
        return;
    }
    position += data.size();
    if (onProgress)
        onProgress(currentName, position, total);
    if (mode == Mode::Idle)
        return;  // the owner cancelled from its progress handler
    if (kind == ZCRCQ || kind == ZCRCW)
        sendHex(ZACK, quint32(position));
    // A sender that asked with ZCRCW waits for the ZACK and then streams again; one that
    // asked with ZCRCQ never stopped.
    answerUnread = kind == ZCRCW;
    inData = kind == ZCRCG || kind == ZCRCQ;
}

void Zmodem::openDownload(const QByteArray &data)
{
    const qsizetype nameEnd = data.indexOf('\0');
    const QByteArray name = nameEnd < 0 ? QByteArray() : data.left(nameEnd);
    QByteArray info;
    if (nameEnd >= 0) {
        const qsizetype infoEnd = data.indexOf('\0', nameEnd + 1);
        if (infoEnd >= 0)
            info = data.mid(nameEnd + 1, infoEnd - nameEnd - 1);
    }
    bool number = false;
    total = info.split(' ').value(0).toLongLong(&number);
    if (!number || total < 0)
        total = 0;
    if (total > largestPosition) {
        cancel(tooLarge(xferCleanName(QString::fromUtf8(name))));
        return;
    }

    QString localName, error;
    switch (xferOpenIncoming(downloadDirectory, QString::fromUtf8(name), existingPolicy, incoming, localName, error)) {
    case 0:
        currentName = localName;
        sendHex(ZSKIP, 0);
        return;
    case -1:
        incoming.reset();
        cancel(error);
        return;
    default:
        break;
    }
    targetPath = incoming->finalPath;
    currentName = incoming->name;
    position = 0;
    if (onProgress)
        onProgress(currentName, 0, total);
    if (mode != Mode::Idle)
        sendHex(ZRPOS, 0);
}

void Zmodem::finishDownload()
{
    finishedFiles.append(incoming->finish());
    incoming.reset();
}

// A file the sender ends short of its declared length, or leaves without a ZEOF, is not
// the file that was announced: it fails, and its partial data goes with it.
void Zmodem::abandonDownload()
{
    if (position > 0 || total > 0) {
        incompleteFiles.append(total > 0 ? QStringLiteral("%1 is incomplete: %2 of %3 bytes arrived.")
                                                   .arg(currentName).arg(position).arg(total)
                                         : QStringLiteral("%1 is incomplete: the sender ended it after %2 bytes.")
                                                   .arg(currentName).arg(position));
    }
    incoming->discard();
    incoming.reset();
}

void Zmodem::nextUpload()
{
    while (!pendingUploads.isEmpty()) {
        const QString path = pendingUploads.takeFirst();
        auto *source = new QFile(path, this);
        if (!source->open(QIODevice::ReadOnly)) {
            delete source;
            continue;
        }
        file = source;
        const QFileInfo info(path);
        currentName = info.fileName();
        position = 0;
        total = file->size();
        acknowledged = 0;
        lastRepositionTo = -1;
        if (total > largestPosition) {
            cancel(tooLarge(path));
            return;
        }
        QByteArray subpacketData = currentName.toUtf8();
        subpacketData.append('\0');
        subpacketData.append(QByteArray::number(total) + ' '
                             + QByteArray::number(info.lastModified().toSecsSinceEpoch(), 8)
                             + " 100644 0 1 " + QByteArray::number(total));
        subpacketData.append('\0');
        sendBinary(ZFILE, binaryFile);
        sendData(subpacketData, ZCRCW);
        stage = Stage::FileInfo;
        if (onProgress)
            onProgress(currentName, 0, total);
        return;
    }
    sendHex(ZFIN, 0);
    stage = Stage::Finishing;
}

void Zmodem::streamData()
{
    if (mode != Mode::Sending || stage != Stage::FileData || !file)
        return;
    readBuffer.resize(blockSize);
    // The blocks of a burst go to the connection in one write: a write for each block
    // cost an upload more than the escaping and the checksums together.
    QByteArray burst;
    const auto sendBurst = [&] {
        if (!burst.isEmpty() && onSend)
            onSend(burst);
        burst.clear();
    };
    for (int sent = 0; sent < blocksPerTurn; ++sent) {
        if (position - acknowledged > window) {
            sendBurst();
            return;
        }
        const qint64 offset = position;
        const qint64 count = file->read(readBuffer.data(), blockSize);
        if (count < 0) {
            sendBurst();
            // Ending here as if the file were complete would leave a short copy on the host.
            cancel(QStringLiteral("Could not read ") + file->fileName() + QStringLiteral(": ")
                   + file->errorString());
            return;
        }
        if (count < blockSize || file->atEnd()) {
            position += count;
            zmodemAppendSubpacket(burst, readBuffer.constData(), count, ZCRCE, txCrc32, txEscapeControl);
            sendBurst();
            sendBinary(ZEOF, quint32(position));
            stage = Stage::FileEnd;
            if (onProgress)
                onProgress(currentName, position, total);
            return;
        }
        const qint64 k = offset / blockSize;
        position += blockSize;
        zmodemAppendSubpacket(burst, readBuffer.constData(), count, (k + 1) % 8 == 0 ? ZCRCQ : ZCRCG, txCrc32,
                              txEscapeControl);
    }
    sendBurst();
    if (onProgress)
        onProgress(currentName, position, total);
    if (mode != Mode::Idle)
        pumpTimer.start(0);
}

void Zmodem::timedOut()
{
    if (mode == Mode::Receiving && stage == Stage::Finishing) {
        done(true, QString());
        return;
    }
    const qint64 left = protocolTimeoutMs - sinceFrame.elapsed();
    if (left > 0) {
        timeoutTimer.start(int(left));
        return;
    }
    // Bytes that made no frame, then silence: the peer is gone and its shell printed
    // them. A header sent again would be typed into that shell.
    if (textPending || midFrame() || askedAfterDamage) {
        peerGone();
        return;
    }
    if (++retries <= 3 && !lastHeader.isEmpty() && onSend) {
        onSend(lastHeader);
        sinceFrame.restart();
        timeoutTimer.start(protocolTimeoutMs);
        return;
    }
    cancel(QStringLiteral("The transfer timed out."));
}

// A whole frame with a good checksum: the peer speaks the protocol, and the text it
// printed before was a status line.
void Zmodem::heardFrame()
{
    sinceFrame.restart();
    peerTalked = peerTalked || textPending;
    peerText.protocol();
    askedAfterDamage = false;
    if (textPending) {
        textPending = false;
        answerTimer.stop();
    }
}

// Text where a frame was due. The wait for the answer starts at the first text and is
// not moved by more: a shell that echoes what reaches it must not keep the line.
void Zmodem::heardText()
{
    if (textPending)
        return;
    textPending = true;
    answerTimer.start();
}

// Part of a frame arrived and the rest did not.
bool Zmodem::midFrame() const
{
    switch (rxState) {
    case Rx::Hunt:
    case Rx::Closing:
        return false;
    case Rx::Data:
        return escaped || !dataBytes.isEmpty();
    default:
        return true;
    }
}

// The peer printed text, or left a frame unfinished, and no frame followed within the
// wait: it has exited and its shell holds the line. The transfer ends without another
// byte sent, naming only what the peer really confirmed.
void Zmodem::peerGone()
{
    if (mode == Mode::Idle)
        return;
    if (!heldAnswer.isEmpty() && !textPending) {
        // Nothing followed the damaged frame: a live peer waits for the answer, and a
        // dead one's shell printed exactly the frame's rest. The answer asks which, once.
        releaseHeldAnswer();
        askedAfterDamage = true;
        return;
    }
    showShellAfterData();
    if (resync.active()) {
        showWords(resync.sinceEnd());  // no subpacket end came: its shell's words
        resync.stop();
    }
    if (mode == Mode::Receiving) {
        if (incoming)
            done(false, QStringLiteral("The sender ended before ") + currentName + QStringLiteral(" was complete.")
                                + xferListed(QStringLiteral("Received"), finishedFiles));
        else if (finishedFiles.isEmpty())
            done(false, QStringLiteral("The sender ended before it sent a file."));
        else
            done(true, QStringLiteral("the sender did not end the batch"));
        return;
    }
    const QString confirmed = xferListed(QStringLiteral("Confirmed"), finishedFiles);
    if (stage == Stage::Finishing)
        done(true, QString());  // every file was confirmed; only the goodbye is missing
    else if (file && stage == Stage::FileEnd && acknowledged >= position)
        done(false, QStringLiteral("The receiver ended before it confirmed %1. Every block of %1 was acknowledged, "
                                   "so it may be whole: check it on the receiving side.")
                            .arg(currentName)
                        + confirmed);
    else if (file)
        done(false, QStringLiteral("The receiver ended before ") + currentName + QStringLiteral(" was sent.")
                            + confirmed);
    else
        done(false, QStringLiteral("The receiver ended before all files were sent.") + confirmed);
}

// A sender that died inside a subpacket leaves its shell's words in the frame: what
// follows the last byte no screen shows is that shell's, and goes to the screen.
void Zmodem::showShellAfterData()
{
    if (rxState != Rx::Data || dataBytes.isEmpty() || !onShow)
        return;
    qsizetype from = dataBytes.size();
    while (from > 0 && xferIsShown(dataBytes.at(from - 1)))
        --from;
    QByteArray text;
    // A sender killed right after a ZDLE leaves the shell's first letter read as the
    // byte it would escape ("Killed" as 0x0B, "illed"): that letter is shown as it came.
    if (from > 0 && from - 1 == lastEscapeAt && xferIsShown(lastEscapeRaw))
        peerText.hear(lastEscapeRaw, text);
    for (qsizetype i = from; i < dataBytes.size(); ++i)
        peerText.hear(dataBytes.at(i), text);
    if (!text.isEmpty())
        onShow(text);
}

// The sender answers ZRPOS with a header and then its data: it reads nothing more
// until the stream's next stop.
bool Zmodem::answerStartsStream(int type) const
{
    return mode == Mode::Receiving && type == ZRPOS;
}

void Zmodem::emptyData()
{
    dataBytes.resize(0);
    lastEscapeAt = -1;
}

void Zmodem::closeSource()
{
    delete file;
    file = nullptr;
}

void Zmodem::discardPartial()
{
    closeSource();
    if (incoming) {
        incoming->discard();
        incoming.reset();
    }
}

void Zmodem::done(bool ok, const QString &text)
{
    timeoutTimer.stop();
    answerTimer.stop();
    pumpTimer.stop();
    heldAnswer.clear();
    if (ok && incoming)
        abandonDownload();
    discardPartial();
    mode = Mode::Idle;
    pendingUploads.clear();
    lastHeader.clear();
    QString failure = text;
    if (ok && !incompleteFiles.isEmpty()) {
        ok = false;
        failure = incompleteFiles.join(QLatin1Char(' '));
        if (!finishedFiles.isEmpty())
            failure += QStringLiteral(" Received: ") + finishedFiles.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    resultOk = ok;
    resultMessage = xferResultText(QStringLiteral("Zmodem"), ok, failure, finishedFiles, clock.elapsed());
    resultPending = true;
    QTimer::singleShot(0, this, [this] { report(); });
}

void Zmodem::report()
{
    if (!resultPending)
        return;
    resultPending = false;
    const QByteArray rest = std::exchange(leftover, QByteArray());
    if (onFinished)
        onFinished(resultOk, resultMessage, rest);
}

// Bytes read while the sender's stream was being found again that no subpacket holds.
void Zmodem::showWords(QByteArrayView words)
{
    for (const char c : words) {
        if (peerText.hear(c, shown))
            heardText();
    }
}

// The sender streams on past a subpacket that failed: each byte is read for the end of
// one of its subpackets, which the reader checks. One that verifies is data sent before
// it read our answer, dropped, and what came before it was the sender's words; one that
// fails holds data and goes unseen.
bool Zmodem::streamByte(unsigned char received)
{
    if (rxState == Rx::Hunt && received == ZPAD)
        headerStart = resync.sinceEnd().size();
    switch (resync.step(received)) {
    case ZmodemResync::Step::More:
        return false;
    case ZmodemResync::Step::Failed:
        break;
    case ZmodemResync::Step::Verified:
        showWords(resync.before());
        heardFrame();
        break;
    }
    headerStart = 0;
    rxState = Rx::Hunt;  // the bytes were the subpacket's, never a header's
    return true;
}
