// The window under an output flood, per transport: a real MainWindow whose one tab
// receives `yes` as fast as its peer can send, while a second thread types a key
// every 250 ms and asks the automation API for its tab list every 100 ms. Prints, per
// transport, the rate into the tab, how long a key took to reach the remote side and
// an API request to be answered (median and maximum), and how many requests went
// unanswered, were refused or were reset.
//
//   flood_latency [seconds per transport] [transport name part]
//   (default 8 s, every transport; root, sshd, ssh and socat needed)

#include "sshd_server.h"

#include "session/session.h"
#include "session/transport.h"
#include "ssh/tab/ssh_session_hook.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLocalServer>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Keys as the remote side saw them: each letter with the moment it arrived.
class Arrivals {
public:
    void add(const char *bytes, ssize_t count)
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] >= 'a' && bytes[i] <= 'z' && bytes[i] != 'y')
                seen.push_back({bytes[i], now});
        }
    }

    // The first arrival of `key` after `sent`, or -1 ms when none came.
    double latency(char key, Clock::time_point sent)
    {
        std::lock_guard lock(mutex);
        for (const auto &[letter, at] : seen) {
            if (letter == key && at >= sent)
                return msSince(sent, at);
        }
        return -1;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<char, Clock::time_point>> seen;
};

// A peer on a descriptor: writes "y\n" whenever it can and records what it reads.
class FloodPeer {
public:
    ~FloodPeer() { stop(); }

    // `open` gives the descriptor, or -1 once `stopping` is set while it waits.
    void run(std::function<int(const std::atomic<bool> &stopping)> open, Arrivals &arrivals)
    {
        worker = std::thread([this, open = std::move(open), &arrivals] {
            const int fd = open(stopping);
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const QByteArray flood = QByteArray("y\n").repeated(32768);
            // The RLogin client waits for this byte; the other peers show it as nothing.
            (void)!::write(fd, "", 1);
            char buffer[65536];
            while (!stopping) {
                pollfd watched{fd, POLLIN | POLLOUT, 0};
                if (::poll(&watched, 1, 100) <= 0)
                    continue;
                if (watched.revents & POLLIN) {
                    const ssize_t got = ::read(fd, buffer, sizeof buffer);
                    if (got == 0)
                        break;
                    if (got > 0)
                        arrivals.add(buffer, got);
                }
                if (watched.revents & (POLLHUP | POLLERR))
                    break;
                if (watched.revents & POLLOUT)
                    (void)!::write(fd, flood.constData(), size_t(flood.size()));
            }
            ::close(fd);
        });
    }

    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }

private:
    std::thread worker;
    std::atomic<bool> stopping{false};
};

// A listening TCP socket on 127.0.0.1 and its port; the peer accepts one client.
int listenLocal(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Reads a FIFO that the remote side's `cat` writes every typed key into.
class FifoReader {
public:
    ~FifoReader()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }

    void run(const QByteArray &fifo, Arrivals &arrivals)
    {
        ::mkfifo(fifo.constData(), 0666);
        // Opened without waiting for a writer, so the reader can always be stopped.
        const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        worker = std::thread([this, fd, &arrivals] {
            char buffer[256];
            while (fd >= 0 && !stopping) {
                pollfd readable{fd, POLLIN, 0};
                if (::poll(&readable, 1, 100) <= 0)
                    continue;
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got > 0)
                    arrivals.add(buffer, got);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // no writer now
            }
            if (fd >= 0)
                ::close(fd);
        });
    }

private:
    std::thread worker;
    std::atomic<bool> stopping{false};
};

// One request on the API socket, timed; "refused", "reset" or "unanswered" when so.
struct ApiAnswer {
    double ms = -1;
    const char *failure = nullptr;
};

ApiAnswer apiRequest(const QByteArray &socketPath, const QByteArray &line)
{
    ApiAnswer answer;
    const auto start = Clock::now();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.constData());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        answer.failure = "refused";
        return answer;
    }
    (void)!::write(fd, line.constData(), size_t(line.size()));
    QByteArray reply;
    char buffer[4096];
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 30000) <= 0) {
            answer.failure = "unanswered";
            break;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            answer.failure = "reset";
            break;
        }
        if (got == 0)
            break;
        reply.append(buffer, got);
    }
    ::close(fd);
    if (!answer.failure && !reply.endsWith('\n'))
        answer.failure = "unanswered";
    if (!answer.failure)
        answer.ms = msSince(start, Clock::now());
    return answer;
}

