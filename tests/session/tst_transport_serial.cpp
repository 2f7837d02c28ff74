/*
 * Checks a serial transport without hardware: socat joins two ptys, and what goes in at one end is
 * compared with what comes out at the other. Most tests build a SerialLine, start socat first
 * because the device names come from it, and then start the transport on a session of defaults
 * plus overrides. Opening or refusing the device is settled when start returns, so those results
 * are checked at once. Data and a lost device arrive through the event loop and are waited for.
 * The last two tests write to the far end through a raw descriptor, which needs no event loop.
 */
#include "session/transport_serial.h"
#include "tst_transport_socket_peers.h"
#include "tst_transport_turns.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The flags of `stty -a` for a device, one word each ("parodd", "-cstopb", "9600").
QStringList sttyWords(const QString &device)
{
    // An stty that has not ended within 5 s gives an empty list, so a caller looking for a word in
    // it fails instead of hanging.
    QProcess stty;
    stty.start(QStringLiteral("stty"), {QStringLiteral("-a"), QStringLiteral("-F"), device});
    if (!stty.waitForFinished(5000))
        return {};
    // "speed 9600 baud; -parodd" becomes "speed", "9600", "baud", "-parodd". Whole words matter: a
    // search in the raw text for "parodd" would also find "-parodd".
    return QString::fromLocal8Bit(stty.readAllStandardOutput())
        .split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts);
}

// A socat pty pair: the transport opens the first device, the test the second.
struct SerialLine {
    // Declared before far, so on destruction the far port closes while socat is still there.
    SocatPeer socat;
    QSerialPort far;

    // Call it only once socat has started: until devices is filled, value(1) is an empty name.
    bool openFar()
    {
        far.setPortName(socat.devices.value(1));
        return far.open(QIODevice::ReadWrite);
    }
    QJsonObject session(const QJsonObject &overrides = {}) const
    {
        QJsonObject record{{"protocol", "Serial"}, {"device", socat.devices.value(0)}};
        // insert replaces a key that is already there, so an override can also change the protocol
        // or the device.
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            record.insert(it.key(), it.value());
        return record;
    }
};

} // namespace

// The class has no fields: each test builds its own line and transport, so nothing carries over
// from one to the next.
class TransportSerialTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bytesPassUnchangedBothWays();
    void lineSettingsFollowTheirExactTexts_data();
    void lineSettingsFollowTheirExactTexts();
    void aMissingDeviceFailsNamingTheDevice();
    void aVanishedDeviceEndsTheSession();
    void aBreakHoldsTheLineForItsLength();
    void aBreakOutsideAConnectionDoesNothing();
    void stopAndDestructionReportNothing();
    void aFloodIsTakenInBoundedTurns();
    void theLineKeepsFlowingWhileTheWindowIsBusy();
};

void TransportSerialTest::bytesPassUnchangedBothWays()
{
    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    QVERIFY(line.openFar());
    SerialTransport transport;
    TransportReports reports;
    reports.attach(transport);
    transport.start(line.session(), QString(), 80, 24);
    QVERIFY(transport.running);
    QVERIFY(transport.ready);
    // Qt names a device below /dev without that folder.
    QVERIFY(line.socat.devices.value(0).endsWith(transport.port.portName()));
    QCOMPARE(reports.statuses, QStringList({QStringLiteral("Connected — ") + transport.port.portName()}));

    QByteArray all;
    // All 256 values include those a terminal in its usual mode would act on or change, such as 3
    // (interrupt), 13 (CR) and 17 and 19 (XON and XOFF). They arrive unchanged only if the line is
    // raw.
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    transport.send(all);
    QByteArray arrived;
    // The bytes may come in several pieces and readAll removes what it returns, so each look adds
    // to arrived. With >= a surplus byte ends the wait and shows up in the comparison below,
    // rather than as a timeout.
    QTRY_VERIFY((arrived += line.far.readAll()).size() >= all.size());
    QCOMPARE(arrived, all);
    line.far.write(all);
    QTRY_COMPARE(reports.data, all);
    transport.resize(132, 50);  // a serial line has no window: nothing is written
    // Waiting for this byte runs the event loop, so anything the resize had queued gets its chance
    // to reach the far end before that end is checked to be empty.
    line.far.write("!");
    QTRY_COMPARE(reports.data, all + "!");
    QCOMPARE(line.far.readAll(), QByteArray());
}

