/*
 * Connects the login code and the worker to the tab's terminal and status line. Text goes out
 * through postData, questions read their answer byte by byte from pending, and waitForInput
 * refills pending from the shared input queue. Status and failure calls run later on the GUI
 * thread through post. These methods take the shared mutex themselves, so a caller must not hold
 * it.
 */
#include "ssh/tab/ssh_worker.h"

#include "ssh/tab/ssh_transport.h"
#include "ssh/tab/ssh_shared.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Login questions are answered in the tab's own terminal: what the login code says
// is written there as if the server had sent it, and answers come from typed input.

void Worker::say(const QString &text)
{
    out(text);
}

bool Worker::ask(const QString &prompt, bool echo, QString &answer)
{
    // A false result means no answer: Ctrl-C, Ctrl-D on an empty line, a stop or a hang-up. The
    // answer is then left unchanged.
    out(prompt);
    return readLine(echo, answer);
}

bool Worker::cancelled()
{
    return shared->cancelled();
}

void Worker::status(const QString &text)
{
    shared->post([text](LibsshTransport *transport) {
        if (transport->onStatus)
            transport->onStatus(text);
    });
}

void Worker::out(const QString &text)
{
    QString lines = text;
    // First down to bare line feeds, so that text already holding \r\n does not end up with
    // \r\r\n.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    shared->postData(lines.toUtf8());
}

void Worker::fail(const QString &text, int code)
{
    shared->post([text, code](LibsshTransport *transport) {
        // Cleared before the callback, so one that starts the transport anew is not undone by it.
        transport->running = false;
        if (transport->onFinished)
            transport->onFinished(code, text);
    });
}

QString Worker::error() const
{
    return sshSession ? QString::fromUtf8(ssh_get_error(sshSession)) : QString();
}

namespace {

// The line without its last UTF-8 character.
void eraseLastCharacter(QByteArray &line)
{
    // Steps back over continuation bytes: for C3 A9 it passes A9, stops at C3 and cuts both. The
    // line must not be empty, or the new length would be -1.
    qsizetype at = line.size() - 1;
    while (at > 0 && (uchar(line.at(at)) & 0xC0) == 0x80)
        --at;
    line.truncate(at);
}

} // namespace

bool Worker::readLine(bool echo, QString &answer)
{
    QByteArray line;
    for (;;) {
        while (!pending.isEmpty()) {
            const uchar byte = uchar(pending.at(0));
            pending.remove(0, 1);
            if (byte == '\r' || byte == '\n') {
                // A pasted \r\n counts as one line end; bytes after it stay in pending for the
                // next question.
                if (byte == '\r' && pending.startsWith('\n'))
                    pending.remove(0, 1);
                out(QStringLiteral("\n"));
                answer = QString::fromUtf8(line);
                return true;
            }
            if (byte == 3 || (byte == 4 && line.isEmpty())) {
                out(QStringLiteral("\n"));
                return false;
            }
            if (byte == 127 || byte == 8) {
                if (line.isEmpty())
                    continue;
                eraseLastCharacter(line);
                if (echo)
                    shared->postData(QByteArrayLiteral("\b \b"));
                continue;
            }
            if (byte < 32)
                continue;
            line.append(char(byte));
            if (echo)
                shared->postData(QByteArray(1, char(byte)));
        }
        if (!waitForInput())
            return false;
    }
}

// Sleeps until typed input arrives; false on a stop, or when the server hung up
// meanwhile (the login then says so instead of asking again).
bool Worker::waitForInput()
{
    for (;;) {
        int socket = -1;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->cancel)
                return false;
            if (!shared->input.empty()) {
                for (const QByteArray &chunk : shared->input)
                    pending += chunk;
                shared->input.clear();
                shared->queued = 0;
                return true;
            }
            socket = shared->socketFd;   // closed only by this thread
        }
        // poll ignores a negative descriptor, so an unset socket does not matter. Without a wakeFd
        // nothing could interrupt the sleep, so the queue is looked at every 10 ms.
        pollfd watched[2] = {{shared->wakeFd, POLLIN, 0}, {socket, POLLRDHUP, 0}};
        (void)::poll(watched, 2, shared->wakeFd >= 0 ? -1 : 10);
        // Cleared before the queue is checked again: input that comes after this signals anew, so
        // no wake-up is lost.
        shared->clearWakeups();
        if (watched[1].revents & (POLLRDHUP | POLLHUP | POLLERR))
            return false;
    }
}

void Worker::watchSocket(int socket)
{
    std::lock_guard lock(shared->mutex);
    if (shared->socketFd >= 0)
        ::close(shared->socketFd);
    // The duplicate stays open when libssh closes its own descriptor, so stop cannot hit a reused
    // number. A negative argument only drops the old one.
    shared->socketFd = socket >= 0 ? ::fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1;
}
