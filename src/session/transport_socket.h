#pragma once

#include "session/descriptor_read.h"
#include "session/transport.h"
#include "session/transport_pace.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QTcpSocket>
#include <memory>

class QSocketNotifier;

// One TCP connection for "Raw TCP", "Telnet" and "RLogin" sessions, driven by the
// socket's signals on the GUI thread. The Telnet layer lives in telnet.cpp, the
// RLogin handshake and urgent data in transport_socket_rlogin.cpp.
class SocketTransport : public Transport {
public:
    enum class Mode { Raw, Telnet, RLogin };
    // Where the Telnet layer is in the received stream.
    enum class TelnetState {
        Data,
        AfterIac,
        OptionByte,         // after IAC and WILL, WONT, DO or DONT: the option is next
        Subnegotiation,     // between IAC SB and IAC SE
        SubnegotiationIac,  // after IAC inside a subnegotiation
    };

    explicit SocketTransport(Mode mode, QObject *parent = nullptr);
    ~SocketTransport() override;

    void start(const QJsonObject &session, const QString &configDir, int cols, int rows) override;
    void send(const QByteArray &bytes) override;
    void resize(int cols, int rows) override;
    void stop() override;
    void sendBreak(int ms) override;

    void urgentData();
    static QByteArray rloginHandshake(const QString &clientUser, const QString &serverUser,
                                      const QString &terminal, int speed);
    static QByteArray rloginWindow(int cols, int rows);

    void parse(const QByteArray &bytes);
    static QByteArray escapeIAC(const QByteArray &bytes);
    void windowSize();

    QTcpSocket socket;
    const Mode mode;
    const bool telnetMode;
    bool allowNaws = true;
    bool sendBareCr = false;
    bool closing = false;  // stopped or being destroyed: the end is not reported
    bool rloginGreetingSeen = false;
    bool rloginWindowWanted = false;
    QJsonObject session;
    std::unique_ptr<QSocketNotifier> urgentNotifier;
    int cols = 80;
    int rows = 24;
    TelnetState telnetState = TelnetState::Data;
    int telnetCommand = 0;
    QByteArray subnegotiation;
    QSet<int> localOptions;
    QSet<int> remoteOptions;
    QHash<int, int> refusals;
    bool lastWasCr = false;
    QString terminalType = QStringLiteral("xterm-256color");

private:
    void connectedToHost();
    void received(QByteArray bytes);
    void disconnectedFromHost();
    void socketError(QAbstractSocket::SocketError error);
    // Reports the end once per connection; nothing after stop() or during destruction.
    void finish(int code, const QString &reason);
    // Reports the end once the output that still waits has gone out.
    void finishAfterOutput(int code, const QString &reason);
    void dropUrgentNotifier();
    // Writes while connected; answers produced while the peer is closing are dropped.
    void put(const QByteArray &bytes);
    QByteArray takeOutput(qsizetype limit);
    // Writes what the peer takes now; true while some still waits.
    bool pushInput();

    void rloginConnected();
    void telnetReset();
    void telnetOffer();
    void telnetSend(const QByteArray &bytes);
    void telnetNegotiate(int option);
    void telnetRefuse(int key, unsigned char answer, int option);
    void telnetSubnegotiationEnd();
    void telnetWrite(unsigned char command, int option);

    bool ended = false;
    bool ending = false;  // the end waits for the last output
    DescriptorRead reader;
    TransportPace pace;
};

// Bytes of the Telnet protocol as RFC 854 numbers them (camel case, because termios.h
// defines ECHO as a macro).
namespace telnet {
constexpr unsigned char Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250,
                        Brk = 243, Se = 240;
constexpr unsigned char Binary = 0, Echo = 1, Sga = 3, Ttype = 24, Naws = 31;
constexpr unsigned char TtypeIs = 0, TtypeSend = 1;
constexpr qsizetype subnegotiationLimit = 4096;
}
