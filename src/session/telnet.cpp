#include "session/transport_socket.h"

#include <cstring>

using namespace telnet;

namespace {

bool telnetWeWill(int option, bool allowNaws)
{
    return option == Binary || option == Sga || option == Ttype || (option == Naws && allowNaws);
}

bool telnetTheyMay(int option)
{
    return option == Binary || option == Echo || option == Sga;
}

void telnetAppendEscaped(QByteArray &out, char byte)
{
    out.append(byte);
    if (uchar(byte) == Iac)
        out.append(byte);
}

} // namespace

QByteArray SocketTransport::escapeIAC(const QByteArray &bytes)
{
    if (!bytes.contains(char(Iac)))
        return bytes;
    QByteArray out;
    out.reserve(bytes.size() + bytes.count(char(Iac)));
    for (const char byte : bytes)
        telnetAppendEscaped(out, byte);
    return out;
}

void SocketTransport::telnetReset()
{
    telnetState = TelnetState::Data;
    telnetCommand = 0;
    subnegotiation.clear();
    localOptions.clear();
    remoteOptions.clear();
    refusals.clear();
    lastWasCr = false;
}

void SocketTransport::telnetOffer()
{
    // Deliberately not entered in the option sets: the server's DO SGA / WILL SGA
    // is then answered like any request, which some servers wait for.
    const char offer[6] = {char(Iac), char(Will), char(Sga), char(Iac), char(Do), char(Sga)};
    put(QByteArray(offer, 6));
}

void SocketTransport::parse(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const auto *in = reinterpret_cast<const uchar *>(bytes.constData());
    const auto size = size_t(bytes.size());

    // Plain text, the usual case: no command and no NUL to judge, so pass the block on.
    if (telnetState == TelnetState::Data && !std::memchr(in, Iac, size) && !std::memchr(in, 0, size)) {
        lastWasCr = in[size - 1] == '\r';
        reportData(bytes);
        return;
    }

    QByteArray out(bytes.size(), Qt::Uninitialized);
    char *write = out.data();
    for (size_t i = 0; i < size; ++i) {
        const uchar byte = in[i];
        switch (telnetState) {
        case TelnetState::Data:
            if (byte == Iac) {
                telnetState = TelnetState::AfterIac;
                lastWasCr = false;
            } else if (byte == 0 && lastWasCr) {
                // The NUL of CR NUL, which is data only in binary mode.
                if (remoteOptions.contains(Binary))
                    *write++ = 0;
                lastWasCr = false;
            } else {
                *write++ = char(byte);
                lastWasCr = byte == '\r';
            }
            break;
        case TelnetState::AfterIac:
            if (byte == Iac) {
                *write++ = char(byte);
                lastWasCr = false;
                telnetState = TelnetState::Data;
            } else if (byte >= Will && byte <= Dont) {
                telnetCommand = byte;
                telnetState = TelnetState::OptionByte;
            } else if (byte == Sb) {
                subnegotiation.clear();
                telnetState = TelnetState::Subnegotiation;
            } else {
                telnetState = TelnetState::Data;  // NOP, GA, DM and the like carry nothing for us
            }
            break;
        case TelnetState::OptionByte:
            telnetState = TelnetState::Data;
            telnetNegotiate(byte);
            break;
        case TelnetState::Subnegotiation:
            if (byte == Iac)
                telnetState = TelnetState::SubnegotiationIac;
            else if (subnegotiation.size() < subnegotiationLimit)
                subnegotiation.append(char(byte));
            break;
        case TelnetState::SubnegotiationIac:
            if (byte == Se) {
                telnetState = TelnetState::Data;
                telnetSubnegotiationEnd();
            } else {
                if (byte == Iac && subnegotiation.size() < subnegotiationLimit)
                    subnegotiation.append(char(byte));
                telnetState = TelnetState::Subnegotiation;
            }
            break;
        }
    }
    out.truncate(write - out.constData());
    reportData(out);
}

void SocketTransport::telnetNegotiate(int option)
{
    switch (telnetCommand) {
    case Do:
        if (!telnetWeWill(option, allowNaws)) {
            telnetRefuse(option, Wont, option);
        } else if (!localOptions.contains(option)) {
            localOptions.insert(option);
            telnetWrite(Will, option);
            if (option == Naws)
                windowSize();
        }
        break;
    case Dont:
        if (localOptions.remove(option))
            telnetWrite(Wont, option);
        break;
    case Will:
        if (!telnetTheyMay(option)) {
            telnetRefuse(256 + option, Dont, option);
        } else if (!remoteOptions.contains(option)) {
            remoteOptions.insert(option);
            telnetWrite(Do, option);
        }
        break;
    case Wont:
        if (remoteOptions.remove(option))
            telnetWrite(Dont, option);
        break;
    }
}

// Three refusals per option and direction, then silence: that ends any server loop
// that keeps asking for an option we will never take.
void SocketTransport::telnetRefuse(int key, unsigned char answer, int option)
{
    int &count = refusals[key];
    if (count++ >= 3)
        return;
    telnetWrite(answer, option);
}

void SocketTransport::telnetWrite(unsigned char command, int option)
{
    const char answer[3] = {char(Iac), char(command), char(option)};
    put(QByteArray(answer, 3));
}

void SocketTransport::telnetSubnegotiationEnd()
{
    if (subnegotiation.size() < 2 || uchar(subnegotiation.at(0)) != Ttype
        || uchar(subnegotiation.at(1)) != TtypeSend)
        return;
    QByteArray answer("\xff\xfa\x18\x00", 4);  // IAC SB TTYPE IS
    answer += escapeIAC(terminalType.toLatin1());
    answer += "\xff\xf0";  // IAC SE
    put(answer);
}

void SocketTransport::windowSize()
{
    QByteArray message("\xff\xfa\x1f", 3);  // IAC SB NAWS
    for (const int value : {cols, rows}) {
        telnetAppendEscaped(message, char((value >> 8) & 0xff));
        telnetAppendEscaped(message, char(value & 0xff));
    }
    message += "\xff\xf0";  // IAC SE
    put(message);
}

void SocketTransport::telnetSend(const QByteArray &bytes)
{
    const bool padCr = !sendBareCr && !localOptions.contains(Binary);
    const bool hasIac = bytes.contains(char(Iac));
    if (!hasIac && !(padCr && bytes.contains('\r'))) {
        put(bytes);
        return;
    }
    // An upload's blocks hold an IAC every few hundred bytes: the bytes between go in runs.
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 64 + 16);
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char byte = data[i];
        // A CR that ends the block gets its NUL too: its LF may never come.
        const bool pad = byte == '\r' && padCr && (i + 1 == size || data[i + 1] != '\n');
        if (uchar(byte) != Iac && !pad)
            continue;
        out.append(data + run, i - run);
        telnetAppendEscaped(out, byte);
        if (pad)
            out.append('\0');
        run = i + 1;
    }
    out.append(data + run, size - run);
    put(out);
}