void TransportSerialTest::lineSettingsFollowTheirExactTexts_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("flow");
    QTest::addColumn<QStringList>("stty");  // words the kernel keeps on a pty

    // With no overrides the session names only protocol and device, so this row pins what the
    // transport chooses by itself, 38400 baud included.
    QTest::newRow("defaults") << QJsonObject() << int(QSerialPort::NoParity) << int(QSerialPort::OneStop)
                              << int(QSerialPort::NoFlowControl)
                              << QStringList{"38400", "-parodd", "-cmspar", "-cstopb", "-crtscts", "-ixon", "-ixoff"};
    // The stty words leave out cstopb in either form, so 1.5 stop bits are checked through the
    // port's own setting alone.
    QTest::newRow("even, 1.5, XON/XOFF")
        << QJsonObject{{"parity", "Even"}, {"stopBits", "1.5"}, {"flow", "XON/XOFF"}, {"baud", 9600}}
        << int(QSerialPort::EvenParity) << int(QSerialPort::OneAndHalfStop) << int(QSerialPort::SoftwareControl)
        << QStringList{"9600", "-parodd", "-cmspar", "ixon", "ixoff", "-crtscts"};
    QTest::newRow("odd, 2, RTS/CTS")
        << QJsonObject{{"parity", "Odd"}, {"stopBits", "2"}, {"flow", "RTS/CTS"}, {"baud", 115200}}
        << int(QSerialPort::OddParity) << int(QSerialPort::TwoStop) << int(QSerialPort::HardwareControl)
        << QStringList{"115200", "parodd", "-cmspar", "cstopb", "crtscts", "-ixon"};
    // cmspar makes the parity bit constant and parodd then picks its value: set for mark here,
    // clear for space in the next row.
    QTest::newRow("mark") << QJsonObject{{"parity", "Mark"}} << int(QSerialPort::MarkParity)
                          << int(QSerialPort::OneStop) << int(QSerialPort::NoFlowControl)
                          << QStringList{"parodd", "cmspar"};
    QTest::newRow("space") << QJsonObject{{"parity", "Space"}} << int(QSerialPort::SpaceParity)
                           << int(QSerialPort::OneStop) << int(QSerialPort::NoFlowControl)
                           << QStringList{"-parodd", "cmspar"};
    // A text that matches no known setting is no error: the session still starts, with the same
    // parity, stop bits and flow control as the defaults row.
    QTest::newRow("texts are case-sensitive")
        << QJsonObject{{"parity", "even"}, {"stopBits", "two"}, {"flow", "rts/cts"}} << int(QSerialPort::NoParity)
        << int(QSerialPort::OneStop) << int(QSerialPort::NoFlowControl)
        << QStringList{"-parodd", "-cmspar", "-cstopb", "-crtscts", "-ixon"};
}

// A Linux pty always reports 8 data bits and no parity enable, so the port's own
// settings are compared as well as what stty still shows.
void TransportSerialTest::lineSettingsFollowTheirExactTexts()
{
    QFETCH(QJsonObject, fields);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, flow);
    QFETCH(QStringList, stty);

    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    SerialTransport transport;
    TransportReports reports;
    reports.attach(transport);
    transport.start(line.session(fields), QString(), 80, 24);
    QVERIFY2(transport.running, qPrintable(reports.reason));
    QCOMPARE(int(transport.port.parity()), parity);
    QCOMPARE(int(transport.port.stopBits()), stopBits);
    QCOMPARE(int(transport.port.flowControl()), flow);
    // No row sets dataBits, so this expects 8 throughout. A row that adds it must give it as text:
    // toString returns its fallback "8" for a JSON number.
    QCOMPARE(int(transport.port.dataBits()), fields.value("dataBits").toString("8").toInt());

    const QStringList words = sttyWords(line.socat.devices.value(0));
    for (const QString &word : stty)
        QVERIFY2(words.contains(word), qPrintable(word + QStringLiteral(" in ") + words.join(' ')));
}

