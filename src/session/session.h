#pragma once

#include "session/session_log.h"
#include "session/session_utf8.h"
#include "terminal/emulation.h"
#include "transfer/xfer.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QProcess;
class QFileDialog;
class QProgressDialog;
class QTextDecoder;
class QTextEncoder;
class RdpView;
class Terminal;
class Transport;
class Xfer;
class Zmodem;
struct Config;

// One tab: the session of one connection. It owns the terminal, the current
// transport, transfers, the script process, the log and the text capture, and
// carries every byte between the connection and the screen. It reports to the
// main window only through the callbacks below; an unset one means nobody listens.
class SessionPage : public QWidget {
public:
    SessionPage(Config *config, const QJsonObject &session, QWidget *parent = nullptr);
    ~SessionPage() override;

    void apply(const QJsonObject &session);
    void setStatus(const QString &text);

    // Connecting and disconnecting.
    void connectSession();
    void disconnectSession();

    // Received data and the text capture that scripts read.
    void receive(const QByteArray &bytes);
    QJsonObject stream(qint64 position) const;
    qint64 streamEnd() const { return captureStart + capture.size(); }
    // Lines the tab types at the SFTP client's first prompt (one put command each).
    void queueSftp(const QString &lines);

    // The tab lock: the connection and the received data go on, while input, the
    // automation API's stream and reading the screen are refused until unlocked.
    void lock(QString password);
    [[nodiscard]] bool unlock(const QString &password);
    bool isLocked() const;

    // Typed UTF-8 text, and bytes that go out exactly as given.
    void send(const QByteArray &bytes, bool queued);
    void sendBytes(const QByteArray &bytes);

    // Features of their own; what is not built yet says so through onMessage.
    [[nodiscard]] bool startLog(const QString &name);
    // The log as decoded text into `path`: the choice lasts until the tab's record is
    // replaced and never reaches the settings file.
    [[nodiscard]] bool startTextLog(const QString &path);
    // False when the last buffered output could not be written; the tab has said why.
    bool stopLog();
    // The file and the reason of the last failed write since the log was last opened,
    // empty while nothing was lost: the window tells it again when the run ends
    // before the tab's own message could be seen.
    const QString &logLoss() const { return lostLog; }
    [[nodiscard]] bool runScript(const QString &path, const QStringList &arguments,
                                 const QProcessEnvironment &environment);
    void stopScript();
    void paste(const QString &text, bool bracketed);
    void cancelSend();
    void sendFile(const QString &path, bool asText);
    void startRecord();
    [[nodiscard]] bool saveRecord(const QString &path);
    // Stops recording and drops the steps recorded so far.
    void cancelRecord();

    // What the window changes of a tab: the log pause, the label shown instead of
    // the name, and the mark of data that arrived unseen.
    void setLogPaused(bool paused);
    void setLabel(const QString &label);  // an empty label shows the name again
    void clearUnseenActivity();
    // Saving a tab's session gives its record an id and, from the window, a name.
    void setSessionId(const QString &id);
    void setSessionName(const QString &name);
    // The tab's key map alone, taking effect at the next key; nothing else is configured again.
    void setKeymap(const QString &keymap);

    // File transfers over the terminal connection. While one runs, it owns the line:
    // received data goes to its engine and typed input is dropped.
    enum class TransferKind {
        XmodemSend, Xmodem1kSend, XmodemReceive, YmodemSend, YmodemReceive, KermitSend, KermitReceive
    };
    bool startTransfer(TransferKind kind, const QStringList &files);
    // Files the next Zmodem upload the remote side asks for sends without asking
    // the user; the upload takes them, and an empty list means ask.
    void setZmodemUploads(QStringList files);
    const QStringList &queuedZmodemUploads() const { return zmodemUploads; }
    void cancelZmodem();
    void cancelTransfer();

    // Made by the remote desktop subsystem, which this library does not link: the
    // transport of an "RDP" tab, with its view put in place of the terminal. Unset,
    // such a tab says remote desktop sessions are not available.
    static inline std::function<Transport *(SessionPage &page, const QString &password)> makeRdpTransport;
    // Made by the built-in SSH engine, likewise: the transport of an "SSH2" tab that
    // does not use the OpenSSH client. Unset, such a tab says the engine is missing.
    static inline std::function<Transport *(SessionPage &page)> makeSshTransport;
    // The view an "RDP" tab shows in place of its terminal, made by the remote desktop
    // subsystem on its first connect. None before.
    void setRdpView(RdpView *view) { remoteView = view; }
    RdpView *rdpView() const { return remoteView; }

    // A program the window runs in this tab, such as a key generator: its transport
    // takes the tab's whole receive road, while its end only shows why. Nothing
    // reconnects and nothing closes the tab. The caller starts the transport.
    void installToolTransport(Transport *made);
    // A tab that has run such a program: it is no session of its own, so it stays out
    // of workspaces and snapshots.
    bool runsTool() const { return toolRun; }

