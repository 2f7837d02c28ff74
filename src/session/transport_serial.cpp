#include "session/transport_serial.h"

#include <QJsonObject>
#include <QTimer>

#include <initializer_list>
#include <utility>

#include <poll.h>

namespace {

constexpr qsizetype lastReadLimit = 1024 * 1024;

// The stored text to Qt's value; a text outside the table (case counts) gives `other`.
template <typename Value>
Value serialChoice(const QString &text, std::initializer_list<std::pair<const char *, Value>> table, Value other)
{
    for (const auto &[name, value] : table) {
        if (text == QLatin1String(name))
            return value;
    }
    return other;
}

} // namespace

QSerialPort::Parity serialParity(const QString &text)
{
    return serialChoice(text,
                        {{"None", QSerialPort::NoParity}, {"Even", QSerialPort::EvenParity},
                         {"Odd", QSerialPort::OddParity}, {"Mark", QSerialPort::MarkParity},
                         {"Space", QSerialPort::SpaceParity}},
                        QSerialPort::NoParity);
}

QSerialPort::StopBits serialStopBits(const QString &text)
{
    return serialChoice(text, {{"2", QSerialPort::TwoStop}, {"1.5", QSerialPort::OneAndHalfStop}},
                        QSerialPort::OneStop);
}

QSerialPort::FlowControl serialFlow(const QString &text)
{
    return serialChoice(text, {{"RTS/CTS", QSerialPort::HardwareControl}, {"XON/XOFF", QSerialPort::SoftwareControl}},
                        QSerialPort::NoFlowControl);
}

SerialTransport::SerialTransport(QObject *parent)
    : Transport(parent),
      pace([this](qsizetype limit) { return takeOutput(limit); }, [this](const QByteArray &bytes) { reportData(bytes); },
           [this] { return pushInput(); })
{
    // A full buffer stops Qt reading the device, so a flood waits in the line's buffer.
    port.setReadBufferSize(TransportTurn::turnBytes);
    QObject::connect(&port, &QSerialPort::readyRead, this, [this] { pace.start(); });
    QObject::connect(&port, &QSerialPort::errorOccurred, this,
                     [this](QSerialPort::SerialPortError error) { portError(error); });
}

SerialTransport::~SerialTransport()
{
    silence();
    running = false;
    // The port member outlives this body; closing it must not call back into us.
    QObject::disconnect(&port, nullptr, this, nullptr);
    pace.stop();
    if (port.isOpen())
        port.close();
}

void SerialTransport::start(const QJsonObject &session, const QString &, int, int)
{
    device = session.value("device").toString();
    port.setPortName(device);
    port.setBaudRate(session.value("baud").toInt(38400), QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::DataBits(session.value("dataBits").toString(QStringLiteral("8")).toInt()));
    port.setParity(serialParity(session.value("parity").toString()));
    port.setStopBits(serialStopBits(session.value("stopBits").toString()));
    port.setFlowControl(serialFlow(session.value("flow").toString()));

    if (!port.open(QIODevice::ReadWrite)) {
        running = false;
        reportFinished(-1, QStringLiteral("Cannot open ") + device + QStringLiteral(": ") + port.errorString());
        return;
    }
    running = true;
    ready = true;
    reportStatus(QStringLiteral("Connected — ") + port.portName());
}

void SerialTransport::send(const QByteArray &bytes)
{
    if (!running || !port.isOpen())
        return;
    port.write(bytes);
    pushInput();
    pace.wrote();
}

void SerialTransport::stop()
{
    running = false;
    pace.stop();
    leftover.clear();
    if (port.isOpen())
        port.close();
}

void SerialTransport::sendBreak(int ms)
{
    if (!running || !port.isOpen())
        return;
    port.setBreakEnabled(true);
    // Owned by the transport, so a break cut short by destruction touches nothing.
    QTimer::singleShot(ms, this, [this] {
        if (port.isOpen())
            port.setBreakEnabled(false);
    });
}

namespace {

// Qt reports a pty or adapter whose other end is gone as a read error that repeats
// for ever with the read notifier still armed; the descriptor's hang-up tells.
bool serialHungUp(const QSerialPort &port)
{
    if (!port.isOpen())
        return false;
    pollfd probe{int(port.handle()), POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace

void SerialTransport::portError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    // The tab reads the line itself between the slices of floods, so the port's own
    // read, which comes with the event loop, may find nothing left: no error while the
    // line is up.
    if (error == QSerialPort::ReadError && !serialHungUp(port)) {
        port.clearError();
        return;
    }
    const QString text = port.errorString();
    reportStatus(text);
    const bool gone = error == QSerialPort::ResourceError
                      || (error == QSerialPort::ReadError && serialHungUp(port));
    if (!gone || !port.isOpen())
        return;
    // Closed at once, so its error does not repeat; what it still held goes out in the
    // usual turns, and the end after it.
    const bool wasOpen = running;
    leftover = wasOpen ? port.readAll() : QByteArray();
    if (wasOpen) {
        // What the line still holds follows what the port had read.
        bool ended = false;
        leftover += reader.read(int(port.handle()), lastReadLimit, ended);
    }
    port.close();
    if (!wasOpen)
        return;
    // The port's own text for a vanished device is a read error such as "Resource
    // temporarily unavailable", which names neither the device nor what happened.
    pace.after(leftover.size(), [this] {
        running = false;
        reportFinished(-1, QStringLiteral("Serial device disconnected: ") + device + QStringLiteral(" is gone."));
    });
}

// What the port buffered first, then what the line holds: the port reads only when the
// event loop comes round, which beside floods is a whole turn after the peer answered.
// A line that hung up is left to the port's own read, which ends the session.
QByteArray SerialTransport::takeOutput(qsizetype limit)
{
    if (leftover.isEmpty()) {
        if (!port.isOpen())
            return {};
        QByteArray slice = port.read(limit);
        bool ended = false;
        if (slice.size() < limit)
            slice += reader.read(int(port.handle()), limit - slice.size(), ended);
        return slice;
    }
    const QByteArray slice = leftover.left(limit);
    leftover.remove(0, slice.size());
    return slice;
}

// The port writes only when the event loop comes round; the peer waits on it.
bool SerialTransport::pushInput()
{
    if (!port.isOpen())
        return false;
    port.flush();
    return port.bytesToWrite() > 0;
}
