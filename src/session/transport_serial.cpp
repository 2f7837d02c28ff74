#include "session/transport_serial.h"

#include <QFile>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <utility>

#include <poll.h>
#include <unistd.h>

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
    closeLine();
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

    // The tab reads the line itself, between the slices of floods as well: the port's
    // own reads come only with the event loop, and take a line they find empty for one
    // that failed. Opened first, as the port may then hold the device for itself alone.
    readFd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int readError = errno;
    if (!port.open(QIODevice::WriteOnly) || readFd < 0) {
        running = false;
        const QString why = port.isOpen() ? QString::fromLocal8Bit(std::strerror(readError)) : port.errorString();
        closeLine();
        reportFinished(-1, QStringLiteral("Cannot open ") + device + QStringLiteral(": ") + why);
        return;
    }
    readNotifier = std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read, this);
    QObject::connect(readNotifier.get(), &QSocketNotifier::activated, this, [this] {
        // The notifier rests while the turns take what waits; the rest waits in the line.
        readNotifier->setEnabled(false);
        pace.start();
    });
    const auto arrived = [this] {
        if (reader)
            pace.start();
    };
    reader = std::make_unique<LineReader>(readFd, LineReader::postTo(this, arrived));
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
    pace.wrote(bytes.size());
}

void SerialTransport::stop()
{
    running = false;
    pace.stop();
    leftover.clear();
    closeLine();
}

void SerialTransport::closeLine()
{
    readNotifier.reset();
    reader.reset();
    if (readFd >= 0)
        ::close(readFd);
    readFd = -1;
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

void SerialTransport::portError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    reportStatus(port.errorString());
    // A write to a device that went away; a device that is only busy is not gone.
    if (error == QSerialPort::ResourceError && lineHungUp())
        lineGone();
}

bool SerialTransport::lineHungUp() const
{
    if (readFd < 0)
        return false;
    pollfd probe{readFd, POLLIN, 0};
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The device went away: what the line still holds goes out in the usual turns, and the
// end after it. Closed at once, so no error repeats.
void SerialTransport::lineGone()
{
    if (!running || !reader)
        return;
    leftover += reader->finish(lastReadLimit);
    closeLine();
    // The port's own text for a vanished device is a read or write error such as
    // "Resource temporarily unavailable", which names neither the device nor what happened.
    // Never at once: this may run inside a slice, which must not lose its transport.
    pace.after(qMax<qsizetype>(leftover.size(), 1), [this] {
        running = false;
        reportFinished(-1, QStringLiteral("Serial device disconnected: ") + device + QStringLiteral(" is gone."));
    });
}

// What the line holds; the end of a line that hung up comes after its last bytes.
QByteArray SerialTransport::takeOutput(qsizetype limit)
{
    if (!leftover.isEmpty()) {
        const QByteArray slice = leftover.left(limit);
        leftover.remove(0, slice.size());
        return slice;
    }
    if (!reader)
        return {};
    bool ended = false;
    QByteArray slice = reader->take(limit, ended);
    if (ended || (slice.isEmpty() && lineHungUp())) {
        leftover = slice;
        slice.clear();
        lineGone();
        return takeOutput(limit);
    }
    if (slice.isEmpty() && readNotifier)
        readNotifier->setEnabled(true);
    return slice;
}

// The port writes only when the event loop comes round; the peer waits on it. A write
// is tried only while the line has room: one that finds it full is an error to the port.
bool SerialTransport::pushInput()
{
    if (!port.isOpen() || port.bytesToWrite() == 0)
        return false;
    pollfd probe{int(port.handle()), POLLOUT, 0};
    if (::poll(&probe, 1, 0) == 1 && (probe.revents & POLLOUT))
        port.flush();
    return port.bytesToWrite() > 0;
}