    QJsonObject profile;
    QString tabId;
    Terminal *terminal = nullptr;
    Transport *transport = nullptr;
    QProcess *scriptProcess = nullptr;
    std::function<void()> onChanged;
    std::function<void(const QString &)> onMessage;
    std::function<void(SessionPage *)> onCloseRequest;
    std::function<void(SessionPage *)> onPasteRequest;
    std::function<void(SessionPage *, const QString &)> onAction;  // type TAB value
    bool userClosed = true;
    bool unseenActivity = false;
    bool logPaused = false;
    bool recording = false;
    QString statusText = QStringLiteral("Disconnected");
    QJsonArray recordedSteps;
    Zmodem *zmodem = nullptr;
    bool logonScriptRunning = false;
    bool connecting = false;
    bool zmodemChooserOpen = false;
    std::unique_ptr<Xfer> xfer;  // none until a terminal transfer starts
    // The milliseconds Xmodem and Ymodem engines time their peer by; empty: a steady clock.
    std::function<qint64()> xymodemClock;
    QFile logFile;
    int logFlushMs = 1000;  // how long received output may wait in the log's buffer
    QString capture;
    qint64 captureStart = 0;
    qint64 connectStart = 0;

private:
    void retireTransport();
    void connectWith(const QJsonObject &credential, const QString &secret);
    // Everything the tab sends passes transmit().
    void transmit(const QByteArray &bytes, bool encode);
    // End of a connection.
    void transportEnded(int code, const QString &reason);
    void writeLog(const QByteArray &bytes);
    void flushLog();
    void logFailed();
    void pump();
    [[nodiscard]] bool startZmodem(const QByteArray &bytes);
    void zmodemFinished(bool ok, const QString &message, const QByteArray &leftover);
    QProgressDialog *transferProgress(const QString &title);
    void showTransferProgress(const QString &name, qint64 done, qint64 total, bool sending,
                              const QElapsedTimer &clock);
    void handleXfer(const std::vector<XferEvent> &events);
    Transport *makeTransport(const QString &protocol, QString &fallbackNotice, const QString &secret);
    void installTransportCallbacks(Transport *made);
    bool runPreConnect();
    void afterStart(const QString &fallbackNotice);
    void reconnectTimeout();
    void idleCheck();
    // May take the cancelled Zmodem transfer's late frames out of `bytes`.
    bool transferTakes(QByteArray &bytes);
    void dropZmodemListener();
    bool transferOwnsLine() const;
    QByteArray screenBytes(const QByteArray &bytes, const QString &plain);
    void showReceived(const QByteArray &bytes);
    void watchPrompts(const QByteArray &bytes);
    void logonStep();
    void record(const QByteArray &typed, const QByteArray &sent, bool encode);
    QByteArray highCharBytes(unsigned char byte) const;
    void ringBell();
    void beginZmodem(bool upload, const QByteArray &initial, const QStringList &files);
    void chooseZmodemUploads(const QByteArray &initial);
    void zmodemUploadsChosen(const QByteArray &initial, const QStringList &files);
    void closeZmodemChooser();
    bool startKermitDownload(const QByteArray &bytes);
    void prepareEngine(Xfer &engine) const;
    QByteArray splitAtTransferStart(QByteArray &tail, const QByteArray &bytes, qsizetype found);
    void startXferTick();
    void stopTransfers(const QString &why);
    void transferProgressEvent(const QString &name, qint64 done, qint64 total, bool sending);
    bool cancelledPeerStopping() const;
    void sendStoppedKeys();
    void showTransferEnded();
    void checkCancelledPeer();
    // Calls into other parts of the program.
    Transport *makeBuiltInSsh();

    Config *config = nullptr;
    RdpView *remoteView = nullptr;
    QLabel *statusLabel = nullptr;
    QDateTime lastActivity;
    QString logFileName;
    QString lostLog;
    bool toolRun = false;
    bool cp437 = false;
    bool ansiBbs = false;
    QStringList zmodemUploads;
    QByteArray zmodemTail;
    QPointer<QFileDialog> zmodemChooser;  // open while the host waits for the user's files
    QByteArray kermitTail;
    QTimer xferTimer;
    // A cancelled engine that answers its peer's repeated requests for a while; dropped
    // by the next transfer.
    std::unique_ptr<Xfer> cancelledXfer;
    // A cancelled Zmodem engine that still hears its peer, a child of the tab; none when
    // no cancelled transfer listens.
    Zmodem *zmodemListener = nullptr;
    QString transferName;
    bool transferSending = false;
    // Shown while a cancelled transfer's peer may still be there: "Stopping the receiver…"
    QString stoppingNote;
    QTimer stoppingTimer;  // looks again while the note shows
    // Typed while the note shows: the old peer would take them for its own input. They
    // go out, in order, once it ends.
    QByteArray stoppedKeys;
    QElapsedTimer transferClock;
    QPointer<QProgressDialog> transferDialog;
    AnsiBbsFilter filter;
    EmulationTranslator translator;
    bool autoReconnecting = false;
    quint64 connectAttempt = 0;  // a vault answer for an older connect is dropped
    bool everConnected = false;
    int reconnectAttempts = 0;
    QElapsedTimer connectTimer;
    QTimer reconnectTimer;
    QTimer idleTimer;
    QTimer pumpTimer;
    QElapsedTimer lastSendTimer;
    QDate logDate;
    QTimer logFlushTimer;  // single shot, armed by the first write after a flush
    LogEscape logEscapeState = LogEscape::Text;
    bool logAtLineStart = true;
    QByteArray lockHash;
    QByteArray lockSalt;
    QList<QByteArray> sendQueue;
    bool waitingForPrompt = false;
    QElapsedTimer promptTimer;
    std::unique_ptr<QTextDecoder> captureDecoder;
    std::unique_ptr<QTextDecoder> displayDecoder;
    std::unique_ptr<QTextEncoder> encoder;

    static constexpr qsizetype captureLimit = 2097152;
    static constexpr qint64 sendFileLimit = 8388608;

    bool utf8Session = true;   // "encoding" was exactly "UTF-8" at the last apply
    QByteArray displayBytes;   // filter and translator output, reused per chunk
    Utf8ScreenState utf8Screen;
    QElapsedTimer progressShown;  // last time the transfer dialog's label changed
};

// One expression for every tab: a last line that asks for a secret.
bool sessionIsSecretPrompt(const QString &capture);
