// The BBS directory with a list as large as a download may be (8 MiB, about
// 330,000 boards) served from 127.0.0.1: how long "Update lists" takes and the
// longest time the window does not answer meanwhile, for a first and a repeated
// update; the size of the directory file; opening the directory again until its
// boards are shown, with the longest wait of a script's request made every 20 ms
// meanwhile; a script's "bbsdir.state" over the API socket until the
// whole reply has come, and its "bbsdir.add"; each keystroke of a search, until the tree shows what
// was typed; and the peak resident memory of the whole run. It ends with the
// figures that have targets.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bbs_directory
//
// On a real display (QT_QPA_PLATFORM=xcb, under Xvfb) the main window and the
// dialogs are real windows, painted by the X server, as a user has them.

#include "bbs/bbsdir_dialog.h"
#include "list_server.h"
#include "window/window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr qsizetype listLimit = 8388608;

// Short sections, as many as the size limit allows; every tenth has a comment.
QByteArray bigList(int &count)
{
    QByteArray list;
    list.reserve(listLimit);
    count = 0;
    for (;;) {
        QByteArray section = "[B" + QByteArray::number(count) + "]\nAddress=h" + QByteArray::number(count) + "\n";
        if (count % 10 == 0)
            section += "Comment=c" + QByteArray::number(count) + "\n";
        if (list.size() + section.size() > listLimit)
            return list;
        list += section;
        ++count;
    }
}

// The longest time between two turns of the event loop while it runs.
class StallMeter {
public:
    StallMeter()
    {
        QObject::connect(&tick, &QTimer::timeout, &tick, [this] {
            const qint64 gap = since.restart();
            longest = qMax(longest, gap);
            if (gap >= 40)
                gaps.append(QStringLiteral("%1 ms at %2").arg(gap).arg(clock.elapsed() - gap));
        });
        tick.start(1);
    }
    void reset()
    {
        since.restart();
        clock.restart();
        longest = 0;
        gaps.clear();
    }
    // The stalls of 40 ms and more since the reset, and when each began.
    QStringList gaps;
    qint64 longestMs()
    {
        longest = qMax(longest, since.elapsed());
        return longest;
    }

private:
    QTimer tick;
    QElapsedTimer since;
    QElapsedTimer clock;
    qint64 longest = 0;
};

// Entry rows, whether under group rows of a tree or between headings of a table.
int shownEntries(const QWidget *dialog)
{
    const auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("bbsDirectoryTree"));
    const QAbstractItemModel *model = view->model();
    int rows = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        if (model->rowCount(top) > 0)
            rows += model->rowCount(top);
        else if (top.flags() & Qt::ItemIsSelectable)
            ++rows;
    }
    return rows;
}

// An entry as JSON, whether the directory holds JSON values or records.
template <typename Stored>
QJsonObject asObject(const Stored &stored)
{
    if constexpr (requires { stored.toObject(); })
        return stored.toObject();
    else
        return stored.toJson();
}

