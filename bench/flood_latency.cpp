// The window under an output flood, per transport: a real MainWindow whose one tab
// receives `yes` as fast as its peer can send, while a second thread types a key
// every 250 ms and asks the automation API for its tab list every 100 ms. Prints, per
// transport, the rate into the tab, how long a key took to reach the remote side and
// an API request to be answered (median and maximum), and how many requests went
// unanswered, were refused or were reset. The "ten tabs" row floods ten tabs of all
// kinds at once; the "end:" rows end the server side in the middle of a flood and
// print the longest API wait around the end. The transfer rows time a download by
// Zmodem (`sz -b`), Xmodem (`sx`), Ymodem (`sb`) and Kermit (`gkermit -s`) in a
// local tab, alone and beside a local and an SSH tab that flood.
//
//   flood_latency [seconds per transport] [row name part]
//   (default 8 s, every row; root, sshd, ssh, socat, lrzsz and gkermit needed)

#include "bench_tabs.h"

#include "session/session.h"
#include "session/transport.h"
#include "ssh/tab/ssh_session_hook.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLocalServer>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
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

QByteArray onlyTransport;   // empty: every row

bool wanted(const char *name)
{
    return QByteArray(name).contains(onlyTransport);
}

qint64 streamTotal(const std::vector<QPointer<SessionPage>> &pages)
{
    qint64 total = 0;
    for (const QPointer<SessionPage> &page : pages)
        total += page ? page->streamEnd() : 0;
    return total;
}

QByteArray tabsRequest(const MainWindow &window)
{
    return QJsonDocument(QJsonObject{{"token", window.apiToken()}, {"op", "tabs"}}).toJson(QJsonDocument::Compact)
           + '\n';
}

void countAnswer(Figures &figures, const ApiAnswer &answer)
{
    if (answer.failure == nullptr)
        figures.requests.push_back(answer.ms);
    else if (qstrcmp(answer.failure, "refused") == 0)
        ++figures.refused;
    else if (qstrcmp(answer.failure, "reset") == 0)
        ++figures.reset;
    else
        ++figures.unanswered;
}

// The tabs connect, the floods run, keys typed into the last tab and API requests are
// timed; the rate is that of all tabs together.
void measure(const char *name, const QString &profileDir, const std::vector<QJsonObject> &sessions,
             Arrivals &arrivals, int seconds)
{
    MainWindow window(profileDir, true);
    window.resize(1400, 900);
    window.show();
    const std::vector<QPointer<SessionPage>> pages = openFlooding(name, window, sessions);
    if (pages.empty())
        return;
    const QByteArray socketPath = QFile::encodeName(window.apiServer().fullServerName());
    const QByteArray request = tabsRequest(window);
    Terminal *terminal = pages.back()->terminal;

    Figures figures;
    std::atomic<bool> finished{false};
    const qint64 firstByte = streamTotal(pages);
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
                // The key event is made on the GUI thread: its constructor looks up the
                // keyboard device, which the first lookup creates as a child of the application.
                QMetaObject::invokeMethod(
                    terminal,
                    [terminal, key] {
                        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key - 'a'), Qt::NoModifier,
                                        QString(QChar(key)));
                        QCoreApplication::sendEvent(terminal, &press);
                    },
                    Qt::QueuedConnection);
            }
            countAnswer(figures, apiRequest(socketPath, request));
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
    const double mbs = double(streamTotal(pages) - firstByte) / 1e6 / (double(wall.elapsed()) / 1000.0);
    std::printf("%-22s %8.1f MB/s  key %6.1f / %6.1f ms (%d lost)  API %6.1f / %6.1f ms  %zu answered, "
                "%d refused, %d reset, %d unanswered\n",
                name, mbs, median(figures.keys), maximum(figures.keys), figures.keysLost, median(figures.requests),
                maximum(figures.requests), figures.requests.size(), figures.refused, figures.reset,
                figures.unanswered);
    std::fflush(stdout);
    window.disconnectAll();
}

