#include "session/transport_socket.h"

#include <QSocketNotifier>

namespace {
const QString remoteClosedText = QStringLiteral("Remote endpoint closed the connection.");
}

SocketTransport::SocketTransport(Mode mode, QObject *parent)
    : Transport(parent), mode(mode), telnetMode(mode == Mode::Telnet),
      pace([this](qsizetype limit) { return takeOutput(limit); }, [this](const QByteArray &bytes) { received(bytes); },
           [this] { return pushInput(); })
{
    // A full buffer stops Qt reading the socket, so a flood waits in the peer.
    socket.setReadBufferSize(TransportTurn::turnBytes);
    QObject::connect(&socket, &QTcpSocket::connected, this, [this] { connectedToHost(); });
    QObject::connect(&socket, &QTcpSocket::readyRead, this, [this] { pace.start(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, this, [this] { disconnectedFromHost(); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, this,
                     [this](QAbstractSocket::SocketError error) { socketError(error); });
}

SocketTransport::~SocketTransport()
{
    silence();
    closing = true;
    running = false;
    dropUrgentNotifier();
    // The socket member outlives this body; it must not call back into a half-gone object.
    QObject::disconnect(&socket, nullptr, this, nullptr);
    pace.stop();
    socket.abort();
}

void SocketTransport::start(const QJsonObject &record, const QString &, int newCols, int newRows)
{
    // A second start on the same object drops the old connection without a report.
    closing = true;
    running = false;
    ready = false;
    pace.stop();
    socket.abort();
    closing = false;
    ended = false;
    ending = false;

    cols = newCols;
    rows = newRows;
    allowNaws = record.value("naws").toBool(true);
    sendBareCr = record.value("bareCR").toBool(false);
    terminalType = record.value("terminal").toString(QStringLiteral("xterm-256color"));
    telnetReset();
    session = record;
    rloginGreetingSeen = false;
    rloginWindowWanted = false;
    dropUrgentNotifier();

    reportStatus(QStringLiteral("Connecting…"));
    const QString host = session.value("host").toString();
    const auto port = quint16(session.value("port").toInt(0));
    socket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SocketTransport::send(const QByteArray &bytes)
{
    if (!running || bytes.isEmpty())
        return;
    if (telnetMode)
        telnetSend(bytes);
    else
        put(bytes);
    pushInput();
    pace.wrote(bytes.size());
}

void SocketTransport::resize(int newCols, int newRows)
{
    cols = newCols;
    rows = newRows;
    if (!running)
        return;
    if (telnetMode && localOptions.contains(telnet::Naws))
        windowSize();
    else if (mode == Mode::RLogin && rloginWindowWanted)
        put(rloginWindow(cols, rows));
}

void SocketTransport::stop()
{
    closing = true;
    running = false;
    dropUrgentNotifier();
    pace.stop();
    socket.abort();
}

void SocketTransport::sendBreak(int)
{
    // A Telnet break has no length; raw TCP and RLogin have no break at all.
    if (!telnetMode || !running)
        return;
    const char brk[2] = {char(telnet::Iac), char(telnet::Brk)};
    put(QByteArray(brk, 2));
}

void SocketTransport::connectedToHost()
{
    running = true;
    ready = true;
    // Keys and a transfer's small packets go out at once: with Nagle's algorithm a
    // packet waits for the host's delayed acknowledgement, 40 ms at a time.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    reportStatus(QStringLiteral("Connected"));
    if (closing)
        return;  // the owner stopped us from inside the status report
    if (telnetMode)
        telnetOffer();
    else if (mode == Mode::RLogin)
        rloginConnected();
}

void SocketTransport::received(QByteArray bytes)
{
    if (mode == Mode::RLogin && !rloginGreetingSeen) {
        rloginGreetingSeen = true;
        // The server acknowledges the connection string with one zero byte.
        if (bytes.at(0) == '\0')
            bytes.remove(0, 1);
    }
    if (telnetMode)
        parse(bytes);
    else
        reportData(bytes);
}

void SocketTransport::disconnectedFromHost()
{
    dropUrgentNotifier();
    if (running)
        finishAfterOutput(0, remoteClosedText);
}

void SocketTransport::socketError(QAbstractSocket::SocketError error)
{
    dropUrgentNotifier();
    // Qt signals a peer's orderly close as this error before disconnected(); it is
    // no failure, and the last bytes the peer sent are still to be delivered.
    if (error == QAbstractSocket::RemoteHostClosedError && running) {
        finishAfterOutput(0, remoteClosedText);
        return;
    }
    if (ending)
        return;
    const bool wasRunning = running;
    // The user needs to know which peer failed, not only how.
    const QString peer = session.value("host").toString() + QLatin1Char(':')
                         + QString::number(session.value("port").toInt(0));
    const QString reason = (wasRunning ? QStringLiteral("Connection to ") + peer + QStringLiteral(" failed: ")
                                       : QStringLiteral("Cannot connect to ") + peer + QStringLiteral(": "))
                           + socket.errorString();
    if (wasRunning) {
        finishAfterOutput(-1, reason);
        return;
    }
    finish(-1, reason);
}

void SocketTransport::finishAfterOutput(int code, const QString &reason)
{
    if (ending)
        return;
    ending = true;
    // What the peer sent before it ended goes out in the usual turns; the end follows.
    pace.after(socket.bytesAvailable(), [this, code, reason] { finish(code, reason); });
}

void SocketTransport::finish(int code, const QString &reason)
{
    if (closing || ended)
        return;
    ended = true;
    running = false;
    reportFinished(code, reason);
}

void SocketTransport::dropUrgentNotifier()
{
    urgentNotifier.reset();
}

// What the socket buffered first, then what the kernel holds: the socket reads only
// when the event loop comes round, which beside floods is a whole turn after the peer
// answered. The socket's own read finds nothing then, which it takes in its stride, and
// it still sees the end of the stream, after every byte before it.
QByteArray SocketTransport::takeOutput(qsizetype limit)
{
    QByteArray slice = socket.read(limit);
    if (slice.size() < limit && socket.state() == QAbstractSocket::ConnectedState) {
        bool ended = false;
        slice += reader.read(int(socket.socketDescriptor()), limit - slice.size(), ended);
    }
    return slice;
}

// The socket writes only when the event loop comes round; the peer waits on it.
bool SocketTransport::pushInput()
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    socket.flush();
    return socket.bytesToWrite() > 0;
}

void SocketTransport::put(const QByteArray &bytes)
{
    if (socket.state() == QAbstractSocket::ConnectedState)
        socket.write(bytes);
}
