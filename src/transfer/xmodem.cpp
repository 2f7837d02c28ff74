#include "transfer/xmodem.h"

#include "transfer/zmodem.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <algorithm>

namespace {
constexpr int startWaitMs = 60000;  // the receiver must start within a minute
}

XYmodem::XYmodem(XYmodemSettings settings)
    : now(std::move(settings.now))
{
    if (!now)
        now = [] { return QDeadlineTimer::current(Qt::CoarseTimer).deadline(); };
    afterCancel.now = now;
}

void XYmodem::start(Mode newMode, Protocol newProtocol)
{
    mode = newMode;
    protocol = newProtocol;
    canCount = 0;
    errors = 0;
    startTries = 0;
    inBlock = false;
    block.resize(0);
    block.reserve(1024 + 5);
    leftover.clear();
    finished.clear();
    holding = false;
    heldBlock.resize(0);
    expectedSize = 0;
    skipping = false;
    sizeKnown = false;
    position = 0;
    total = 0;
    textUnverified = false;
    heldStart = false;
    peerSpoke = false;
    textLast = false;
    afterCancel.stop();
    lastAsked = 0;
    heardProtocol();
    clock.start();
}

std::vector<XferEvent> XYmodem::upload(const QStringList &files, const QByteArray &bytes)
{
    start(Mode::Send, Protocol::Ymodem);
    pendingUploads = files;
    txState = Tx::Start;
    arm(startWaitMs);
    consume(bytes);
    return takeEvents();
}

std::vector<XferEvent> XYmodem::uploadXmodem(const QString &path, bool oneK, const QByteArray &bytes)
{
    start(Mode::Send, oneK ? Protocol::Xmodem1k : Protocol::Xmodem);
    pendingUploads.clear();
    auto opened = std::make_unique<QFile>(path);
    if (!opened->open(QIODevice::ReadOnly)) {
        cancelInner(QStringLiteral("Could not open ") + path + QStringLiteral(": ")
                    + opened->errorString());
        return takeEvents();
    }
    file = std::move(opened);
    total = file->size();
    currentName = QFileInfo(path).fileName();
    txBlockNumber = 1;
    txState = Tx::Start;
    arm(startWaitMs);
    progress(0, total);
    consume(bytes);
    return takeEvents();
}

std::vector<XferEvent> XYmodem::receive(const QByteArray &bytes)
{
    start(Mode::Receive, Protocol::Ymodem);
    crc = true;
    rxState = Rx::Start;
    rxBlockNumber = 0;
    sendByte(CRC_START);
    arm(3000);
    consume(bytes);
    return takeEvents();
}

std::vector<XferEvent> XYmodem::receiveXmodem(const QString &target, const QByteArray &bytes)
{
    start(Mode::Receive, Protocol::Xmodem);
    const QFileInfo info(target);
    const bool hasFolder = target.contains(QLatin1Char('/')) || target.contains(QLatin1Char('\\'));
    const QString folder = hasFolder ? info.absolutePath() : downloadDirectory;
    const QString fileName = info.fileName().isEmpty() ? QStringLiteral("download") : info.fileName();
    QString error;
    switch (xferOpenIncoming(folder, fileName, existingPolicy, incoming, currentName, error)) {
    case 1:
        progress(0, 0);
        rxState = Rx::Start;
        rxBlockNumber = 1;
        crc = true;
        sendStartChar();
        consume(bytes);
        break;
    case 0:
        cancelInner(currentName + QStringLiteral(" exists, skipped."));
        break;
    default:
        cancelInner(error);
        break;
    }
    return takeEvents();
}

std::vector<XferEvent> XYmodem::feed(const QByteArray &bytes)
{
    consume(bytes);
    return takeEvents();
}

void XYmodem::consume(const QByteArray &bytes)
{
    if (mode == Mode::Idle)
        return;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size;) {
        if (mode == Mode::Idle) {
            leftover.append(data + at, size - at);
            break;
        }
        if (mode == Mode::Receive && inBlock) {
            // Block contents are never interpreted, so they are copied in one go.
            // Number, complement, data and one (sum) or two (CRC) check bytes.
            const qsizetype length = blockSize + 3 + (crc ? 1 : 0);
            const qsizetype take = std::min(length - block.size(), size - at);
            block.append(data + at, take);
            at += take;
            if (block.size() == length) {
                inBlock = false;
                rxBlock();
            }
            continue;
        }
        const char byte = data[at++];
        if (mode == Mode::Receive)
            rxByte(byte);
        else
            txByte(byte);
    }
    // A 'C' that ends its chunk is a request when the state takes one; otherwise it
    // waits for the next chunk, which may carry the rest of a shell's line.
    if (mode == Mode::Send && heldStart && startAnswerable())
        answerStart();
}