// The server side ends in the middle of a flood: API requests go out back to back
// from a second before until a second after the tab reports the end. Prints the
// longest wait of a request that was open between the server's end and half a second
// after the tab's end, how long the tab took to show the rest, and the median.
void measureEnd(const char *name, const QString &profileDir, const QJsonObject &session,
                const std::function<void()> &endServer)
{
    MainWindow window(profileDir, true);
    window.resize(1400, 900);
    window.show();
    const std::vector<QPointer<SessionPage>> pages = openFlooding(name, window, {session});
    if (pages.empty())
        return;
    const QPointer<SessionPage> page = pages.front();
    const QByteArray socketPath = QFile::encodeName(window.apiServer().fullServerName());
    const QByteArray request = tabsRequest(window);

    std::atomic<bool> finished{false};
    std::atomic<bool> serverEnded{false};
    std::atomic<bool> tabEnded{false};
    Clock::time_point serverEnd;
    Clock::time_point tabEnd;
    std::vector<std::pair<Clock::time_point, double>> timed;   // start, ms
    Figures figures;
    std::thread client([&] {
        const auto begin = Clock::now();
        while (!(tabEnded && Clock::now() > tabEnd + std::chrono::seconds(1))) {
            if (!serverEnded && Clock::now() > begin + std::chrono::seconds(1)) {
                serverEnd = Clock::now();
                endServer();
                serverEnded = true;
            }
            if (Clock::now() > begin + std::chrono::seconds(60))
                break;
            const auto sent = Clock::now();
            const ApiAnswer answer = apiRequest(socketPath, request);
            countAnswer(figures, answer);
            if (answer.failure == nullptr)
                timed.push_back({sent, answer.ms});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        finished = true;
    });
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (serverEnded && !tabEnded && (!page || !page->transport || !page->transport->running)) {
            tabEnd = Clock::now();
            tabEnded = true;
        }
    }
    client.join();
    double longest = -1;
    for (const auto &[sent, ms] : timed) {
        const auto answered = sent + std::chrono::microseconds(qint64(ms * 1000));
        if (answered >= serverEnd && sent <= tabEnd + std::chrono::milliseconds(500))
            longest = std::max(longest, ms);
    }
    std::printf("%-22s end shown %7.1f ms after the server's  API around the end: longest %6.1f ms, "
                "median %6.1f ms  %zu answered, %d refused, %d reset, %d unanswered\n",
                name, tabEnded ? msSince(serverEnd, tabEnd) : -1.0, longest, median(figures.requests),
                figures.requests.size(), figures.refused, figures.reset, figures.unanswered);
    std::fflush(stdout);
    window.disconnectAll();
}

// One kind of download for the transfer rows: the peer the tab's shell runs and how
// the tab takes its file.
struct TransferRow {
    const char *name;
    const char *program;  // the peer, which must be on PATH
    qint64 bytes;         // of the file
    qint64 blockBytes;    // of a stop-and-wait block; 0 when the kind streams or differs
    QString command;      // the shell's command, %1 the file
    // Starts the tab's side once the shell printed READY; none when the peer starts it.
    std::function<void(SessionPage &)> start;
};

