#pragma once

#include "transfer/after_cancel.h"
#include "transfer/xfer.h"
#include "transfer/zmodem_resync.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

// Frame bytes and frame types of the published Zmodem protocol.
namespace zm {
constexpr unsigned char ZPAD = 0x2A;
constexpr unsigned char ZDLE = 0x18;
constexpr unsigned char ZBIN = 0x41;
constexpr unsigned char ZHEX = 0x42;
constexpr unsigned char ZBIN32 = 0x43;
constexpr char ZCRCE = 0x68;
constexpr char ZCRCG = 0x69;
constexpr char ZCRCQ = 0x6A;
constexpr char ZCRCW = 0x6B;

enum Type {
    ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS, ZDATA, ZEOF,
    ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND
};

constexpr quint32 receiverFlags = 0x23000000;  // ZF0 = CANFDX | CANOVIO | CANFC32
constexpr quint32 binaryFile = 0x01000000;     // ZF0 = ZCBIN
constexpr quint32 escapeControlFlag = 0x40000000;  // ZF0 ESCCTL of a receiver's ZRINIT
// Eight CAN then eight backspaces: the abort every Zmodem peer understands.
inline const QByteArray cancelSequence = QByteArray(8, '\x18') + QByteArray(8, '\x08');
} // namespace zm

// Checksums of the Zmodem frames: CRC-16/XMODEM and the CRC-32 of zlib.
quint16 zmodemCrc16(const char *data, qsizetype size, quint16 crc = 0);
quint32 zmodemCrc32(const char *data, qsizetype size, quint32 crc = 0);

// The frames exactly as they go on the wire.
QByteArray zmodemHexHeader(int type, quint32 argument);
// `escapeControl`: every control character escaped, for a receiver that asked (ESCCTL).
QByteArray zmodemBinaryHeader(int type, quint32 argument, bool crc32, bool escapeControl = false);
QByteArray zmodemSubpacket(const QByteArray &data, char frameEnd, bool crc32, bool escapeControl = false);
// The same subpacket added to the end of `out`, where a sender gathers a burst.
void zmodemAppendSubpacket(QByteArray &out, const char *data, qsizetype size, char frameEnd, bool crc32,
                           bool escapeControl = false);

// One Zmodem transfer over a session tab's connection: a download of the batch the
// remote sends, or an upload of local files. The tab feeds it every received chunk and
// puts every byte it produces on the connection; the engine answers through callbacks.
class Zmodem : public QObject {
public:
    enum Start { None = 0, Download = 1, Upload = 2 };

    explicit Zmodem(QObject *parent = nullptr);
    ~Zmodem() override;

    std::function<void(const QByteArray &)> onSend;
    std::function<void(const QString &name, qint64 done, qint64 total)> onProgress;
    std::function<void(bool ok, const QString &text, const QByteArray &leftover)> onFinished;
    // Received bytes for the screen while the transfer runs: a peer's status text, or
    // the shell of a peer that has gone.
    std::function<void(const QByteArray &)> onShow;
    QString downloadDirectory;  // empty: the user's download folder
    QString existingPolicy = QStringLiteral("Rename");
    QStringList finishedFiles;
    enum class Mode { Idle, Receiving, Sending };
    Mode mode = Mode::Idle;

    // Index of the earliest Zmodem start in the bytes, or -1.
    static int detect(const QByteArray &data, Start *kind);

    void receive(const QByteArray &initial);
    void upload(const QStringList &files, const QByteArray &initial);
    void feed(const QByteArray &bytes);
    void cancel(const QString &text);
    // How long a silent peer is waited for, how long the protocol's answer may take once
    // the peer printed text instead, and how long after a cancel a silent line keeps a
    // frame begun on it from the screen.
    void setTimeouts(int protocolMs, int afterTextMs, int heardMs = afterCancelHeardMs);

