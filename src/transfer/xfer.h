#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// One thing a transfer engine asks of its owner.
struct XferEvent {
    enum Kind { Send = 0, Progress = 1, Finished = 2, Show = 3 };

    int kind = Send;
    // Send: for the connection; Show: received bytes for the screen (a peer's status
    // text or its shell) while the transfer runs; Finished: received bytes after the end
    QByteArray bytes;
    QString text;      // Progress: current file name; Finished: the one-line result
    // Send: microseconds the bytes wait before they go out, for a peer that empties its
    // input right after its answer and would lose what came sooner
    int pauseUs = 0;
    qint64 done = 0;
    qint64 total = 0;  // 0 when the size is unknown
    bool ok = false;
};

// Sorts the received bytes no protocol took: text and the line ends around it are for
// the screen; line ends after a packet with no text following are not.
class PeerText {
public:
    // Appends to `shown` what of `byte` goes to the screen now. Returns whether the byte
    // is text, which a peer's status line or its shell prints.
    bool hear(char byte, QByteArray &shown);
    // A protocol byte arrived: line ends still waiting for text belonged to the packets.
    void protocol();

private:
    QByteArray unshownEnds;  // line ends after a packet, shown once text follows
    bool inText = false;     // the last byte heard was text or a line end after text
};

// A byte-driven transfer engine (Xmodem, Ymodem, Kermit). It owns no connection,
// timer or window: the session tab feeds it received chunks and a 200 ms tick, and
// every call answers with the events it produced, in order.
class Xfer {
public:
    virtual ~Xfer();
    virtual std::vector<XferEvent> feed(const QByteArray &bytes) = 0;
    virtual std::vector<XferEvent> tick() = 0;
    virtual std::vector<XferEvent> cancel(const QString &message) = 0;
    // The connection is gone. A peer that had confirmed everything and owed only its
    // last word has finished, as it would after its exit's silence; any other transfer
    // stops with `message`.
    virtual std::vector<XferEvent> connectionEnded(const QString &message) = 0;
    virtual bool active() const = 0;
    // A cancel may not reach the peer: one that had not yet set its line up throws it
    // away, and one in a block takes it for data. For a while after its cancel an engine
    // hears what comes, and answers a request the peer repeats with its cancel again.
    virtual bool listensAfterCancel() const { return false; }
    // `rest`, when given, gets what of the bytes is not the cancelled transfer's: the
    // late packets and blocks are taken out, the peer's and its shell's words stay.
    virtual std::vector<XferEvent> heardAfterCancel(const QByteArray &bytes, QByteArray *rest = nullptr);
    // After the cancel the peer may still be there, and what the user types would reach
    // it rather than its shell: it has neither given up nor left its shell the line.
    virtual bool peerStopping() const { return false; }

    QString downloadDirectory;  // empty: the user's download folder
    QString existingPolicy = QStringLiteral("Rename");  // "Skip", "Overwrite" or "Rename"

protected:
    // The pending list every operation hands over through takeEvents().
    void queueSend(const QByteArray &bytes, int pauseUs = 0);
    void queueProgress(const QString &name, qint64 done, qint64 total);
    void queueFinished(bool ok, const QString &text);
    // A received byte the protocol does not take. Text and the line ends around it go
    // to the screen in order; line ends after a packet with no text following do not.
    // Returns whether the byte is text, which a peer's status line or its shell prints.
    bool hear(char byte);
    // A protocol byte arrived: line ends still waiting for text belonged to the packets.
    void heardProtocol();
    // Hands the pending list over, with `leftover` attached to its first Finished event.
    std::vector<XferEvent> takeEvents();

    std::vector<XferEvent> pending;
    QByteArray leftover;  // received bytes after the end of the transfer

private:
    PeerText heard;
};

// A byte a shell or a person would print, not the line ends and control bytes a
// transfer peer may send between its packets.
inline bool xferIsText(char byte)
{
    const auto c = uchar(byte);
    return c == 0x1b || (c >= 0x20 && c != 0x7f);
}

// Text and the bytes that lay it out (line ends, tab, backspace, bell): what a peer's
// status line or its shell puts on the screen.
inline bool xferIsShown(char byte)
{
    return xferIsText(byte) || byte == '\r' || byte == '\n' || byte == '\t' || byte == '\b' || byte == '\a';
}

// One received file, written under a ".part" name and moved into place when complete.
struct Incoming {
    std::unique_ptr<QFile> file;
    QString partPath;
    QString finalPath;
    QString name;  // file name of finalPath
    bool overwrite = false;
    qint64 written = 0;

    [[nodiscard]] bool write(const QByteArray &bytes, QString &error);
    // The path the data now lies under: finalPath, or partPath when the rename failed.
    QString finish();
    void discard();
};

// A local file name from a name the remote side sent; it never leaves the folder it is put in.
QString xferCleanName(const QString &remoteName);

// The folder received files go to: `folder`, or the user's download folder when empty.
QString xferDownloadFolder(const QString &folder);

// 1: a ".part" file was created (`incoming`, `name` = its final file name);
// 0: skipped because the name is taken and the policy is "Skip" (`name` = the cleaned name);
// -1: failure (`error`).
int xferOpenIncoming(const QString &folder, const QString &remoteName, const QString &policy,
                     std::unique_ptr<Incoming> &incoming, QString &name, QString &error);

// The one result line of a transfer: "Zmodem: 2 file(s) in 3.4 s: a, b",
// "Zmodem: nothing transferred." or "Zmodem: " + failure. A success with files shows a
// non-empty `failure` as a remark after the list: "Xmodem: 1 file(s) in 2.0 s: a (remark)".
QString xferResultText(const QString &protocol, bool ok, const QString &failure,
                       const QStringList &files, qint64 elapsedMs);

// " Confirmed: a, b." after a failure that came once some files were through; empty
// when none were.
QString xferListed(const QString &label, const QStringList &files);