std::vector<XferEvent> XYmodem::tick()
{
    if (mode == Mode::Idle)
        return {};
    if (mode == Mode::Send && heldStart && startAnswerable())
        answerStart();
    if (mode != Mode::Idle && deadlineArmed && now() >= deadline) {
        if (mode == Mode::Receive)
            rxTimeout();
        else
            txTimeout();
    }
    return takeEvents();
}

std::vector<XferEvent> XYmodem::cancel(const QString &message)
{
    cancelInner(message);
    return takeEvents();
}

QString XYmodem::name() const
{
    switch (protocol) {
    case Protocol::Xmodem1k:
        return QStringLiteral("Xmodem-1K");
    case Protocol::Ymodem:
        return QStringLiteral("Ymodem");
    default:
        return QStringLiteral("Xmodem");
    }
}

quint16 XYmodem::crc16(const QByteArray &bytes)
{
    return zmodemCrc16(bytes.constData(), bytes.size());
}

QByteArray XYmodem::packet(quint8 number, const QByteArray &data) const
{
    QByteArray out;
    out.reserve(data.size() + 5);
    out.append(data.size() == 1024 ? STX : SOH);
    out.append(char(number));
    out.append(char(255 - number));
    out.append(data);
    if (crc) {
        const quint16 check = crc16(data);
        out.append(char(check >> 8));
        out.append(char(check & 0xff));
    } else {
        quint8 sum = 0;
        for (const char byte : data)
            sum += quint8(byte);
        out.append(char(sum));
    }
    return out;
}

void XYmodem::send(const QByteArray &bytes)
{
    queueSend(bytes);
}

void XYmodem::sendByte(char byte)
{
    queueSend(QByteArray(1, byte));
}

void XYmodem::progress(qint64 done, qint64 of)
{
    queueProgress(currentName, done, of);
}

void XYmodem::arm(int ms)
{
    deadline = now() + ms;
    deadlineArmed = true;
}

void XYmodem::transmit(const QByteArray &packetBytes)
{
    lastPacket = packetBytes;
    queueSend(packetBytes, afterAnswerPauseUs);
    sentAt = now();
    arm(10000);
}

void XYmodem::done(bool ok, const QString &message)
{
    deadlineArmed = false;
    if (incoming) {
        incoming->discard();
        incoming.reset();
    }
    file.reset();
    holding = false;
    heldBlock.clear();
    pendingUploads.clear();
    inBlock = false;
    mode = Mode::Idle;
    queueFinished(ok, xferResultText(name(), ok, message, finished, clock.elapsed()));
}

void XYmodem::cancelInner(const QString &message)
{
    if (mode == Mode::Idle)
        return;
    const bool told = peerListening();
    // rx and rb empty their input right after each answer they write: a cancel sent
    // behind a packet still on its way would be thrown away with it, so it goes out after
    // the receiver's answer to that packet. A receive's cancel not sent is owed to the
    // sender's next block that verifies; a receiver's requests never verify. What the
    // peer printed besides changes nothing: it answered in the protocol.
    lateAwaited = told && mode == Mode::Send && txState != Tx::Start && txState != Tx::DataStart;
    lateAwaitedState = txState;
    if (told && !lateAwaited)
        sendCancel();
    cancelledMode = mode;
    lateNumber = rxBlockNumber;
    lateTaken.fill(false, 256);
    lateCancelOut = told;
    lateCancels = 0;
    lateHeld.clear();
    lateCut.clear();
    if (mode == Mode::Receive && inBlock)
        lateCut = QByteArray(1, blockSize == 128 ? SOH : STX) + block;
    afterCancel.start(told);
    done(false, message);
}

QByteArray XYmodem::cancelBytes()
{
    return QByteArray(8, CAN) + QByteArray(8, BS);
}

void XYmodem::sendCancel()
{
    send(cancelBytes());
}

// CAN and BS typed into a shell are keys: they go out only to a peer heard in the
// protocol since the engine last waited in vain, whatever it printed besides (lrzsz's
// status lines). A send's 'C' that waits for its next byte counts unless text came right
// before it.
bool XYmodem::peerListening() const
{
    return peerSpoke || (mode == Mode::Send && heldStart && !heldAfterText);
}
