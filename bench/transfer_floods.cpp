// File transfers and floods in a real main window. Every kind (Zmodem, Xmodem, Ymodem,
// Kermit), upload and download, in a local, a built-in SSH, a Telnet and a serial tab,
// alone and beside a local and a built-in SSH tab that flood with `yes`; then a `cat` of
// a large text in a local and a built-in SSH tab, alone and beside a tab that prints a
// line every 50 ms.
//
// Running it (as root: sshd, socat, inetutils-telnetd, lrzsz and gkermit needed):
//
//   cmake --build build -j3 --target transfer_floods
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/transfer_floods [row] [cat MB] [runs]
//
//   row     only rows whose name holds this text, such as "Xmodem up", "Telnet",
//           "beside floods" or "cat"; "" or nothing for every row
//   cat MB  size of the text the cat rows print, default 100
//   runs    counted runs per side of a row, default 3
//
// Each row runs alternately alone and beside the floods until both sides have `runs`
// counted runs, so a machine that slows down during the bench slows both. A run is
// left out, listed under its row and run again (at most `4 * runs` attempts per side)
// when its file did not arrive whole, its transfer still ran after 3 minutes, or the
// peer stood still for 3 s or more (sent nothing to the tab while its file did not
// grow): lrzsz's rx and rb now and then wait out a time-out of their own, alone as
// much as beside floods, and one such wait would move a row by tens of milliseconds a
// block. The whole bench takes about half an hour; progress goes to standard error.
//
// Columns, one line per side of a row (standard output):
//   row, side         "Kermit up Telnet", "alone" or "beside floods" ("beside printer"
//                     for cat)
//   median, min, max  seconds from the first byte of the running transfer until the
//                     file is whole (a cat: from its first byte to the connection's end)
//   n/m               runs counted / runs made
//   then, from the medians: ms per block for Xmodem (128-byte blocks) and Ymodem
//   (1 KiB); beside floods also the milliseconds the floods add to each block, and
//   how many times the time alone the row took.
// "left out, attempt k: why" lines follow a side with runs that did not count.

#include "bench_rows.h"
#include "bench_tabs.h"

#include "session/transport.h"
#include "ssh/tab/ssh_session_hook.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>


namespace {

const QString builtIn = QStringLiteral("Built-in (libssh)");

QByteArray onlyRows;  // empty: every row
int runsPerRow = 3;
// A peer silent this long, with its file not growing, waits out a time-out of its own.
constexpr qint64 peerStallMs = 3000;

bool wanted(const QByteArray &name)
{
    return name.contains(onlyRows);
}

QByteArray signedNumber(double value)
{
    return (value >= 0 ? "+" : "") + QByteArray::number(value, 'f', 2);
}

// One kind of transfer: the peer's command each way (%1 the file or, for an upload, the
// folder it lands in), and how the tab's side starts, if the peer does not start it.
struct Kind {
    const char *name;
    qint64 bytes;
    qint64 blockBytes;  // of a stop-and-wait block; 0 when the kind streams or differs
    QString download;   // %1: the file
    QString upload;     // %1: the folder; the file keeps its name, Xmodem's is "got.bin"
    std::function<void(SessionPage &, const QString &file)> startDownload;
    std::function<void(SessionPage &, const QString &file)> startUpload;
};

// The tab's side of a transfer the peer does not start, once the peer says READY (typed
// as RE''ADY, so the shell's echo of the command does not count).
std::function<void(SessionPage &, const QString &)> byTab(SessionPage::TransferKind kind, bool upload)
{
    return [kind, upload](SessionPage &page, const QString &file) {
        page.startTransfer(kind, {upload ? file : QStringLiteral("received.bin")});
    };
}

const QString ready = QStringLiteral("stty raw -echo; echo RE''ADY; ");
// A receiver asks for the file as it starts; the tab's side must be listening by then.
const QString readyThenWait = ready + QStringLiteral("sleep 1; ");

std::vector<Kind> kinds()
{
    return {
        {"Zmodem", 16 * 1024 * 1024, 0, QStringLiteral("sz -b '%1'"), QStringLiteral("cd '%1' && rz -b -y"), {},
         [](SessionPage &page, const QString &file) { page.setZmodemUploads({file}); }},
        {"Xmodem", 64 * 1024, 128, ready + QStringLiteral("sx -q '%1'"),
         QStringLiteral("cd '%1' && ") + readyThenWait + QStringLiteral("rx -c got.bin"),
         byTab(SessionPage::TransferKind::XmodemReceive, false), byTab(SessionPage::TransferKind::XmodemSend, true)},
        {"Ymodem", 256 * 1024, 1024, ready + QStringLiteral("sb -k -q '%1'"),
         QStringLiteral("cd '%1' && ") + readyThenWait + QStringLiteral("rb -y"),
         byTab(SessionPage::TransferKind::YmodemReceive, false), byTab(SessionPage::TransferKind::YmodemSend, true)},
        {"Kermit", 2 * 1024 * 1024, 0, QStringLiteral("gkermit -q -s '%1'"),
         QStringLiteral("cd '%1' && ") + readyThenWait + QStringLiteral("gkermit -q -r"), {},
         byTab(SessionPage::TransferKind::KermitSend, true)},
    };
}

// A serial line whose far end runs a shell: socat's pty pair, the tab on one side.
class SerialShell {
public:
    explicit SerialShell(const QString &device) : device(device)
    {
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + device,
                                              QStringLiteral("EXEC:/bin/sh -i,pty,setsid,ctty,stderr")});
        spin(5000, [&] { return QFile::exists(device); });
    }
    ~SerialShell()
    {
        socat.kill();
        socat.waitForFinished(3000);
    }
    bool up() const { return QFile::exists(device); }

