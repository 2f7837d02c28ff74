#pragma once

#include "transfer/after_cancel.h"
#include "transfer/xfer.h"

#include <QBitArray>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// What an engine reads the time from: milliseconds on a steady clock. Tests pass a
// clock of their own, so a time-out passes without being waited for.
struct XYmodemSettings {
    std::function<qint64()> now;  // empty: the system's steady clock
};

// Xmodem (128-byte blocks), Xmodem-1K and Ymodem batches over a session tab's
// connection: one transfer in one direction per engine, driven by feed() and tick().
class XYmodem : public Xfer {
public:
    explicit XYmodem(XYmodemSettings settings = {});

    // The four start operations; the owner calls exactly one, on a new engine.
    std::vector<XferEvent> upload(const QStringList &files, const QByteArray &bytes);
    std::vector<XferEvent> uploadXmodem(const QString &path, bool oneK, const QByteArray &bytes);
    std::vector<XferEvent> receive(const QByteArray &bytes);
    std::vector<XferEvent> receiveXmodem(const QString &target, const QByteArray &bytes);

    std::vector<XferEvent> feed(const QByteArray &bytes) override;
    std::vector<XferEvent> tick() override;
    std::vector<XferEvent> cancel(const QString &message) override;
    std::vector<XferEvent> connectionEnded(const QString &message) override;
    bool active() const override { return mode != Mode::Idle; }
    bool listensAfterCancel() const override;
    std::vector<XferEvent> heardAfterCancel(const QByteArray &bytes, QByteArray *rest = nullptr) override;
    bool peerStopping() const override;

    // Names when sending, final paths when receiving.
    const QStringList &finishedFiles() const { return finished; }
    // CRC-16/XMODEM: polynomial 0x1021, initial 0, not reflected.
    static quint16 crc16(const QByteArray &bytes);

private:
    enum class Mode { Idle, Receive, Send };
    enum class Protocol { Xmodem, Xmodem1k, Ymodem };

    static constexpr char SOH = 0x01;
    static constexpr char STX = 0x02;
    static constexpr char EOT = 0x04;
    static constexpr char ACK = 0x06;
    static constexpr char BS = 0x08;
    static constexpr char NAK = 0x15;
    static constexpr char CAN = 0x18;
    static constexpr char SUB = 0x1A;
    static constexpr char CRC_START = 'C';
    // rx and rb empty their input right after each answer they write (ACK, NAK or 'C');
    // a packet that arrived before that would be lost, and the receiver would sit out
    // its own time-out before asking again. A fast local peer is answered within
    // microseconds, so each packet waits this long after the answer it follows; the
    // wait also lets a receiver that our wake-up put off its processor empty its input.
    static constexpr int afterAnswerPauseUs = 150;

    enum class Rx {
        Start,       // the first block, or the first Ymodem header
        NextHeader,  // the header of the next Ymodem file, or the batch end
        Data,        // file data blocks
    };
    enum class Tx {
        Start,        // the receiver's first NAK or "C"
        HeaderAck,    // the Ymodem header sent, its ACK due
        DataStart,    // the receiver's request for the data
        BlockAck,     // a data block sent, its ACK due
        EotAck,       // EOT sent, its ACK due
        BatchEndAck,  // the empty Ymodem header sent, its ACK due
    };

    QString name() const;
    // One block in the current check mode: SOH for 128 data bytes, STX for 1024.
    QByteArray packet(quint8 number, const QByteArray &data) const;

    void start(Mode newMode, Protocol newProtocol);
    void consume(const QByteArray &bytes);
    void send(const QByteArray &bytes);
    void sendByte(char byte);
    void progress(qint64 done, qint64 of);
    void arm(int ms);
    void transmit(const QByteArray &packetBytes);
    void done(bool ok, const QString &message);
    void cancelInner(const QString &message);
    static QByteArray cancelBytes();
    void sendCancel();
    bool peerListening() const;
    // The words a failure gives when the receiver left before it confirmed the end of
    // a file whose every block it had acknowledged.
    QString unconfirmedEnd() const;
    // Listening (xmodem_listen.cpp).
    void other(char byte);
    // Bytes no check verified, a block that failed its check or was cut short: shown in
    // order, never answered.
    void showUnverified(QByteArrayView bytes);
    void answered();
    bool peerStarted() const;
    void peerGone();
    // After a cancel (xmodem_after_cancel.cpp).
    QByteArray takeLateBlocks(const QByteArray &incoming);
    QByteArray takeLateAnswers(const QByteArray &bytes);
    qsizetype lateFrame(QByteArrayView bytes) const;
    void lateBlockTaken(quint8 number);
    void lateAnswer(char byte);

