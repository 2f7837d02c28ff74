#pragma once

#include "session/byte_queue.h"
#include "session/descriptor_read.h"
#include "session/line_reader.h"
#include "session/line_writer.h"
#include "session/ssh_trace.h"
#include "session/transport.h"
#include "session/transport_pace.h"
#include "session/write_queue.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>
#include <memory>

class QFile;
class QSocketNotifier;

// A local program in a pseudo-terminal: the user's shell, the OpenSSH client, or a
// tool the main window opens in a tab. Its state and callbacks belong to the GUI
// thread, the reaping of a child that did not end at once on stop() included; only
// while a transfer has the line is the terminal also read and written on threads.
class PtyTransport : public Transport {
public:
    explicit PtyTransport(QObject *parent = nullptr);
    ~PtyTransport() override;

    void start(const QJsonObject &session, const QString &configDir, int cols, int rows) override;
    void launch(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                const QString &workingDirectory, int cols, int rows);
    void send(const QByteArray &bytes) override;
    void resize(int cols, int rows) override;
    void stop() override;

    void drain();
    void flush();
    QString exitReason(int code) const;

    static constexpr qsizetype inputLimit = 8 * 1024 * 1024;

    qsizetype queuedInput() const;

    QTimer pollTimer;
    bool sshMode = false;
    bool sftpMode = false;
    SshTraceFile trace;  // the OpenSSH diagnostics of an "SSH2" run; its folder goes with it
    qint64 tracePosition = 0;
    std::unique_ptr<QFile> traceLog;  // open from the first look until the next run
    int masterFd = -1;
    int pid = -1;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;

private:
    QByteArray takeOutput(qsizetype limit);
    // The terminal's output as a slice takes it: read ahead while a transfer has the line.
    QByteArray takeTerminal(qsizetype limit, bool &ended);
    // While a transfer has the line the terminal is read ahead and written on threads,
    // and once it has not, no longer: what was read ahead goes to the next slices and
    // what was not written yet to the input queue.
    void followTransfer();
    // Arms the read notifiers while the connection runs, or rests them.
    void listen(bool on);
    void closeSessionOutput();
    void poll();
    // The end, once the last output has gone out: everything the session socket held
    // up to its end of file, then what the terminal holds, of which only so much is
    // waited for (a background job may keep the terminal open).
    void endAfterTerminal();
    void watchTrace();
    // The "SSH2" and "SFTP" command lines of the OpenSSH client.
    void startOpenSsh(const QJsonObject &session, const QString &configDir,
                      const QProcessEnvironment &env, int cols, int rows);

    WriteQueue inputQueue;  // input waiting for the master side
    DescriptorRead reader;
    // A pty holds about 20 KiB each way: a transfer's peer fills or empties that within
    // a millisecond and then waits while the window draws other tabs. During a transfer
    // the terminal is read and written on threads as well; a shell's output is not read
    // ahead, so Ctrl-C in a flood shows only what the kernel held.
    std::unique_ptr<LineReader> terminalReader;
    ByteQueue readAhead;  // read ahead for a transfer that has ended, not yet taken
    std::unique_ptr<LineWriter> terminalWriter;  // while a transfer has the line
    // The OpenSSH client's session output, a socket; its prompts and messages stay on
    // the terminal, which is read once this is drained. The client asks for a remote
    // terminal and ends when it gets none, and it writes there only while it holds ours
    // raw, so what arrives is the server's bytes as they were sent, whenever it is read.
    // A local command writes there too, before the client takes the terminal, on a
    // terminal that turns each line feed into CR LF; a session that may run one keeps
    // the terminal as the client's output, whose line discipline treats every write by
    // the mode it was written under.
    bool sessionOutputApart = false;
    int sessionOutputFd = -1;
    std::unique_ptr<QSocketNotifier> sessionOutputNotifier;
    bool terminalEnded = false;
    bool childEnded = false;  // reaped; its exit code waits for the last output
    int exitCode = 0;
    TransportPace pace;
};

// The environment a session's program sees: ours, plus the terminal type, no
// askpass and no COLUMNS or LINES, then the session's own "environment" lines (which win).
QProcessEnvironment ptySessionEnvironment(const QJsonObject &session);

// How long a stopped child that ignores SIGHUP and SIGTERM may linger before SIGKILL.
constexpr int ptyKillGraceMs = 3000;