// A download in a new tab of `window`, timed from its first byte to its end, while API
// requests go out every 100 ms. Prints the time (with the time per block and, when
// `alone` is known, how many times that this took), and whether the received file is
// the sent one. Returns the seconds, or -1.
double measureTransfer(const char *name, MainWindow &window, const TransferRow &row, QJsonObject session,
                       const QString &received, const QByteArray &sentHash, double alone)
{
    const QByteArray socketPath = QFile::encodeName(window.apiServer().fullServerName());
    const QByteArray request = tabsRequest(window);
    Figures figures;
    std::atomic<bool> finished{false};
    std::atomic<bool> stopped{false};
    std::thread client([&] {
        while (!finished) {
            const auto tick = Clock::now();
            countAnswer(figures, apiRequest(socketPath, request));
            std::this_thread::sleep_until(tick + std::chrono::milliseconds(100));
        }
        stopped = true;
    });
    const QPointer<SessionPage> page = window.open(session, true, nullptr);
    if (page && row.start) {
        spin(30000, [&] { return !page || page->capture.contains(QLatin1String("READY")); });
        if (page && page->capture.contains(QLatin1String("READY")))
            row.start(*page);
    }
    // From the first byte of the transfer: a start request the peer missed is not timed.
    QElapsedTimer clock;
    timeFirstByte(page, clock);
    bool started = false;
    spin(900000, [&] {
        started = started || (page && transferRuns(*page));
        return !page || (started && !transferRuns(*page));
    });
    const double seconds = started && clock.isValid() ? double(clock.elapsed()) / 1000.0 : -1.0;
    finished = true;
    // The request in flight is answered before the client is joined.
    spin(60000, [&] { return stopped.load(); });
    client.join();
    QFile file(received);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const bool whole = file.open(QIODevice::ReadOnly) && hash.addData(&file) && hash.result() == sentHash;
    QByteArray detail;
    if (seconds > 0 && row.blockBytes > 0)
        detail += QByteArray::number(seconds * 1000.0 * double(row.blockBytes) / double(row.bytes), 'f', 2) + " ms/block";
    if (seconds > 0 && alone > 0)
        detail += (detail.isEmpty() ? "" : ", ") + QByteArray::number(seconds / alone, 'f', 1) + "x alone";
    std::printf("%-24s %8.2f s  %-26s %s  API %6.1f / %6.1f ms  %zu answered, %d refused, %d reset, %d unanswered\n",
                name, seconds, detail.constData(), whole ? "file whole" : "FILE LOST OR CHANGED",
                median(figures.requests), maximum(figures.requests), figures.requests.size(), figures.refused,
                figures.reset, figures.unanswered);
    std::fflush(stdout);
    return whole ? seconds : -1.0;
}

// The remote command of the shell and SSH rows: `yes` floods the terminal while
// every key, read raw, goes to the FIFO.
QString keysAndYes(const QString &fifo)
{
    return QStringLiteral("stty raw -echo; yes & exec cat > '%1'").arg(fifo);
}

// The remote command of the end rows: `yes` alone, its process id in `pidFile`.
QString pidAndYes(const QString &pidFile)
{
    return QStringLiteral("echo $$ > '%1'; exec yes").arg(pidFile);
}

// Ends the process whose id the remote command wrote.
std::function<void()> killFromPidFile(const QString &pidFile)
{
    return [pidFile] {
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly))
            ::kill(pid_t(file.readAll().trimmed().toInt()), SIGKILL);
    };
}

QJsonObject tcpSession(const char *name, const char *protocol, int port)
{
    QJsonObject session = baseSession(QString::fromLatin1(name), QString::fromLatin1(protocol));
    session.insert("host", "127.0.0.1");
    session.insert("port", port);
    session.insert("username", "bench");
    return session;
}

// A flooding peer on a fresh port of 127.0.0.1 that takes one client; the port, or -1.
int startTcpPeer(FloodPeer &peer, Arrivals &arrivals)
{
    int port = 0;
    const int listener = listenLocal(port);
    if (listener < 0)
        return -1;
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
    return port;
}

const std::pair<const char *, const char *> tcpRows[] = {{"Telnet", "Telnet"}, {"raw TCP", "Raw TCP"},
                                                          {"RLogin", "RLogin"}};
