#pragma once

#include "session/line_reader.h"
#include "session/transport.h"
#include "session/transport_pace.h"

#include <QSerialPort>

#include <memory>

class QSocketNotifier;

// A "Serial" session on a local device: bytes pass unchanged both ways, and only the
// device going away ends the connection. QSerialPort sets the line up and writes; the
// transport reads the device through a descriptor of its own, on a thread as well.
class SerialTransport : public Transport {
public:
    explicit SerialTransport(QObject *parent = nullptr);
    ~SerialTransport() override;

    void start(const QJsonObject &session, const QString &configDir, int cols, int rows) override;
    void send(const QByteArray &bytes) override;
    void stop() override;
    void sendBreak(int ms) override;

    QSerialPort port;

private:
    void portError(QSerialPort::SerialPortError error);
    QByteArray takeOutput(qsizetype limit);
    // Writes what the line takes now; true while some still waits.
    bool pushInput();
    bool lineHungUp() const;
    void lineGone();
    void closeLine();

    int readFd = -1;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<LineReader> reader;
    QByteArray leftover;  // what the line held when its device went away
    TransportPace pace;
    QString device;  // as the session names it, for the messages
};

// The line settings as the session form stores them; unknown texts give the default.
QSerialPort::Parity serialParity(const QString &text);
QSerialPort::StopBits serialStopBits(const QString &text);
QSerialPort::FlowControl serialFlow(const QString &text);