void TransportSerialTest::aMissingDeviceFailsNamingTheDevice()
{
    SerialTransport transport;
    TransportReports reports;
    reports.attach(transport);
    // The failure is reported from inside start, so the recorder must be attached before it and no
    // wait follows.
    transport.start(QJsonObject{{"device", "/dev/corvaso-no-such-tty"}}, QString(), 80, 24);
    QCOMPARE(reports.finishedCount, 1);
    QCOMPARE(reports.code, -1);
    QVERIFY(!transport.port.errorString().isEmpty());
    // The port is asked for its error after the end was reported, so the transport must leave the
    // text of the failed open in place.
    QCOMPARE(reports.reason, "Cannot open /dev/corvaso-no-such-tty: " + transport.port.errorString());
    QVERIFY(!transport.running);
    QVERIFY(!transport.ready);
    QVERIFY2(reports.statuses.contains(transport.port.errorString()), qPrintable(reports.statuses.join('|')));
}

void TransportSerialTest::aVanishedDeviceEndsTheSession()
{
    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    SerialTransport transport;
    TransportReports reports;
    reports.attach(transport);
    transport.start(line.session(), QString(), 80, 24);
    QVERIFY(transport.running);
    // Killing socat takes both ptys away. The transport learns of it only while the event loop
    // runs, hence the wait for the end.
    line.socat.kill();
    QTRY_COMPARE(reports.finishedCount, 1);
    QCOMPARE(reports.code, -1);
    // The reason carries the full path from the session, while the connected status uses the
    // port's shorter name.
    QCOMPARE(reports.reason, "Serial device disconnected: " + line.socat.devices.value(0) + " is gone.");
    QVERIFY(!reports.runningAtFinish);
    QVERIFY(!transport.port.isOpen());
    // The status line saw the port's text once, not a flood of repeated errors.
    QTest::qWait(50);
    QCOMPARE(reports.finishedCount, 1);
    QVERIFY2(reports.statuses.size() <= 3, qPrintable(reports.statuses.join('|')));
    transport.send("nobody");
}

void TransportSerialTest::aBreakHoldsTheLineForItsLength()
{
    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    SerialTransport transport;
    transport.start(line.session(), QString(), 80, 24);
    QVERIFY(transport.running);
    QElapsedTimer held;
    // Started before the break, so the measured time can only be longer than the hold, never
    // shorter.
    held.start();
    transport.sendBreak(250);
    // sendBreak returns with the break still on; it is cleared later from the event loop, which
    // the next line runs.
    QVERIFY(transport.port.isBreakEnabled());
    QTRY_VERIFY(!transport.port.isBreakEnabled());
    // Timers never fire early by more than a millisecond's rounding.
    QVERIFY2(held.elapsed() >= 249, qPrintable(QString::number(held.elapsed())));

    // Destroyed in the middle of a break: its timer goes with it.
    auto cut = std::make_unique<SerialTransport>();
    cut->start(line.session(), QString(), 80, 24);
    cut->sendBreak(30);
    cut.reset();
    QTest::qWait(60);
}

void TransportSerialTest::aBreakOutsideAConnectionDoesNothing()
{
    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    SerialTransport transport;
    // Tried on both sides of a connection: before the first start, and again after stop has closed
    // the port.
    transport.sendBreak(250);
    QVERIFY(!transport.port.isBreakEnabled());
    transport.start(line.session(), QString(), 80, 24);
    QVERIFY(transport.running);
    transport.stop();
    transport.sendBreak(250);
    QVERIFY(!transport.port.isBreakEnabled());
}

void TransportSerialTest::stopAndDestructionReportNothing()
{
    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    QVERIFY(line.openFar());
    SerialTransport never;
    never.stop();
    never.stop();

    // Declared before its transport and so destroyed after it: a report made during the
    // transport's destruction would still find its recorder.
    TransportReports stopped;
    SerialTransport transport;
    transport.start(line.session(), QString(), 80, 24);
    QVERIFY(transport.running);
    // Attached only after start, so the connected status is not recorded and any report at all
    // counts against stop.
    stopped.attach(transport);
    transport.stop();
    QVERIFY(!transport.running);
    QVERIFY(!transport.port.isOpen());
    transport.send("after stop");
    // These bytes are not lost: they stay in the line and reach the next transport that opens it,
    // which is why "unheard" is expected in front of "pending" below.
    line.far.write("unheard");
    QTest::qWait(30);
    QVERIFY(stopped.silent());

    TransportReports destroyed;
    auto open = std::make_unique<SerialTransport>();
    open->start(line.session(), QString(), 80, 24);
    QVERIFY(open->running);
    destroyed.attach(*open);
    // "unheard" waited in the line while nobody had it open.
    line.far.write("pending");
    QTRY_COMPARE(destroyed.data, QByteArray("unheardpending"));
    open.reset();
    line.far.write("more");
    QTest::qWait(30);
    QCOMPARE(destroyed.data, QByteArray("unheardpending"));
    QCOMPARE(destroyed.finishedCount, 0);
}