// Entries the search `text` should show: name, address or description contain it.
int expectedMatches(const BbsDirectory &directory, const QString &text)
{
    int count = 0;
    for (const auto &stored : directory.entries) {
        const QJsonObject entry = BbsDirectory::effective(asObject(stored));
        for (const char *key : {"name", "host", "description"}) {
            if (text.isEmpty() || entry.value(QLatin1String(key)).toString().contains(text, Qt::CaseInsensitive)) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// The status line reads so while the directory file is read away from the window.
bool loaded(const QWidget *dialog)
{
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    return labels.size() >= 2 && labels.at(1)->text() != QStringLiteral("Loading the directory…");
}

// Peak resident memory of this process so far, in MB.
double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// One request over the window's API socket, sent and read on a thread of its own
// as a script in another process would: reading the reply costs the window nothing.
class ApiRequest {
public:
    ApiRequest(const MainWindow &window, QJsonObject request)
    {
        request.insert("token", window.apiToken());
        const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        thread = std::thread([this, name = window.apiName(), line] {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (socket.waitForConnected(10000)) {
                socket.write(line);
                socket.waitForBytesWritten(10000);
                while (socket.waitForReadyRead(600000))
                    reply += socket.readAll();
                reply += socket.readAll();
            }
            closed = true;
        });
    }
    ~ApiRequest() { thread.join(); }

    QByteArray reply;  // read once `closed`
    std::atomic<bool> closed = false;

private:
    std::thread thread;
};

// A script that asks the window something cheap every 20 ms, each time on a new
// connection as a one-shot script does: the longest wait for an answer.
class ApiPinger {
public:
    explicit ApiPinger(const MainWindow &window)
    {
        const QByteArray path = QFile::encodeName(window.apiServer().fullServerName());
        const QByteArray line =
            QJsonDocument(QJsonObject{{"token", window.apiToken()}, {"op", "tabs"}}).toJson(QJsonDocument::Compact)
            + '\n';
        thread = std::thread([this, path, line] {
            while (!stopping) {
                const auto tick = std::chrono::steady_clock::now();
                const double ms = ask(path, line);
                if (ms < 0)
                    ++failed;
                else
                    longest = std::max(longest.load(), ms);
                ++asked;
                std::this_thread::sleep_until(tick + std::chrono::milliseconds(20));
            }
        });
    }
    ~ApiPinger() { stop(); }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<double> longest = 0;
    std::atomic<int> asked = 0;
    std::atomic<int> failed = 0;

private:
    // Milliseconds from connecting until the reply's line has come; -1 on failure.
    static double ask(const QByteArray &path, const QByteArray &line)
    {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
        bool answered = false;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::write(fd, line.constData(), size_t(line.size())) == line.size()) {
            char buffer[4096];
            for (;;) {
                pollfd watched{fd, POLLIN, 0};
                if (::poll(&watched, 1, 30000) <= 0)
                    break;
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                if (std::memchr(buffer, '\n', size_t(got))) {
                    answered = true;
                    break;
                }
            }
        }
        ::close(fd);
        if (!answered)
            return -1;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    std::atomic<bool> stopping = false;
    std::thread thread;
};

struct Timing {
    qint64 totalMs = 0;
    qint64 stallMs = 0;
};

// `settleMs` more of the stall is watched once `done`, for what the next turns
// of the loop do with it (laying out and painting what was put in a view).
Timing measure(StallMeter &meter, const std::function<void()> &start, const std::function<bool()> &done,
               int settleMs = 0)
{
    meter.reset();
    QElapsedTimer clock;
    clock.start();
    start();
    if (!QTest::qWaitFor(done, 600000))
        std::printf("  (gave up waiting)\n");
    const qint64 total = clock.elapsed();
    if (settleMs > 0)
        QTest::qWait(settleMs);
    return Timing{total, meter.longestMs()};
}

// The list host on a thread of its own, as a real one is another machine: its
// copies of an 8 MiB reply are not the window's.
class ListHost {
public:
    ListHost()
    {
        anchor.moveToThread(&thread);
        thread.start();
        inThread([this] {
            server = std::make_unique<ListServer>();
            started = server->start();
            error = server->lastError();
        });
    }
    ~ListHost()
    {
        inThread([this] { server.reset(); });
        thread.quit();
        thread.wait();
    }
    void serve(const QString &path, const QByteArray &body, const QByteArray &etag)
    {
        inThread([&] { server->routes.insert(path, {ListServer::Kind::Serve, body, etag, {}}); });
    }
    QString url(const QString &path)
    {
        QString made;
        inThread([&] { made = server->url(path); });
        return made;
    }

    bool started = false;
    QString error;

private:
    void inThread(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
    }

    QThread thread;
    QObject anchor;
    std::unique_ptr<ListServer> server;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir temp;
    ListHost server;
    if (!server.started) {
        std::fprintf(stderr, "list server: %s\n", qPrintable(server.error));
        return 1;
    }
    int boards = 0;
    const QByteArray list = bigList(boards);
    server.serve(QStringLiteral("/big.lst"), list, "\"v1\"");
    std::printf("list: %lld bytes, %d boards\n", qint64(list.size()), boards);

    MainWindow window(temp.path(), true);
    window.resize(1200, 800);
    window.show();
    auto *dialog = new BbsDirectoryDialog(&window);
    dialog->show();
    if (!QTest::qWaitFor([dialog] { return loaded(dialog); }, 60000))
        std::printf("  (the empty directory did not load)\n");
    dialog->directory.lists = QJsonArray{QJsonObject{{"name", "Big"}, {"url", server.url("/big.lst")}}};
    StallMeter meter;

    // Only cheap checks while measuring: counting the rows would stall the window itself.
    const auto updated = [dialog] { return dialog->pending == 0; };
    const Timing first = measure(meter, [dialog] { dialog->updateLists(); }, updated);
    std::printf("first update:    %7lld ms, longest stall %6lld ms  (%s; %d rows shown)\n", first.totalMs,
                first.stallMs, qPrintable(dialog->status), shownEntries(dialog));
    // A changed validator, so the same list comes again in full and is merged over itself.
    server.serve(QStringLiteral("/big.lst"), list, "\"v2\"");
    const Timing second = measure(meter, [dialog] { dialog->updateLists(); }, updated);
    std::printf("repeated update: %7lld ms, longest stall %6lld ms  (%s; %d rows shown)\n", second.totalMs,
                second.stallMs, qPrintable(dialog->status), shownEntries(dialog));
    std::printf("directory file:  %7.1f MB\n",
                double(QFileInfo(temp.filePath(QStringLiteral("bbs-directory.json"))).size()) / 1e6);

    // Opened as the window's menu opens it: made, shown, raised and activated. It
    // counts until the boards have been painted.
    BbsDirectoryDialog *again = nullptr;
    qint64 showMs = 0;
    auto pinger = std::make_unique<ApiPinger>(window);
    QTest::qWait(200);  // the script's first requests, before the directory opens
    const Timing open = measure(
        meter,
        [&] {
            QElapsedTimer shown;
            shown.start();
            again = new BbsDirectoryDialog(&window);
            again->show();
            again->raise();
            again->activateWindow();
            showMs = shown.elapsed();
        },
        [&again] { return loaded(again); }, 300);
    pinger->stop();
    const QString openGaps = meter.gaps.join(QStringLiteral(", "));
    std::printf("open directory:  %7lld ms, longest stall %6lld ms, longest API wait %6.1f ms "
                "(%d requests, %d failed; %d rows shown; made and shown in %lld ms)\n",
                open.totalMs, open.stallMs, pinger->longest.load(), pinger->asked.load(), pinger->failed.load(),
                shownEntries(again), showMs);
    if (!openGaps.isEmpty())
        std::printf("  stalls: %s\n", qPrintable(openGaps));
    const double openApiMs = pinger->longest;
    pinger.reset();
    delete again;

    // A script lists the directory; the reply is only counted, not parsed, so the
    // bench does not add a parsed copy of it to the memory it measures.
    std::unique_ptr<ApiRequest> request;
    const Timing state = measure(
        meter, [&] { request = std::make_unique<ApiRequest>(window, QJsonObject{{"op", "bbsdir.state"}}); },
        [&request] { return request->closed.load(); });
    std::printf("bbsdir.state:    %7lld ms, longest stall %6lld ms  (%.1f MB reply, %lld entries%s)\n", state.totalMs,
                state.stallMs, double(request->reply.size()) / 1e6, qint64(request->reply.count("\"group\":")),
                request->reply.startsWith("{\"ok\":true") ? "" : ", FAILED");
    request.reset();

    // One change by a script: the entry is added, written and the table made again.
    const Timing add = measure(
        meter,
        [&] {
            request = std::make_unique<ApiRequest>(
                window, QJsonObject{{"op", "bbsdir.add"},
                                    {"entry", QJsonObject{{"name", "Own board"}, {"host", "own.example.org"}}}});
        },
        [&request] { return request->closed.load(); });
    std::printf("bbsdir.add:      %7lld ms, longest stall %6lld ms\n", add.totalMs, add.stallMs);
    request.reset();

    auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("bbsSearch"));
    search->setFocus();
    const QString typed = QStringLiteral("h31415");
    qint64 worstKey = 0;
    for (int at = 1; at <= typed.size() * 2; ++at) {
        // Type the term, then take it back a character at a time down to nothing.
        const bool typing = at <= typed.size();
        const QString after = typed.left(typing ? at : typed.size() * 2 - at);
        // The search runs as the key is handled; the next turn of the loop paints.
        const Timing key = measure(
            meter,
            [&] {
                if (typing)
                    QTest::keyClick(search, typed.at(at - 1).toLatin1());
                else
                    QTest::keyClick(search, Qt::Key_Backspace);
                QCoreApplication::processEvents();
            },
            [] { return true; });
        const int expected = expectedMatches(dialog->directory, after);
        const int shown = shownEntries(dialog);
        worstKey = qMax(worstKey, qMax(key.totalMs, key.stallMs));
        std::printf("search \"%s\": %6lld ms, longest stall %5lld ms (%d rows%s)\n", qPrintable(after), key.totalMs,
                    key.stallMs, shown, shown == expected ? "" : ", WRONG");
    }
    std::printf("worst keystroke: %lld ms\n", worstKey);

    std::printf("\nlongest stall while opening:       %6lld ms  (target under 100)\n", open.stallMs);
    std::printf("longest API wait while opening:    %6.0f ms  (target under 100)\n", openApiMs);
    std::printf("longest stall during updates:      %6lld ms  (target under 300)\n",
                qMax(first.stallMs, second.stallMs));
    std::printf("longest stall during bbsdir.state: %6lld ms  (target under 300)\n", state.stallMs);
    std::printf("peak resident memory of the run:   %6.0f MB  (target under 600)\n", peakRssMb());
    return 0;
}
