#pragma once

#include "session/descriptor_read.h"
#include "session/transport.h"
#include "session/transport_pace.h"

#include <QSerialPort>

// A "Serial" session on a local device through QSerialPort: bytes pass unchanged
// both ways, and only the device going away ends the connection.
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

    QByteArray leftover;  // what the port held when its device went away
    DescriptorRead reader;
    TransportPace pace;
    QString device;  // as the session names it, for the messages
};

// The line settings as the session form stores them; unknown texts give the default.
QSerialPort::Parity serialParity(const QString &text);
QSerialPort::StopBits serialStopBits(const QString &text);
QSerialPort::FlowControl serialFlow(const QString &text);