    // After a cancel the engine's parser stays on the line: a header, a data subpacket or
    // an abort of the old peer's that verifies is taken out, and only a request asked
    // twice earns the cancel again (or any frame, when the cancel was held back). All
    // else is returned, in order, for the screen; the start of a frame is held until it
    // verifies, fails or grows past its longest, or the line falls silent. A start
    // request the old peer can no longer make is a new program's: it ends the listening
    // and is returned whole.
    bool listensAfterCancel() const;
    // The peer may still be there after the cancel: it has neither given up nor left its
    // shell the line.
    bool peerStopping() const;
    QByteArray heardAfterCancel(const QByteArray &bytes);
    void stopListening();
    // Bytes of the cancelled transfer's frames taken out of the stream since the cancel.
    qint64 takenAfterCancel() const;
    AfterCancel afterCancel;

    // The byte layer.
    void sendHex(int type, quint32 argument);
    void sendBinary(int type, quint32 argument);
    void sendData(const QByteArray &data, char frameEnd);
    static QByteArray escape(const QByteArray &bytes);
    bool escapedByte(unsigned char received, unsigned char &out, bool &frameEnd);
    static bool escapeFollows(unsigned char received);
    static quint32 le(const QByteArray &bytes);
    void byte(unsigned char received);

private:
    void header(int type, const QByteArray &argument);
    void subpacket(const QByteArray &data, char kind, bool crcGood);
    void receivedData(const QByteArray &data, char kind, bool crcGood);
    void receivedHeader(int type, quint32 argument);
    void sentHeader(int type, quint32 argument);
    void openDownload(const QByteArray &data);
    void finishDownload();
    void abandonDownload();
    void nextUpload();
    void streamData();
    void timedOut();
    void heardFrame();
    void heardText();
    bool midFrame() const;
    void peerGone();
    bool streamByte(unsigned char received);
    void showWords(QByteArrayView words);
    void showShellAfterData();
    void emptyData();
    bool answerStartsStream(int type) const;
    void done(bool ok, const QString &text);
    void report();
    void hostCancelled();
    void lateHeader(int type, quint32 argument);
    void lateFrame(bool again, bool header = false);
    bool skipTrailer(unsigned char received);
    void readLate(QByteArrayView bytes, QByteArray &out);
    bool foundStreamAgain(unsigned char received, QByteArray &out);
    void lostPlace();
    void stepLate(unsigned char received, QByteArray &out);
    void parseLate(unsigned char received, QByteArray &out);
    void resetLateParser();
    bool lineIsText() const;
    qsizetype rawOffset(QByteArrayView raw, qsizetype index) const;
    QByteArray releaseLate();
    void armLateRelease();
    void lateHeldTimedOut();
    void answerDamaged(int type, quint32 argument, QByteArrayView tail);
    void releaseHeldAnswer();
    void discardPartial();
    void closeSource();
    void feedData(const char *&cursor, const char *end);
    void skipHexTrailer(const char *&cursor, const char *end);

    // Receive machine: where the byte that arrives next belongs.
    enum class Rx {
        Hunt,          // looking for a header's ZPAD
        Pad,           // ZPAD seen
        PadZdle,       // ZPAD ZDLE seen: the format byte comes next
        HexHeader,     // hex digits of a header
        BinaryHeader,  // escaped bytes of a binary header
        Data,          // a data subpacket
        DataCrc,       // the CRC after a subpacket's frame end
        Closing,       // ZFIN answered: the sender's "OO" is due
    };
    // Where the protocol stands between headers.
    enum class Stage {
        Ready,        // between files: the next ZFILE (or, sending, ZRINIT) is due
        FileInfo,     // receiving: ZFILE subpacket due; sending: ZFILE sent, ZRPOS due
        FileData,     // file data flows
        SessionInit,  // receiving: ZSINIT subpacket due
        FileEnd,      // sending: ZEOF sent, the receiver's ZRINIT due
        Finishing,    // ZFIN sent or answered
    };

    Rx rxState = Rx::Hunt;
    char frameFormat = 0;
    bool escaped = false;
    int canCount = 0;
    QByteArray headerBytes;
    QByteArray dataBytes;
    qsizetype lastEscapeAt = -1;  // where in dataBytes the last escaped byte went
    char lastEscapeRaw = 0;       // and the byte after its ZDLE, as it came
    char frameEnd = 0;
    bool rxCrc32 = false;
    bool inData = false;
    int hexTrailer = 0;  // CR and LF of a hex header still to skip before its data