private:
    QString device;
    QProcess socat;
};

// A shell tab's prompt has shown, or the tab ended.
bool promptShown(const QPointer<SessionPage> &page)
{
    if (!page)
        return true;
    const QString tail = page->capture.right(200);
    return tail.contains(QLatin1Char('$')) || tail.contains(QLatin1Char('#'));
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

struct Bench {
    QTemporaryDir dir;
    QString profileDir;
    std::unique_ptr<SshdServer> sshd;
    QProcess telnetd;
    int telnetPort = 0;
    int runs = 0;

    bool start()
    {
        profileDir = dir.filePath(QStringLiteral("profile"));
        QDir().mkpath(profileDir + QStringLiteral("/ssh"));
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty()) {
            std::printf("no sshd: %s\n", qPrintable(missing));
            return false;
        }
        sshd = std::make_unique<SshdServer>();
        sshd->settings = {QStringLiteral("SetEnv HOME=/nonexistent")};
        if (!sshd->start()) {
            std::printf("sshd did not start: %s\n", qPrintable(sshd->lastError()));
            return false;
        }
        QFile trust(profileDir + QStringLiteral("/ssh/known_hosts"));
        if (trust.open(QIODevice::WriteOnly))
            trust.write(sshd->knownHostsLine());
        QTcpServer probe;
        (void)probe.listen(QHostAddress::LocalHost, 0);
        telnetPort = probe.serverPort();
        probe.close();
        telnetd.start(QStringLiteral("socat"),
                      {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(telnetPort),
                       QStringLiteral("EXEC:'/usr/sbin/telnetd -h -E /bin/sh'")});
        return telnetd.waitForStarted(5000);
    }

    ~Bench()
    {
        telnetd.kill();
        telnetd.waitForFinished(3000);
    }

    std::vector<QJsonObject> floods() const
    {
        const QString yes = QStringLiteral("exec yes");
        return {shellSession(yes), sshSession(*sshd, profileDir, builtIn, yes)};
    }

    // An interactive shell on `transport`; a serial tab needs its line from `serial`.
    QJsonObject shellOn(const QString &transport, const QString &device) const
    {
        QJsonObject session;
        if (transport == QLatin1String("local")) {
            session = baseSession(QStringLiteral("local"), QStringLiteral("Local Shell"));
            session.insert("shell", "/bin/sh");
            session.insert("environment", "PS1=$ ");
        } else if (transport == QLatin1String("SSH")) {
            session = sshSession(*sshd, profileDir, builtIn, QString());
        } else if (transport == QLatin1String("Telnet")) {
            session = baseSession(QStringLiteral("telnet"), QStringLiteral("Telnet"));
            session.insert("host", "127.0.0.1");
            session.insert("port", telnetPort);
        } else {
            session = baseSession(QStringLiteral("serial"), QStringLiteral("Serial"));
            session.insert("device", device);
            session.insert("baud", 115200);
        }
        return session;
    }

    // One transfer in a new window, beside floods or alone: its time, or why it says
    // nothing about the program.
    BenchRun transferOnce(const Kind &kind, bool upload, const QString &transport, bool beside, const QString &payload)
    {
        const QString folder = dir.filePath(QStringLiteral("run-%1").arg(++runs));
        QDir().mkpath(folder);
        const QString device = dir.filePath(QStringLiteral("tty-%1").arg(runs));
        std::unique_ptr<SerialShell> serial;
        if (transport == QLatin1String("serial")) {
            serial = std::make_unique<SerialShell>(device);
            if (!serial->up())
                return {-1, "no serial line"};
        }
        // Declared before the window, whose tab's transport reports into them until the
        // window is gone.
        QElapsedTimer clock;
        QElapsedTimer still;  // since the peer last sent a byte or its file last grew
        MainWindow window(profileDir, true);
        window.resize(1400, 900);
        window.show();
        if (beside && openFlooding(kind.name, window, floods()).empty())
            return {-1, "no flood"};
        QJsonObject session = shellOn(transport, device);
        session.insert("downloadDirectory", folder);
        const QPointer<SessionPage> page = window.open(session, true, nullptr);
        spin(30000, [&] { return promptShown(page); });
        if (!page || !page->transport || !page->transport->running)
            return {-1, "the tab did not connect: " + (page ? page->statusText.toUtf8() : QByteArrayLiteral("closed"))};
        const bool zmodemUpload = upload && qstrcmp(kind.name, "Zmodem") == 0;
        const auto start = upload ? kind.startUpload : kind.startDownload;
        const QString command = upload ? kind.upload.arg(folder) : kind.download.arg(payload);
        if (zmodemUpload)
            start(*page, payload);
        const qsizetype typedAt = page->capture.size();
        page->send(command.toUtf8() + '\r', false);
        if (start && !zmodemUpload) {
            spin(30000, [&] { return !page || page->capture.mid(typedAt).contains(QLatin1String("READY")); });
            if (page)
                start(*page, payload);
        }
        // Timed from the first byte of the running transfer until the file is all there:
        // how a peer ends a transfer (an unanswered end, its exit) is its own and takes
        // the same time with floods.
        page->transport->onData = [&clock, &still, page, inner = page->transport->onData](const QByteArray &bytes) {
            if (page && transferRuns(*page)) {
                if (!clock.isValid())
                    clock.start();
                still.start();
            }
            inner(bytes);
        };
        const QString received =
            folder + QLatin1Char('/')
            + (qstrcmp(kind.name, "Xmodem") == 0 ? (upload ? QStringLiteral("got.bin") : QStringLiteral("received.bin"))
                                                 : QFileInfo(payload).fileName());
        double seconds = -1;
        qint64 longestStillMs = 0;
        QByteArray stillFrom;  // when the longest stand-still began
        qint64 receivedSize = 0;
        bool ran = false;
        spin(180000, [&] {
            if (!page || !page->transport || !page->transport->running)
                return true;
            ran = ran || transferRuns(*page);
            if (clock.isValid() && seconds < 0) {
                // The peer stands still while it neither sends nor writes: lrzsz's
                // receivers wait out a time-out of their own now and then, alone as
                // much as beside floods, and such a wait tells nothing of this program.
                const qint64 size = QFileInfo(received).size();
                if (size != receivedSize) {
                    receivedSize = size;
                    still.start();
                }
                if (still.elapsed() > longestStillMs) {
                    longestStillMs = still.elapsed();
                    stillFrom = QByteArray::number(double(clock.elapsed() - longestStillMs) / 1000, 'f', 1) + " s in, at "
                                + QByteArray::number(size) + " bytes";
                }
                if (size >= kind.bytes)
                    seconds = double(clock.nsecsElapsed()) / 1e9;
            }
            return ran && !transferRuns(*page);
        });
        if (clock.isValid() && seconds < 0)
            seconds = double(clock.nsecsElapsed()) / 1e9;
        spin(3000, [&] { return fileHash(received) == fileHash(payload); });
        BenchRun run{seconds, {}};
        if (page && transferRuns(*page))
            run.leftOut = "still running after 3 minutes";
        else if (fileHash(received) != fileHash(payload))
            run.leftOut = "FILE LOST OR CHANGED";
        else if (longestStillMs >= peerStallMs)
            run.leftOut = "the peer stood still " + QByteArray::number(double(longestStillMs) / 1000, 'f', 1) + " s from "
                          + stillFrom;
        window.disconnectAll();
        return run;
    }

    // Every run of one transfer row, alone and beside floods; prints the row.
    void transfer(const Kind &kind, bool upload, const QString &transport, const QString &payload)
    {
        const QByteArray row = QByteArray(kind.name) + (upload ? " up " : " down ") + transport.toLatin1();
        const bool aloneWanted = wanted(row + " alone");
        const bool besideWanted = wanted(row + " beside floods");
        if (!aloneWanted && !besideWanted)
            return;
        std::fprintf(stderr, "%s\n", row.constData());
        const BenchRow figures = benchRow(runsPerRow, aloneWanted, besideWanted, [&](bool beside) {
            return transferOnce(kind, upload, transport, beside, payload);
        });
        // Per block of a stop-and-wait kind: what the floods add to each block's answer.
        const auto perBlockMs = [&kind](double seconds) {
            return seconds * 1000.0 * double(kind.blockBytes) / double(kind.bytes);
        };
        const double alone = figures.alone.median();
        const double beside = figures.beside.median();
        QByteArray aloneDetail;
        QByteArray besideDetail;
        if (kind.blockBytes > 0) {
            if (alone > 0)
                aloneDetail = QByteArray::number(perBlockMs(alone), 'f', 2) + " ms/block";
            if (beside > 0)
                besideDetail = QByteArray::number(perBlockMs(beside), 'f', 2) + " ms/block";
            if (alone > 0 && beside > 0)
                besideDetail += ", " + signedNumber(perBlockMs(beside) - perBlockMs(alone)) + " ms";
        }
        if (alone > 0 && beside > 0)
            besideDetail += (besideDetail.isEmpty() ? "" : ", ") + QByteArray::number(beside / alone, 'f', 2) + "x alone";
        benchPrintSide(row.constData(), "alone", figures.alone, aloneDetail);
        benchPrintSide(row.constData(), "beside floods", figures.beside, besideDetail);
    }

    // A `cat` of `payload` in a tab whose connection ends with it, from its first byte.
    BenchRun catOnce(const QString &transport, bool besidePrinter, const QString &payload)
    {
        QElapsedTimer clock;
        MainWindow window(profileDir, true);
        window.resize(1400, 900);
        window.show();
        if (besidePrinter) {
            const QPointer<SessionPage> printer =
                window.open(shellSession(QStringLiteral("while :; do echo tick; sleep 0.05; done")), true, nullptr);
            spin(10000, [&] { return !printer || printer->capture.count(QLatin1String("tick")) >= 3; });
        }
        const QString command = QStringLiteral("cat '%1'").arg(payload);
        const QJsonObject session = transport == QLatin1String("local")
                                        ? shellSession(command)
                                        : sshSession(*sshd, profileDir, builtIn, command);
        const QPointer<SessionPage> page = window.open(session, true, nullptr);
        timeFirstByte(page, clock);
        spin(900000, [&] { return !page || !page->transport || !page->transport->running; });
        BenchRun run{clock.isValid() ? double(clock.nsecsElapsed()) / 1e9 : -1, {}};
        if (page && page->transport && page->transport->running)
            run.leftOut = "still running after 15 minutes";
        window.disconnectAll();
        return run;
    }

    void cat(const QString &transport, const QString &payload)
    {
        const QByteArray row = "cat " + transport.toLatin1();
        const bool aloneWanted = wanted(row + " alone");
        const bool besideWanted = wanted(row + " beside a printing tab");
        if (!aloneWanted && !besideWanted)
            return;
        std::fprintf(stderr, "%s\n", row.constData());
        const BenchRow figures = benchRow(runsPerRow, aloneWanted, besideWanted,
                                          [&](bool beside) { return catOnce(transport, beside, payload); });
        const double alone = figures.alone.median();
        const double beside = figures.beside.median();
        benchPrintSide(row.constData(), "alone", figures.alone, {});
        benchPrintSide(row.constData(), "beside printer", figures.beside,
                       alone > 0 && beside > 0 ? QByteArray::number(beside / alone, 'f', 2) + "x alone" : QByteArray());
    }
};