    // Receiving (xmodem_receive.cpp).
    void rxByte(char byte);
    void rxBlock();
    bool blockChecks(const QByteArray &whole, int size) const;
    bool blockUnderway() const;
    void rxHeader(const char *data, qsizetype size);
    [[nodiscard]] bool rxData(const char *data, qsizetype size, QString &error);
    void rxEot();
    void rxTimeout();
    void ack();
    void nak();
    void sendStartChar();

    // Sending (xmodem_send.cpp).
    void txByte(char byte);
    void nextFile();
    void sendBlock();
    void resend();
    void txTimeout();
    bool startAnswerable() const;
    void answerStart();
    void requested(bool withCrc);

    std::function<qint64()> now;
    QStringList finished;
    Mode mode = Mode::Idle;
    Protocol protocol = Protocol::Xmodem;
    bool crc = true;
    bool inBlock = false;
    bool skipping = false;
    bool sizeKnown = false;
    bool holding = false;
    int canCount = 0;
    int errors = 0;
    int blockSize = 128;
    int startTries = 0;
    qint64 deadline = 0;  // on the `now` clock
    qint64 sentAt = 0;    // on the `now` clock: when `lastPacket` last went out
    bool deadlineArmed = false;
    // Text came since the peer's last protocol answer or verified block; if nothing that
    // verifies follows within the protocol's time-out, the peer has gone and its shell
    // holds the line. Nothing is sent in answer to it.
    bool textUnverified = false;
    // The peer has answered in the protocol since the engine's last time-out: it is the
    // transfer program, and reads a cancel.
    bool peerSpoke = false;
    // The last byte heard before a 'C' was text or a line end, not a protocol answer: the
    // 'C' may be the first letter of a shell's line.
    bool textLast = false;
    // Sending: a 'C' whose meaning its next byte decides: text after it makes it the
    // first letter of a line, anything else leaves it a request.
    bool heldStart = false;
    bool heldAskedAgain = false;  // the held 'C' came after the receiver's own pause
    bool heldTwice = false;       // another 'C' came while one was held
    bool heldAfterText = false;   // the held 'C' came right after text
    qint64 heldAt = 0;            // on the `now` clock
    // After a cancel: what the peer still sends is heard, and the direction the
    // transfer went.
    AfterCancel afterCancel;
    Mode cancelledMode = Mode::Idle;
    // The receiver's last request ('C' or NAK): the same again after the quiet of its
    // time-out is a receiver that missed the cancel.
    char lastAsked = 0;
    // The block the cancel came in the middle of, from its SOH or STX on: checked together
    // with what comes after the cancel.
    QByteArray lateCut;
    QByteArray lateHeld;    // since the cancel, held while it may be the start of a block
    quint8 lateNumber = 0;  // the block expected next from the sender since the cancel
    QBitArray lateTaken;    // the block numbers taken out since the cancel
    bool lateCancelOut = false;  // the cancel went out
    int lateCancels = 0;         // cancels sent in answer to a late block
    bool lateAwaited = false;    // the cancel waits for the receiver's answer to our last packet
    Tx lateAwaitedState = Tx::Start;
    QByteArray block;
    QByteArray heldBlock;
    QByteArray lastPacket;
    QElapsedTimer clock;
    QString currentName;
    qint64 total = 0;
    qint64 expectedSize = 0;
    qint64 position = 0;
    qint64 lastLength = 0;
    quint8 rxBlockNumber = 1;
    quint8 txBlockNumber = 1;
    std::unique_ptr<Incoming> incoming;
    QStringList pendingUploads;
    std::unique_ptr<QFile> file;
    QByteArray readBuffer;  // one block of the file being sent, reused
    Rx rxState = Rx::Start;
    Tx txState = Tx::Start;
};