void TransportSerialTest::aFloodIsTakenInBoundedTurns()
{
    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    // O_NONBLOCK lets a write take what fits instead of blocking, so the writer keeps coming back
    // to look at its stop flag. O_NOCTTY keeps the pty from becoming this process's controlling
    // terminal.
    const int far = ::open(QFile::encodeName(line.socat.devices.value(1)).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(far >= 0);
    std::atomic<bool> stopping{false};
    std::thread writer([far, &stopping] {
        // 16384 times two bytes is 32 KiB offered per write. A partial write is fine, since this
        // test judges amounts and not content.
        const QByteArray flood = QByteArray("y\n").repeated(16384);
        while (!stopping) {
            pollfd writable{far, POLLOUT, 0};
            // The 50 ms limit bounds how long the thread can overlook stopping when the line is
            // full.
            if (::poll(&writable, 1, 50) == 1)
                (void)!::write(far, flood.constData(), size_t(flood.size()));
        }
    });
    SerialTransport transport;
    FloodTurns turns;
    turns.attach(transport);
    transport.start(line.session(), QString(), 80, 24);
    // More than one full buffer: reading must re-arm the port after it filled.
    const bool arrived = turns.run(4 * TransportTurn::turnBytes, 60000);
    // The writer is stopped and joined before any check, because a failing QVERIFY returns from
    // the function and destroying a thread that is still joinable ends the program. Joining before
    // the close also keeps it from writing to a closed descriptor.
    stopping = true;
    writer.join();
    ::close(far);
    QVERIFY(arrived);
    QVERIFY2(turns.largestTurn <= FloodTurns::turnLimit, qPrintable(QString::number(turns.largestTurn)));
    // What waits in the port is bounded too: a flood must not pile up there between turns.
    QVERIFY(transport.port.bytesAvailable() <= TransportTurn::turnBytes);
}

// The window draws other tabs for milliseconds at a time. Meanwhile the line is emptied
// into the tab's own buffer, so a peer sending fast neither stops once the kernel's few
// dozen kilobytes are full nor, on a line without flow control, loses what follows.
void TransportSerialTest::theLineKeepsFlowingWhileTheWindowIsBusy()
{
    SerialLine line;
    START_SOCAT(startPtyPair(), line.socat);
    const int far = ::open(QFile::encodeName(line.socat.devices.value(1)).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(far >= 0);
    SerialTransport transport;
    TransportReports reports;
    reports.attach(transport);
    transport.start(line.session(), QString(), 80, 24);
    QVERIFY(transport.running);

    // Four times what the kernel holds of the pair, written while this thread, the
    // window's, runs no event loop.
    QByteArray sent(256 * 1024, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, so two swapped blocks of that size would go unseen. i /
    // 251 shifts the pattern: byte 0 is 0, but byte 256 is 1792 + 1, which leaves 1.
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char((i * 7 + i / 251) & 0xff);
    qsizetype written = 0;
    QElapsedTimer busy;
    busy.start();
    // If the transport read only from the event loop, the line would fill, every poll would time
    // out and the loop would give up after 30 s with written short of the full size.
    while (written < sent.size() && busy.elapsed() < 30000) {
        pollfd writable{far, POLLOUT, 0};
        if (::poll(&writable, 1, 50) != 1)
            continue;
        const ssize_t count = ::write(far, sent.constData() + written, size_t(sent.size() - written));
        // A failed write returns -1 and is simply tried again; a partial one moves the start of
        // the next.
        if (count > 0)
            written += count;
    }
    ::close(far);
    // The proof that the line kept flowing: all 256 KiB were accepted before the event loop ran
    // again.
    QCOMPARE(written, sent.size());
    // Only now are the held bytes handed to the recorder. The size is waited for first, then the
    // content is compared once.
    QTRY_COMPARE_WITH_TIMEOUT(reports.data.size(), sent.size(), 30000);
    QVERIFY(reports.data == sent);
}

QTEST_GUILESS_MAIN(TransportSerialTest)
#include "tst_transport_serial.moc"
