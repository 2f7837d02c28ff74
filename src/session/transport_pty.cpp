#include "session/transport_pty.h"

#include "app/child_start.h"
#include "session/transport_pace.h"
#include "ssh/ssh_agent_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qsizetype lastReadLimit = 1024 * 1024;
constexpr qsizetype sessionOutputBufferBytes = 1024 * 1024;

// Children that did not end on SIGHUP. Each got SIGTERM already; one that ignores it
// too is killed once its grace is over. The application object owns the reaper, so
// whatever is left is killed and reaped when the program ends; no thread waits.
class PtyReaper : public QObject {
public:
    static void add(pid_t child)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            ::kill(child, SIGKILL);
            reap(child, 1000);
            return;
        }
        static QPointer<PtyReaper> reaper;
        if (!reaper)
            reaper = new PtyReaper(app);
        reaper->children.push_back({child, reaper->clock.elapsed() + ptyKillGraceMs});
        reaper->timer.start();
    }

    ~PtyReaper() override
    {
        for (const Child &child : children)
            ::kill(child.pid, SIGKILL);
        for (const Child &child : children)
            reap(child.pid, 1000);
    }

private:
    struct Child {
        pid_t pid;
        qint64 deadline;
    };

    explicit PtyReaper(QObject *parent) : QObject(parent)
    {
        clock.start();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { check(); });
    }

    void check()
    {
        std::erase_if(children, [this](const Child &child) {
            int status = 0;
            const pid_t result = ::waitpid(child.pid, &status, WNOHANG);
            if (result == child.pid || (result < 0 && errno != EINTR))
                return true;
            if (clock.elapsed() < child.deadline)
                return false;
            ::kill(child.pid, SIGKILL);
            return reap(child.pid, 1000);
        });
        if (children.empty())
            timer.stop();
    }

    // True once the child is gone; a killed child is waited for at most `ms`.
    static bool reap(pid_t child, int ms)
    {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(ms);
        for (;;) {
            int status = 0;
            const pid_t result = ::waitpid(child, &status, WNOHANG);
            if (result == child || (result < 0 && errno != EINTR))
                return true;
            if (steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    std::vector<Child> children;
    QTimer timer;
    QElapsedTimer clock;
};

// The null-terminated pointer array execve wants, over strings that outlive it.
std::vector<char *> ptyVector(std::vector<QByteArray> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (QByteArray &text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

QProcessEnvironment ptySessionEnvironment(const QJsonObject &session)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    sshAgentEnvironment(env);
    env.insert("TERM", session.value("terminal").toString("xterm-256color"));
    env.insert("COLORTERM", "truecolor");
    env.insert("SSH_ASKPASS_REQUIRE", "never");
    env.remove("SSH_ASKPASS");
    // Curses trusts these over the terminal's own size, so a program that saw them
    // would never follow a resize; the pty's size and SIGWINCH carry the grid.
    env.remove("COLUMNS");
    env.remove("LINES");
    // Taken as written: nothing is trimmed, and a later line overrides anything above.
    const QStringList lines = session.value("environment").toString().split('\n');
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            env.insert(line.left(equals), line.mid(equals + 1));
    }
    return env;
}

PtyTransport::PtyTransport(QObject *parent)
    : Transport(parent), pace([this](qsizetype limit) { return takeOutput(limit); },
                              [this](const QByteArray &bytes) { reportData(bytes); },
                              [this] {
                                  flush();
                                  return queuedInput() > 0;
                              })
{
    pollTimer.setInterval(100);
    QObject::connect(&pollTimer, &QTimer::timeout, this, [this] { poll(); });
}

PtyTransport::~PtyTransport()
{
    silence();
    stop();
}

void PtyTransport::start(const QJsonObject &session, const QString &configDir, int cols, int rows)
{
    stop();
    const QString protocol = session.value("protocol").toString();
    sshMode = protocol == QLatin1String("SSH2");
    sftpMode = protocol == QLatin1String("SFTP");
    sessionOutputApart = false;
    const QProcessEnvironment env = ptySessionEnvironment(session);
    if (sshMode || sftpMode) {
        startOpenSsh(session, configDir, env, cols, rows);
        return;
    }
    QString program = session.value("shell").toString();
    if (program.isEmpty())
        program = env.value("SHELL", "/bin/bash");
    const QStringList arguments = QProcess::splitCommand(session.value("shellArgs").toString());
    reportStatus(protocol == QLatin1String("Local Shell")
                     ? QStringLiteral("Starting local shell…")
                     : QStringLiteral("Connecting — authenticate in the terminal…"));
    launch(program, arguments, env, session.value("workingDirectory").toString(), cols, rows);
}

void PtyTransport::launch(const QString &program, const QStringList &args,
                          const QProcessEnvironment &env, const QString &workingDirectory,
                          int cols, int rows)
{
    stop();

    // Everything the child needs is made here: after fork it may not allocate.
    const QByteArray programBytes = program.toLocal8Bit();
    std::vector<QByteArray> argStore{programBytes};
    for (const QString &arg : args)
        argStore.push_back(arg.toUtf8());
    std::vector<QByteArray> envStore;
    for (const QString &variable : env.toStringList())
        envStore.push_back(variable.toUtf8());
    std::vector<char *> argv = ptyVector(argStore);
    std::vector<char *> envp = ptyVector(envStore);

    const QByteArray directory = QFile::encodeName(workingDirectory);
    // A bare name is never looked up on PATH (execve would even try it in the cwd).
    const bool executable = programBytes.contains('/');
    static const char failure[] = "Unable to execute terminal process\r\n";

    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(qMax(rows, 1));
    size.ws_col = static_cast<unsigned short>(qMax(cols, 1));
    const int descriptorLimit = childDescriptorLimit();
    // The OpenSSH client writes the session to a socket, its prompts still to the
    // terminal. On a terminal it writes all it holds with one blocking write and reads
    // no key meanwhile; a non-blocking terminal, or a pipe, wakes it for every few KiB
    // the tab takes, and each partial write costs it a copy of all it holds. A socket
    // wakes it only once most of its buffer is free, and it keeps reading keys while
    // the socket is full, so Ctrl-C passes a flood.
    int sessionOutput[2] = {-1, -1};
    if (sessionOutputApart && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sessionOutput) != 0) {
        const int error = errno;
        reportFinished(-1, QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    if (sessionOutput[1] >= 0) {
        // The system's limit caps it; the default would wake the client four times as often.
        const int bytes = int(sessionOutputBufferBytes);
        ::setsockopt(sessionOutput[1], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    int master = -1;
    pid_t child = -1;
    {
        ChildSignalsBlocked blocked;
        child = ::forkpty(&master, nullptr, nullptr, &size);
        if (child == 0) {
            // Still blocked: nothing of ours runs here, and a SIGHUP sent before exec
            // stays pending until the default action can take it.
            childResetSignals();
            if (sessionOutput[1] >= 0)
                ::dup2(sessionOutput[1], 1);
            childCloseDescriptors(descriptorLimit);
            if (!directory.isEmpty() && ::chdir(directory.constData()) != 0) {
                // An unusable working directory is ignored: the program starts where we are.
            }
            childUnblockSignals();
            if (executable)
                ::execve(argv[0], argv.data(), envp.data());
            ssize_t written = ::write(2, failure, sizeof failure - 1);
            (void)written;
            ::_exit(127);
        }
    }
    const int forkError = errno;
    if (sessionOutput[1] >= 0)
        ::close(sessionOutput[1]);
    if (child < 0) {
        if (sessionOutput[0] >= 0)
            ::close(sessionOutput[0]);
        reportFinished(-1, QString::fromLocal8Bit(std::strerror(forkError)));
        return;
    }

    masterFd = master;
    pid = child;
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(masterFd, F_SETFD, ::fcntl(masterFd, F_GETFD) | FD_CLOEXEC);
    readNotifier = std::make_unique<QSocketNotifier>(masterFd, QSocketNotifier::Read, this);
    QObject::connect(readNotifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    writeNotifier = std::make_unique<QSocketNotifier>(masterFd, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, this, [this] { flush(); });
    terminalEnded = false;
    childEnded = false;
    if (sessionOutput[0] >= 0) {
        sessionOutputFd = sessionOutput[0];
        ::fcntl(sessionOutputFd, F_SETFL, ::fcntl(sessionOutputFd, F_GETFL) | O_NONBLOCK);
        sessionOutputNotifier = std::make_unique<QSocketNotifier>(sessionOutputFd, QSocketNotifier::Read, this);
        QObject::connect(sessionOutputNotifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    }
    running = true;
    ready = !sshMode && !sftpMode;
    pollTimer.start();
    reportStatus(ready ? QStringLiteral("Connected")
                       : QStringLiteral("Authenticating — follow the terminal prompts…"));
}

void PtyTransport::drain()
{
    // Output waits: the notifiers rest while the turns take it, so the rest waits in
    // the kernel and the child waits.
    listen(false);
    pace.start();
}

// One slice for the turns. The session's output goes first; the client's own lines on
// the terminal are read only while it is empty, so "Connection closed" follows the
// output it came after. Nothing waiting: the notifiers listen again.
QByteArray PtyTransport::takeOutput(qsizetype limit)
{
    bool ended = false;
    if (sessionOutputFd >= 0) {
        // A pty hands over a few KiB per read; one slice gathers several, so the tab's
        // cost per delivery is paid per slice, not per read.
        QByteArray slice = reader.read(sessionOutputFd, limit, ended);
        if (ended) {
            closeSessionOutput();
            if (childEnded)
                endAfterTerminal();
        }
        if (!slice.isEmpty())
            return slice;
    }
    QByteArray slice;
    if (masterFd >= 0 && !terminalEnded) {
        slice = takeTerminal(limit, ended);
        // EIO: the child side is closed; the poll step reports the end once reaped.
        if (ended) {
            terminalEnded = true;
            terminalReader.reset();
        }
    }
    if (slice.isEmpty())
        listen(true);
    return slice;
}

QByteArray PtyTransport::takeTerminal(qsizetype limit, bool &ended)
{
    followTransfer();
    if (!readAhead.isEmpty())
        return readAhead.take(limit);
    if (terminalReader)
        return terminalReader->take(limit, ended);
    return reader.read(masterFd, limit, ended);
}

void PtyTransport::followTransfer()
{
    const bool transferring = masterFd >= 0 && transferActive && transferActive();
    if (transferring && !terminalWriter) {
        terminalWriter = std::make_unique<LineWriter>(masterFd);
        terminalWriter->write(inputQueue.takeAll());
        if (writeNotifier)
            writeNotifier->setEnabled(false);
    } else if (!transferring && terminalWriter) {
        // Every write went to the thread meanwhile, so the queue is empty.
        inputQueue.append(terminalWriter->finish());
        terminalWriter.reset();
        flush();
    }
    // With the session's output apart, the terminal carries only the client's own lines.
    const bool wanted = transferring && sessionOutputFd < 0 && !terminalEnded;
    if (wanted && !terminalReader) {
        const auto arrived = [this] {
            if (terminalReader)
                pace.start();
        };
        terminalReader = std::make_unique<LineReader>(masterFd, LineReader::postTo(this, arrived));
    } else if (!wanted && terminalReader) {
        readAhead.append(terminalReader->finish(LineReader::bufferLimit));
        terminalReader.reset();
    }
}

void PtyTransport::listen(bool on)
{
    if (readNotifier)
        readNotifier->setEnabled(on && running && !terminalEnded);
    if (sessionOutputNotifier)
        sessionOutputNotifier->setEnabled(on && running);
}

void PtyTransport::closeSessionOutput()
{
    sessionOutputNotifier.reset();
    if (sessionOutputFd >= 0) {
        ::close(sessionOutputFd);
        sessionOutputFd = -1;
    }
}

qsizetype PtyTransport::queuedInput() const
{
    return inputQueue.size() + (terminalWriter ? terminalWriter->waiting() : 0);
}

void PtyTransport::flush()
{
    if (masterFd >= 0)
        (void)inputQueue.writeTo(masterFd);  // a failed write drops the rest, as the child is gone
    if (writeNotifier)
        writeNotifier->setEnabled(!inputQueue.isEmpty());
}

void PtyTransport::send(const QByteArray &bytes)
{
    if (!running)
        return;
    if (queuedInput() + bytes.size() > inputLimit) {
        reportStatus(QStringLiteral("Input queue is full; input rejected."));
        return;
    }
    followTransfer();
    if (terminalWriter) {
        terminalWriter->write(bytes);
    } else {
        inputQueue.append(bytes);
        flush();
    }
    pace.wrote(bytes.size());
}

void PtyTransport::resize(int cols, int rows)
{
    if (masterFd < 0)
        return;
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(qMax(rows, 1));
    size.ws_col = static_cast<unsigned short>(qMax(cols, 1));
    ::ioctl(masterFd, TIOCSWINSZ, &size);
}

void PtyTransport::stop()
{
    pollTimer.stop();
    pace.stop();
    running = false;
    ready = false;
    readNotifier.reset();
    writeNotifier.reset();
    terminalReader.reset();  // both before their terminal closes
    terminalWriter.reset();
    readAhead = ByteQueue();
    closeSessionOutput();
    const pid_t child = pid;
    pid = -1;
    // The hang-up signal goes out before the terminal closes: a program reading a
    // passphrase that meets the closed terminal first takes it for an empty answer
    // (ssh-keygen then writes its key unencrypted), while one with the signal already
    // pending ends.
    if (child > 0) {
        ::kill(child, SIGHUP);
        if (const pid_t foreground = masterFd >= 0 ? ::tcgetpgrp(masterFd) : -1; foreground > 0 && foreground != child)
            ::kill(-foreground, SIGHUP);
    }
    if (masterFd >= 0) {
        ::close(masterFd);
        masterFd = -1;
    }
    if (child > 0) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGTERM);
            PtyReaper::add(child);
        }
    }
    inputQueue.clear();
    childEnded = false;
}

void PtyTransport::poll()
{
    watchTrace();
    if (pid <= 0)
        return;
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == 0 || (result < 0 && errno == EINTR))
        return;
    // ECHILD (someone else reaped it) must end the connection too, not poll forever.
    const bool reaped = result == pid;
    pid = -1;
    pollTimer.stop();
    exitCode = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    childEnded = true;
    // The last output goes out in the usual turns, the end after it. The session socket
    // has no writer left, so all it holds is delivered: its end of file brings the end.
    if (sessionOutputFd >= 0)
        drain();
    else
        endAfterTerminal();
}

void PtyTransport::endAfterTerminal()
{
    pace.after(lastReadLimit, [this] {
        running = false;
        listen(false);
        pace.stop();
        reportFinished(exitCode, exitReason(exitCode));
    });
}

QString PtyTransport::exitReason(int code) const
{
    if (sshMode && code != 0) {
        const QString reason = trace.failureReason();
        return reason.isEmpty() ? QStringLiteral("SSH connection failed") : reason;
    }
    return QStringLiteral("Process exited");
}
