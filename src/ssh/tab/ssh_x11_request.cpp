/*
 * Sets up X11 forwarding for a session and later connects the agent and X11 channels that the
 * server opens. requestX11 parses DISPLAY, gets the real cookie through xauth and gives the server
 * a random fake one; both cookies, the screen and the display's address stay in `x11`.
 * connectServerChannels empties the queues kept in the connection's hooks and reaches the X server
 * at that stored address, so requestX11 has to run before X11 channels can be served. xauth runs
 * as a spawned child with a time limit.
 */
#include "ssh/tab/ssh_worker.h"

#include "app/child_start.h"
#include "ssh/ssh_agent_socket.h"
#include "ssh/ssh_hooks.h"
#include "ssh/tab/ssh_x11.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Runs a program with standard input from /dev/null and collects its standard output
// for at most `timeoutMs`; true when it exited normally with status 0. A QProcess
// needs a Qt thread, which this worker is not.
bool runCollecting(const QString &program, const QStringList &arguments, int timeoutMs, QByteArray &output)
{
    // Both ends are close-on-exec, so a child started by another thread at the same moment does
    // not inherit them. The copy that dup2 makes on descriptor 1 loses that flag and survives the
    // exec.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    // A clean start: default signal handling, nothing blocked, none of our descriptors.
    posix_spawnattr_t attributes;
    childSpawnAttributes(attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in the order they are added: the write end must be copied to 1
    // before everything from 3 up is closed. Standard error stays as inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // `words` owns the bytes argv points into, so it has to live until the spawn returns.
    // posix_spawn does not search PATH, so `program` must be a path, such as findExecutable
    // returns.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    char chunk[4096];
    // Ends at end of file, on an error or at the deadline. End of file can arrive only because the
    // parent closed its own write end above.
    for (;;) {
        // Recomputed each round so that the limit covers the whole run: with 5000 ms allowed and
        // 1200 gone, poll waits at most 3800.
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, int(left)) <= 0)
            break;
        const qint64 got = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        output.append(chunk, got);
    }
    ::close(pipeEnds[0]);
    // A closed pipe does not mean the child has exited, so it gets what is left of the same time
    // budget, checked every 10 ms.
    int status = 0;
    pid_t reaped = ::waitpid(child, &status, WNOHANG);
    while (reaped == 0 && clock.elapsed() < timeoutMs) {
        ::usleep(10000);
        reaped = ::waitpid(child, &status, WNOHANG);
    }
    // Out of time: the blocking waitpid after SIGKILL reaps the child, so no zombie stays behind.
    // `output` may already hold a part of the text although the result is false.
    if (reaped == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QByteArray randomCookie()
{
    std::random_device source;   // the kernel's CSPRNG on Linux
    // A MIT-MAGIC-COOKIE-1 cookie is 16 bytes long; each byte takes the low 8 bits of one draw.
    QByteArray cookie(16, '\0');
    for (char &byte : cookie)
        byte = char(source() & 0xFF);
    return cookie;
}

} // namespace

// The X11 request of the session channel; every problem is a line in the terminal
// and the session goes on without X11.
void Worker::requestX11()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        out(QStringLiteral("X11 forwarding: DISPLAY is not set, so there is no X server to forward to.\n"));
        return;
    }
    // Also fills the address that connectServerChannels connects to later, long after this call
    // has returned.
    if (!sshParseDisplay(display, x11.socket, x11.host, x11.port, x11.screen)) {
        out(QStringLiteral("X11 forwarding: cannot understand DISPLAY=") + display + u'\n');
        return;
    }
    const QString xauth = QStandardPaths::findExecutable(QStringLiteral("xauth"));
    // A trusted session uses the display's existing cookie. Without xauth or a matching line the
    // cookie stays empty here and the request still goes out, while the untrusted branch stops in
    // that case.
    if (connection->options.value("x11Trusted").toBool(false)) {
        QByteArray listed;
        if (!xauth.isEmpty())
            (void)runCollecting(xauth, {QStringLiteral("list"), display}, 5000, listed);
        x11.realCookie = cookieFromXauth(QString::fromLocal8Bit(listed));
    } else {
        // The generated cookie goes to a file of its own, not to the user's authority file. The
        // folder is deleted at the end of this block, so the cookie has to be read into `x11`
        // before that.
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/corvaso-x11-XXXXXX"));
        const QString file = folder.path() + QStringLiteral("/xauthfile");
        QByteArray ignored, listed;
        if (!xauth.isEmpty() && folder.isValid()
            && QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
            && runCollecting(xauth,
                             {QStringLiteral("-q"), QStringLiteral("-f"), file, QStringLiteral("generate"), display,
                              QStringLiteral("MIT-MAGIC-COOKIE-1"), QStringLiteral("untrusted"),
                              QStringLiteral("timeout"), QStringLiteral("1200")},
                             10000, ignored)) {
            (void)runCollecting(xauth, {QStringLiteral("-f"), file, QStringLiteral("list")}, 5000, listed);
            x11.realCookie = cookieFromXauth(QString::fromLocal8Bit(listed));
        }
        // Testing the cookie covers a missing xauth, an unusable folder, a failed generate and an
        // unmatched list in one place.
        if (x11.realCookie.isEmpty()) {
            out(QStringLiteral("X11 forwarding: xauth could not make an untrusted cookie. Tick \"Trust X11 "
                               "clients\" to forward X11 anyway.\n"));
            return;
        }
    }
    x11.fakeCookie = randomCookie();
    // Set ahead of the request, because libssh can already handle packets from the server while it
    // waits for the reply.
    connection->hooks->allowX11 = true;
    // The 0 asks for more than a single X11 connection, so each X client can get its own channel.
    // The cookie travels as 32 hex digits.
    if (ssh_channel_request_x11(channel, 0, "MIT-MAGIC-COOKIE-1", x11.fakeCookie.toHex().constData(), x11.screen)
        == SSH_OK)
        x11.granted = true;
    else
        out(QStringLiteral("Warning: the server refused X11 forwarding.\n"));
}

// Agent and X11 channels the server opened since the last round, connected to the
// local agent or X server and handed to the forwarder; true when there were any.
bool Worker::connectServerChannels(Forwarder &forwarder)
{
    SshHooks &hooks = *connection->hooks;
    bool any = false;
    // A channel leaves the queue before the connection is tried, so it is handled once whether
    // that works or not; `any` becomes true in both cases.
    while (!hooks.agentChannels.empty()) {
        ssh_channel opened = hooks.agentChannels.front();
        hooks.agentChannels.erase(hooks.agentChannels.begin());
        any = true;
        const int fd = sshConnectUnix(QFile::encodeName(sshAgentSocket()));
        if (fd < 0) {
            // With no local end to relay to, the channel is still ours to close and free. The loop
            // then goes on with the next one.
            ssh_channel_close(opened);
            ssh_channel_free(opened);
            continue;
        }
        forwarder.relay(fd, opened, false);
    }
    while (!hooks.x11Channels.empty()) {
        ssh_channel opened = hooks.x11Channels.front();
        hooks.x11Channels.erase(hooks.x11Channels.begin());
        any = true;
        // A socket path takes precedence; host and port count only when it is empty. Every channel
        // gets a new connection.
        const int fd = !x11.socket.isEmpty() ? sshConnectUnix(QFile::encodeName(x11.socket))
                                             : sshConnectTcp(x11.host, x11.port);
        if (fd < 0) {
            ssh_channel_close(opened);
            ssh_channel_free(opened);
            continue;
        }
        forwarder.relay(fd, opened, true);
    }
    return any;
}