struct Figures {
    std::vector<double> keys;
    std::vector<double> requests;
    int keysLost = 0;
    int refused = 0;
    int reset = 0;
    int unanswered = 0;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

// Runs the event loop for `ms`, or until `done` says so.
void spin(int ms, const std::function<bool()> &done = {})
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One transport: the tab connects, the flood runs, keys and requests are timed.
QByteArray onlyTransport;   // empty: every transport

bool wanted(const char *name)
{
    return QByteArray(name).contains(onlyTransport);
}

void measure(const char *name, const QString &profileDir, const QJsonObject &session, Arrivals &arrivals,
             int seconds)
{
    MainWindow window(profileDir, true);
    window.resize(1400, 900);
    window.show();
    QPointer<SessionPage> page = window.open(session, true, nullptr);
    if (!page) {
        std::printf("%-22s the tab did not open\n", name);
        return;
    }
    // `yes` scrolls the whole screen per line, so even a fast window takes it slowly.
    spin(60000, [&] { return page->streamEnd() > 1024 * 1024; });
    if (page->streamEnd() <= 1024 * 1024) {
        std::printf("%-22s no flood arrived (%s): %s\n", name, qPrintable(page->statusText),
                    qPrintable(page->capture.right(300).simplified()));
        return;
    }
    const QByteArray socketPath = QFile::encodeName(window.apiServer().fullServerName());
    const QByteArray request =
        QJsonDocument(QJsonObject{{"token", window.apiToken()}, {"op", "tabs"}}).toJson(QJsonDocument::Compact) + '\n';
    Terminal *terminal = page->terminal;

    Figures figures;
    std::atomic<bool> finished{false};
    const qint64 firstByte = page->streamEnd();
    QElapsedTimer wall;
    wall.start();
    std::thread client([&] {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::vector<std::pair<char, Clock::time_point>> typed;
        int round = 0;
        while (Clock::now() < end) {
            const auto tick = Clock::now();
            if (round % 3 == 0) {
                const char key = char('a' + (round / 3) % 24);   // 'y' and 'z' stay out
                typed.push_back({key, Clock::now()});
                QCoreApplication::postEvent(terminal, new QKeyEvent(QEvent::KeyPress, Qt::Key_A + (key - 'a'),
                                                                    Qt::NoModifier, QString(QChar(key))));
            }
            const ApiAnswer answer = apiRequest(socketPath, request);
            if (answer.failure == nullptr)
                figures.requests.push_back(answer.ms);
            else if (qstrcmp(answer.failure, "refused") == 0)
                ++figures.refused;
            else if (qstrcmp(answer.failure, "reset") == 0)
                ++figures.reset;
            else
                ++figures.unanswered;
            ++round;
            std::this_thread::sleep_until(tick + std::chrono::milliseconds(100));
        }
        // Late keys get a second to arrive before they count as lost.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (const auto &[key, sent] : typed) {
            const double ms = arrivals.latency(key, sent);
            if (ms < 0)
                ++figures.keysLost;
            else
                figures.keys.push_back(ms);
        }
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    client.join();
    const double mbs = double(page->streamEnd() - firstByte) / 1e6 / (double(wall.elapsed()) / 1000.0);
    std::printf("%-22s %8.1f MB/s  key %6.1f / %6.1f ms (%d lost)  API %6.1f / %6.1f ms  %zu answered, "
                "%d refused, %d reset, %d unanswered\n",
                name, mbs, median(figures.keys), maximum(figures.keys), figures.keysLost, median(figures.requests),
                maximum(figures.requests), figures.requests.size(), figures.refused, figures.reset,
                figures.unanswered);
    std::fflush(stdout);
    window.disconnectAll();
}

// The remote command of the shell and SSH rows: `yes` floods the terminal while
// every key, read raw, goes to the FIFO.
QString keysAndYes(const QString &fifo)
{
    return QStringLiteral("stty raw -echo; yes & exec cat > '%1'").arg(fifo);
}

QJsonObject baseSession(const QString &name, const QString &protocol)
{
    return {{"name", name}, {"protocol", protocol}, {"resizeMode", "Retain grid"}, {"columns", 200}, {"rows", 50}};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    sshInstallSessionHook();
    const int seconds = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 8;
    onlyTransport = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    QTemporaryDir dir;
    const QString profileDir = dir.filePath(QStringLiteral("profile"));
    QDir().mkpath(profileDir);
    std::printf("%-22s %13s  %-32s  %-26s  %s\n", "transport", "into the tab", "key median / max",
                "API median / max", "requests");

    if (wanted("local shell (pty)")) {
        Arrivals arrivals;
        FifoReader reader;
        reader.run(QFile::encodeName(dir.filePath(QStringLiteral("shell-keys"))), arrivals);
        QJsonObject session = baseSession(QStringLiteral("shell"), QStringLiteral("Local Shell"));
        session.insert("shell", "/bin/sh");
        session.insert("shellArgs", QStringLiteral("-c \"%1\"").arg(keysAndYes(dir.filePath(QStringLiteral("shell-keys")))));
        measure("local shell (pty)", profileDir, session, arrivals, seconds);
    }

    const char *builtInRow = "SSH2, built-in engine";
    const char *opensshRow = "SSH2, OpenSSH engine";
    if (!wanted(builtInRow) && !wanted(opensshRow)) {
    } else if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty()) {
        std::printf("SSH rows skipped: %s\n", qPrintable(missing));
    } else {
        SshdServer sshd;
        sshd.settings = {QStringLiteral("SetEnv HOME=/nonexistent")};
        if (!sshd.start()) {
            std::printf("SSH rows skipped: %s\n", qPrintable(sshd.lastError()));
        } else {
            // Trusted beforehand in the profile's file, which both engines read.
            QDir().mkpath(profileDir + QStringLiteral("/ssh"));
            QFile trust(profileDir + QStringLiteral("/ssh/known_hosts"));
            if (trust.open(QIODevice::WriteOnly))
                trust.write(sshd.knownHostsLine());
            trust.close();
            for (const QString &engine : {QStringLiteral("Built-in (libssh)"), QStringLiteral("OpenSSH")}) {
                const char *row = engine.startsWith(u'B') ? builtInRow : opensshRow;
                if (!wanted(row))
                    continue;
                Arrivals arrivals;
                FifoReader reader;
                const QString fifo = dir.filePath(QStringLiteral("ssh-keys-") + QString::number(engine.size()));
                reader.run(QFile::encodeName(fifo), arrivals);
                QJsonObject session = baseSession(QStringLiteral("ssh"), QStringLiteral("SSH2"));
                session.insert("host", sshd.host());
                session.insert("port", sshd.port());
                session.insert("username", SshdServer::userName());
                session.insert("sshEngine", engine);
                session.insert("sshOptions", QStringLiteral("IdentitiesOnly yes\nRequestTTY force\nIdentityFile ")
                                                 + sshd.userKey());
                session.insert("knownHostsFile", profileDir + QStringLiteral("/ssh/known_hosts"));
                session.insert("remoteCommand", keysAndYes(fifo));
                measure(row, profileDir, session, arrivals, seconds);
            }
        }
    }

    for (const auto &[name, protocol] : {std::pair{"Telnet", "Telnet"}, std::pair{"raw TCP", "Raw TCP"},
                                         std::pair{"RLogin", "RLogin"}}) {
        if (!wanted(name))
            continue;
        Arrivals arrivals;
        int port = 0;
        const int listener = listenLocal(port);
        FloodPeer peer;
        peer.run(
            [listener](const std::atomic<bool> &stopping) {
                int client = -1;
                while (client < 0 && !stopping) {
                    pollfd waiting{listener, POLLIN, 0};
                    if (::poll(&waiting, 1, 100) == 1)
                        client = ::accept(listener, nullptr, nullptr);
                }
                ::close(listener);
                return client;
            },
            arrivals);
        QJsonObject session = baseSession(QString::fromLatin1(name), QString::fromLatin1(protocol));
        session.insert("host", "127.0.0.1");
        session.insert("port", port);
        session.insert("username", "bench");
        measure(name, profileDir, session, arrivals, seconds);
    }

    if (wanted("serial (socat ptys)")) {
        QProcess socat;
        const QString tab = dir.filePath(QStringLiteral("tty-tab"));
        const QString far = dir.filePath(QStringLiteral("tty-peer"));
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + tab,
                                              QStringLiteral("pty,raw,echo=0,link=") + far});
        spin(5000, [&] { return QFile::exists(tab) && QFile::exists(far); });
        if (!QFile::exists(far)) {
            std::printf("serial row skipped: socat made no pty pair\n");
        } else {
            Arrivals arrivals;
            FloodPeer peer;
            peer.run([far](const std::atomic<bool> &) { return ::open(QFile::encodeName(far).constData(), O_RDWR | O_NOCTTY); },
                     arrivals);
            QJsonObject session = baseSession(QStringLiteral("serial"), QStringLiteral("Serial"));
            session.insert("device", tab);
            session.insert("baud", 115200);
            measure("serial (socat ptys)", profileDir, session, arrivals, seconds);
        }
        socat.terminate();
        socat.waitForFinished(3000);
    }
    return 0;
}