const QString engines[] = {QStringLiteral("Built-in (libssh)"), QStringLiteral("OpenSSH")};
const char *const builtInRow = "SSH2, built-in engine";
const char *const opensshRow = "SSH2, OpenSSH engine";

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
    int fifos = 0;
    const auto fifo = [&] { return dir.filePath(QStringLiteral("keys-") + QString::number(++fifos)); };

    if (wanted("local shell (pty)")) {
        Arrivals arrivals;
        FifoReader reader;
        const QString keys = fifo();
        reader.run(QFile::encodeName(keys), arrivals);
        measure("local shell (pty)", profileDir, {shellSession(keysAndYes(keys))}, arrivals, seconds);
    }

    // Both SSH engines against one sshd, trusted beforehand in the profile's file.
    std::unique_ptr<SshdServer> sshd;
    if (wanted(builtInRow) || wanted(opensshRow) || wanted("ten tabs") || wanted("end: SSH2") || wanted("Zmodem")
        || wanted("Xmodem") || wanted("Ymodem") || wanted("Kermit")) {
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty()) {
            std::printf("SSH rows skipped: %s\n", qPrintable(missing));
        } else {
            sshd = std::make_unique<SshdServer>();
            sshd->settings = {QStringLiteral("SetEnv HOME=/nonexistent")};
            if (!sshd->start()) {
                std::printf("SSH rows skipped: %s\n", qPrintable(sshd->lastError()));
                sshd.reset();
            } else {
                QDir().mkpath(profileDir + QStringLiteral("/ssh"));
                QFile trust(profileDir + QStringLiteral("/ssh/known_hosts"));
                if (trust.open(QIODevice::WriteOnly))
                    trust.write(sshd->knownHostsLine());
            }
        }
    }

    for (const QString &engine : engines) {
        const char *row = engine.startsWith(u'B') ? builtInRow : opensshRow;
        if (!sshd || !wanted(row))
            continue;
        Arrivals arrivals;
        FifoReader reader;
        const QString keys = fifo();
        reader.run(QFile::encodeName(keys), arrivals);
        measure(row, profileDir, {sshSession(*sshd, profileDir, engine, keysAndYes(keys))}, arrivals, seconds);
    }

    for (const auto &[name, protocol] : tcpRows) {
        if (!wanted(name))
            continue;
        Arrivals arrivals;
        FloodPeer peer;
        const int port = startTcpPeer(peer, arrivals);
        measure(name, profileDir, {tcpSession(name, protocol, port)}, arrivals, seconds);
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
            measure("serial (socat ptys)", profileDir, {session}, arrivals, seconds);
        }
        socat.terminate();
        socat.waitForFinished(3000);
    }

    // Ten tabs flood at once: 2 local shells, 2 OpenSSH, Telnet, raw TCP, RLogin and 3
    // built-in SSH tabs, the last of which is current and typed into.
    if (sshd && wanted("ten tabs")) {
        std::vector<QJsonObject> sessions;
        std::vector<std::unique_ptr<Arrivals>> arrivals;
        std::vector<std::unique_ptr<FifoReader>> readers;
        std::vector<std::unique_ptr<FloodPeer>> peers;
        const auto keysFor = [&] {
            arrivals.push_back(std::make_unique<Arrivals>());
            readers.push_back(std::make_unique<FifoReader>());
            const QString keys = fifo();
            readers.back()->run(QFile::encodeName(keys), *arrivals.back());
            return keys;
        };
        for (int i = 0; i < 2; ++i)
            sessions.push_back(shellSession(keysAndYes(keysFor())));
        for (int i = 0; i < 2; ++i)
            sessions.push_back(sshSession(*sshd, profileDir, engines[1], keysAndYes(keysFor())));
        for (const auto &[name, protocol] : tcpRows) {
            arrivals.push_back(std::make_unique<Arrivals>());
            peers.push_back(std::make_unique<FloodPeer>());
            sessions.push_back(tcpSession(name, protocol, startTcpPeer(*peers.back(), *arrivals.back())));
        }
        for (int i = 0; i < 3; ++i)
            sessions.push_back(sshSession(*sshd, profileDir, engines[0], keysAndYes(keysFor())));
        measure("ten tabs", profileDir, sessions, *arrivals.back(), seconds);
    }

    // A download of each kind, alone, then beside a local and a built-in SSH tab that
    // flood: the floods take their share of the window's time, not all of it, and a
    // transfer that waits on its peer is answered between their visits.
    const auto byTab = [](SessionPage::TransferKind kind) {
        return [kind](SessionPage &page) { page.startTransfer(kind, {QStringLiteral("received.bin")}); };
    };
    const QString readyThen = QStringLiteral("stty raw -echo; echo READY; exec ");
    const TransferRow transferRows[] = {
        {"Zmodem", "sz", 50 * 1000 * 1000, 0, QStringLiteral("sz -b '%1'; exec sleep 60"), {}},
        {"Xmodem", "sx", 256 * 1024, 128, readyThen + QStringLiteral("sx -q '%1'"),
         byTab(SessionPage::TransferKind::XmodemReceive)},
        {"Ymodem", "sb", 1024 * 1024, 1024, readyThen + QStringLiteral("sb -k -q '%1'"),
         byTab(SessionPage::TransferKind::YmodemReceive)},
        {"Kermit", "gkermit", 4 * 1024 * 1024, 0, QStringLiteral("gkermit -q -s '%1'; exec sleep 60"), {}},
    };
    std::vector<const TransferRow *> transfers;
    for (const TransferRow &row : transferRows) {
        if (!wanted(row.name))
            continue;
        if (QStandardPaths::findExecutable(QString::fromLatin1(row.program)).isEmpty())
            std::printf("%s rows skipped: no %s\n", row.name, row.program);
        else
            transfers.push_back(&row);
    }
    std::map<const TransferRow *, QByteArray> sentHashes;
    std::map<const TransferRow *, double> aloneSeconds;
    const auto payload = [&](const TransferRow &row) {
        return dir.filePath(QString::fromLatin1(row.name).toLower() + QStringLiteral(".bin"));
    };
    for (const TransferRow *row : transfers) {
        QFile file(payload(*row));
        QByteArray bytes(row->bytes, Qt::Uninitialized);
        QRandomGenerator(74).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        // Xmodem pads the last block with SUB, which a receiver may take for padding.
        bytes.back() = 'x';
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush())
            sentHashes[row] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        else
            std::printf("%s rows skipped: cannot write %s\n", row->name, qPrintable(file.fileName()));
    }
    const auto download = [&](const TransferRow &row, const char *where, MainWindow &window) {
        const QByteArray name = QByteArray(row.name) + ' ' + where;
        const QString folder = dir.filePath(QString::fromLatin1(name).replace(u' ', u'-'));
        QDir().mkpath(folder);
        QJsonObject session = shellSession(row.command.arg(payload(row)));
        session.insert("downloadDirectory", folder);
        // Only Xmodem carries no name: the tab gives it one.
        const QString received = folder + QStringLiteral("/")
                                 + (qstrcmp(row.name, "Xmodem") == 0 ? QStringLiteral("received.bin")
                                                                     : QFileInfo(payload(row)).fileName());
        const double alone = aloneSeconds.count(&row) ? aloneSeconds[&row] : 0.0;
        const double seconds = measureTransfer(name.constData(), window, row, session, received, sentHashes[&row], alone);
        if (!alone)
            aloneSeconds[&row] = seconds;
        window.disconnectAll();
    };
    if (!sentHashes.empty()) {
        {
            MainWindow window(profileDir, true);
            window.resize(1400, 900);
            window.show();
            for (const TransferRow *row : transfers) {
                if (sentHashes.count(row))
                    download(*row, "alone", window);
            }
        }
        if (sshd) {
            const QString shellYes = QStringLiteral("exec yes");
            const std::vector<QJsonObject> sessions = {shellSession(shellYes),
                                                       sshSession(*sshd, profileDir, engines[0], shellYes)};
            for (const TransferRow *row : transfers) {
                if (!sentHashes.count(row))
                    continue;
                // Fresh floods for each row: disconnecting the transfer's tab ends them all.
                MainWindow window(profileDir, true);
                window.resize(1400, 900);
                window.show();
                const QByteArray name = QByteArray(row->name) + " beside floods";
                if (!openFlooding(name.constData(), window, sessions).empty())
                    download(*row, "beside floods", window);
                window.disconnectAll();
            }
        }
    }

    // The server side ends in the middle of a flood, per transport.
    if (wanted("end: local shell")) {
        const QString pids = dir.filePath(QStringLiteral("end-shell.pid"));
        measureEnd("end: local shell", profileDir, shellSession(pidAndYes(pids)), killFromPidFile(pids));
    }
    for (const QString &engine : engines) {
        const char *row = engine.startsWith(u'B') ? "end: SSH2, built-in" : "end: SSH2, OpenSSH";
        if (!sshd || !wanted(row))
            continue;
        const QString pids = dir.filePath(QStringLiteral("end-ssh-") + QString::number(engine.size()) + ".pid");
        measureEnd(row, profileDir, sshSession(*sshd, profileDir, engine, pidAndYes(pids)), killFromPidFile(pids));
    }
    for (const auto &[name, protocol] : tcpRows) {
        const QByteArray row = QByteArray("end: ") + name;
        if (!wanted(row.constData()))
            continue;
        Arrivals arrivals;
        FloodPeer peer;
        const int port = startTcpPeer(peer, arrivals);
        measureEnd(row.constData(), profileDir, tcpSession(name, protocol, port), [&peer] { peer.stop(); });
    }
    return 0;
}