bool writeRandom(const QString &path, qint64 bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator(74).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    data.back() = 'x';  // Xmodem pads the last block with SUB
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool writeText(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (qint64 n = 0; chunk.size() < 1024 * 1024; ++n)
        chunk += "line " + QByteArray::number(n).rightJustified(9, '0') + ": the quick brown fox jumps over the lazy dog\n";
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        if (file.write(chunk.left(bytes - written)) < 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    sshInstallSessionHook();
    onlyRows = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const qint64 catBytes = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 100) * 1000 * 1000;
    runsPerRow = argc > 3 ? qMax(1, QByteArray(argv[3]).toInt()) : 3;
    for (const char *program : {"sz", "rz", "sx", "rx", "sb", "rb", "gkermit", "socat"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            std::printf("%s is not installed\n", program);
            return 1;
        }
    }
    Bench bench;
    if (!bench.start())
        return 1;
    benchPrintHeader();
    for (const Kind &kind : kinds()) {
        const QString payload = bench.dir.filePath(QString::fromLatin1(kind.name).toLower() + QStringLiteral(".bin"));
        if (!writeRandom(payload, kind.bytes))
            return 1;
        for (const bool upload : {false, true}) {
            for (const char *transport : {"local", "SSH", "Telnet", "serial"})
                bench.transfer(kind, upload, QString::fromLatin1(transport), payload);
        }
    }
    const QList<QByteArray> catRows = {"cat local alone", "cat local beside a printing tab", "cat SSH alone",
                                       "cat SSH beside a printing tab"};
    if (std::any_of(catRows.begin(), catRows.end(), wanted)) {
        const QString text = bench.dir.filePath(QStringLiteral("text.txt"));
        if (!writeText(text, catBytes))
            return 1;
        for (const char *transport : {"local", "SSH"})
            bench.cat(QString::fromLatin1(transport), text);
    }
    return 0;
}