    QByteArray leftover;
    Stage stage = Stage::Ready;
    QStringList incompleteFiles;  // why each download that fell short failed
    QTimer timeoutTimer;  // the protocol's time-out since the last whole frame
    QTimer answerTimer;   // the peer printed text: its answer is due within this wait
    QTimer pumpTimer;
    int protocolTimeoutMs = 30000;
    QElapsedTimer sinceFrame;  // restarted by every whole frame, cheaper than the timer
    PeerText peerText;
    bool textPending = false;  // text came after the last frame
    bool peerTalked = false;   // a frame verified after the peer's text: its text is its own
    QByteArray shown;          // this chunk's bytes for the screen
    // A damaged frame whose end reads as text may be a dead peer's shell speaking: its
    // answer waits for a byte no shell prints, and the text for the peer's silence.
    QByteArray heldAnswer;
    QByteArray heldText;
    // The held answer went out after silence: a peer that does not answer it in time has
    // died, and nothing more is sent.
    bool askedAfterDamage = false;
    Mode cancelledMode = Mode::Idle;
    int closingOs = 0;  // of a sender's "OO" still due after a cancel at the batch end
    bool lateHeaderTaken = false;  // the frame just read after a cancel verified
    qint64 lastRequest = -1;       // the peer's last request since the cancel, type and argument
    bool hearingAfterCancel = false;
    bool cancelWent = false;     // the abort reached the old peer
    // A sender reads our answer together with whatever follows it into a buffer of its
    // own, and then streams without looking there. An answer that sets it streaming (a
    // ZRPOS, the ZACK of a ZCRCW) is unread until its next header; an abort sent meanwhile
    // could lie unseen behind it until the file's end.
    bool answerUnread = false;
    int heldAnswerType = 0;  // of heldAnswer
    bool cancelAwaitsHeader = false;  // withheld for that: the sender's next header gets it
    bool peerPastStart = false;  // the sender answered beyond its start request
    bool handedOver = false;     // a new program's start request ended the listening
    bool lateSubpacketFailed = false;
    // Of the late subpacket that just failed: its size, and the words without which it
    // verifies, [from, to) of its data (to -1: none).
    qsizetype lateDecodedSize = 0;
    qsizetype lateWordsFrom = 0;
    qsizetype lateWordsTo = -1;
    bool senderStreams = false;  // the last subpacket said more follow, with no header between
    // After a cancel: the raw bytes of a frame begun since, until it verifies or fails;
    // CANs that may be the peer's abort (five or more), and the backspaces due after one.
    QByteArray lateHeld;
    int lateCans = 0;
    int abortBackspaces = 0;
    std::deque<char> lateAgain;  // held bytes of a frame that failed, read again after its first
    QTimer lateHeldTimer;        // the line silent: what is held goes to the screen
    QElapsedTimer lastArrival;   // the cancel, or the last bytes that came after it
    ZmodemResync resync;         // a data stream whose place the reader lost
    qsizetype headerStart = 0;   // where, since the stream's last subpacket end, a header began
    QElapsedTimer lastHeard;     // the cancel, or the old peer's last frame that verified
    int heardWaitMs = afterCancelHeardMs;
    qint64 lateBytes = 0;
    QFile *file = nullptr;               // the source of an upload
    std::unique_ptr<Incoming> incoming;  // the ".part" file of a download
    QString targetPath;
    QString currentName;
    qint64 position = 0;
    qint64 total = 0;
    qint64 acknowledged = 0;
    qint64 lastRepositionTo = -1;  // offset of the last ZRPOS answered
    bool repositionRepeated = false;
    int retries = 0;
    bool txCrc32 = false;
    bool txEscapeControl = false;
    QStringList pendingUploads;
    QByteArray lastHeader;
    QElapsedTimer clock;
    bool resultPending = false;
    bool resultOk = false;
    QString resultMessage;
    QByteArray readBuffer;
};
