#pragma once

#include "transfer/after_cancel.h"
#include "transfer/xfer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The block check of one Kermit packet: type 1 (6-bit folded sum), 2 (12-bit sum)
// or 3 (CRC-16/KERMIT), as printable characters.
QByteArray kermitCheck(int type, QByteArrayView bytes);

// A Kermit transfer over a session tab's connection, stop-and-wait (window 1): a batch of
// local files sent to the remote Kermit, or a batch received from it.
class Kermit : public Xfer {
public:
    enum class Mode { Idle, Receive, Send };

    // The parameters in force; the defaults hold until the Send-Init exchange is done.
    struct Params {
        int maxLength = 80;  // longest normal packet the peer accepts (LEN value)
        int timeout = 5;     // seconds the peer asks us to wait
        int padCount = 0;
        char padChar = 0;
        char endOfLine = 13;
        char controlPrefix = '#';  // the peer's, used when decoding
        int eighthBitPrefix = -1;  // -1: none
        int repeatPrefix = -1;     // -1: none
        int checkType = 1;
        bool longPackets = false;
        bool attributes = false;
        int maxLongLength = 500;
    };

    static constexpr char SOH = 0x01;
    static constexpr char tochar(int x) { return char(x + 32); }
    static constexpr int unchar(char c) { return int(uchar(c)) - 32; }
    static constexpr char ctl(char c) { return char(uchar(c) ^ 64); }
    static constexpr bool isPrefixChar(int c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

    std::vector<XferEvent> upload(const QStringList &files, const QByteArray &bytes);
    std::vector<XferEvent> receive(const QByteArray &bytes);
    std::vector<XferEvent> feed(const QByteArray &bytes) override;
    std::vector<XferEvent> tick() override;
    std::vector<XferEvent> cancel(const QString &message) override;
    std::vector<XferEvent> connectionEnded(const QString &message) override;
    bool active() const override { return mode != Mode::Idle; }
    bool listensAfterCancel() const override;
    std::vector<XferEvent> heardAfterCancel(const QByteArray &bytes, QByteArray *rest = nullptr) override;
    bool peerStopping() const override;

    // Index of the first Send-Init with sequence 0 in the bytes, or -1.
    static qsizetype detect(const QByteArray &bytes);
    // Our own Send-Init fields (no peer), or our answer to the peer's.
    QByteArray initFields(const QByteArray *peer) const;
    static Params negotiate(const QByteArray &ours, const QByteArray &theirs);
    int timeoutMs() const;
    int repeatWaitMs() const;
    int maxData() const;

    void encodeUnit(uchar byte, QByteArray &out) const;
    QByteArray encode(const QByteArray &bytes) const;
    QByteArray decode(const QByteArray &bytes) const;
    void decodeInto(QByteArrayView bytes, QByteArray &out) const;  // `out` keeps its capacity
    QByteArray build(char type, int seq, QByteArrayView data, int checkType) const;
    static quint16 crc16(QByteArrayView bytes);

    // `name` shortened, keeping its extension, until its encoding fits one packet.
    QByteArray encodedName(const QString &name) const;

    Params params;
    bool negotiated = false;
    Mode mode = Mode::Idle;
    QStringList finishedFiles;  // file names when sending, final paths when receiving
    QDeadlineTimer deadline{QDeadlineTimer::Forever, Qt::CoarseTimer};  // response deadline
    bool deadlineArmed = false;
    // What the peer still sends after a cancel; tests put their own clock in it.
    AfterCancel afterCancel;

private:
    // Which acknowledgement a sender waits for: the one for the packet it sent last.
    enum class Tx {
        Init,        // Send-Init (S)
        FileHeader,  // file header (F)
        Attributes,  // attributes (A)
        Data,        // data (D)
        EndOfFile,   // end of file (Z)
        Break,       // end of the batch (B)
    };

    void start(Mode newMode);
    void byte(char b);
    qsizetype packetRun(const char *data, qsizetype size);
    void complete(QByteArrayView packet);
    void packet(int seq, char type, QByteArrayView data);
    void showPacketBytes(QByteArrayView bytes);

    void rxPacket(int seq, char type, QByteArrayView data);
    void rxInit(const QByteArray &peer);
    void rxFileHeader(QByteArrayView data);
    void rxAttributes(QByteArrayView data);
    bool rxData(QByteArrayView data);
    void rxEndOfFile(QByteArrayView data);

    void txPacket(int seq, char type, QByteArrayView data);
    void txAcknowledged(QByteArrayView data);
    void nextFile();
    void sendAttributes();
    void sendData();
    [[nodiscard]] bool fill(QString &error);
    void sendEof();
    void resend();
    void other(char b);
    void peerGone();
    bool fromPeer(char type) const;
    // After a cancel: what the packet collected so far makes of it.
    enum class Late { Unfinished, NotAPacket, Packet };
    Late judgeLate() const;
    // A whole late packet that checks: taken out, answered when the peer asks again.
    // False when it is a new transfer's start, which is not the cancelled one's.
    bool tookLate();
    bool newSendInit(int sequence, char type, QByteArrayView data) const;

    void sendPacket(char type, QByteArrayView data, int checkType);
    void sendRaw(char type, int seq, QByteArrayView data, int checkType);
    void sendNak();
    void ack(QByteArrayView data);
    void progress(qint64 done, qint64 totalBytes);
    void armDeadline(int ms);
    int checkInForce() const { return negotiated ? params.checkType : 1; }
    void abandonFile();
    // `byOwner`: the owner's cancel, which comes between the peer's packets, not as an
    // answer to one.
    void cancelInner(const QString &message, bool byOwner = false);
    void sendError(int sequence, const QString &message);
    void done(bool ok, const QString &message);

    Tx txState = Tx::Init;
    bool inPacket = false;
    bool skipping = false;
    bool endOfFile = false;
    bool discard = false;
    bool cancelBatch = false;
    // Text came outside packets after the exchange began; if no packet that verifies
    // follows within the time the peer has to send one again, the peer has gone and its
    // shell holds the line. Nothing is sent in answer to it.
    bool textUnverified = false;
    // The last packet heard from the peer, so that one it sends again is known as such.
    char lastHeardType = 0;
    int lastHeardSeq = -1;
    // The peer began a packet in this transfer: its text after that is a status line
    // or, with no packet after it, its shell's words.
    bool peerSpoke = false;
    // A packet of the peer's verified since the last time-out: it reads a cancel.
    bool peerVerified = false;
    QString cancelMessage;
    bool cancelledSending = false;
    // After a cancel, a packet being collected from its SOH on: the one in flight at the
    // cancel or a later one. Taken out only once it is whole and checks; else shown.
    QByteArray late;
    bool lateEolOwed = false;   // the line end after a packet taken out
    bool lateAnswers = true;    // the peer may still be asking: it has not given up
    int lateAnswered = 0;       // error packets sent since the cancel
    bool wordsSinceCancel = false;  // text was shown since the cancel
    QByteArray packetBuffer;
    QByteArray ownInit;
    char ownEol = '\r';  // the line end our Send-Init asks packets to end with
    QByteArray lastPacket;
    QByteArray readBuffer;
    QByteArray decoded;  // reused for every data packet
    int expectedLength = 0;
    int errors = 0;
    int readPosition = 0;
    quint8 seq = 0;
    QElapsedTimer clock;
    QString currentName;
    qint64 total = 0;
    qint64 position = 0;
    std::unique_ptr<Incoming> incoming;
    QStringList pendingUploads;
    std::unique_ptr<QFile> file;
};
