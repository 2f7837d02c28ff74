/*
 * Parses the handshake a SOCKS client sends on a dynamic forward, out of the bytes held in
 * pair.toChannel. sshSocksRead picks the version from the first byte and can be called again as
 * more bytes arrive; Wait means the request is still incomplete. On Ready, pair.host and pair.port
 * name the target and the request is cut off, so bytes the client sent after it stay held.
 */
#include "ssh/tab/ssh_forwarder.h"

// SOCKS on dynamic forward ports: CONNECT only, SOCKS 5 without authentication.

namespace {

constexpr qsizetype socks4Limit = 1024;

int port16(const QByteArray &bytes, qsizetype at)
{
    // The uchar casts keep bytes above 127 from turning negative: 1F 90 gives 7936 + 144 = 8080.
    return (uchar(bytes.at(at)) << 8) | uchar(bytes.at(at + 1));
}

QString ipv4(const QByteArray &bytes, qsizetype at)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(uchar(bytes.at(at)))
        .arg(uchar(bytes.at(at + 1)))
        .arg(uchar(bytes.at(at + 2)))
        .arg(uchar(bytes.at(at + 3)));
}

SocksStep socks4(Forwarder::Pair &pair)
{
    QByteArray &held = pair.toChannel;
    const qsizetype userEnd = held.size() > 8 ? held.indexOf('\0', 8) : -1;
    // A user name that never ends would be held without bound, so it is refused past the limit.
    if (userEnd < 0)
        return held.size() > socks4Limit ? SocksStep::Refuse : SocksStep::Wait;
    if (held.at(1) != 1)
        return SocksStep::Refuse;
    // An address 0.0.0.x with x not zero means that a host name follows the user name, for this
    // side to resolve.
    const bool named = held.at(4) == 0 && held.at(5) == 0 && held.at(6) == 0 && held.at(7) != 0;
    qsizetype end = userEnd;
    QString host;
    if (named) {
        end = held.indexOf('\0', userEnd + 1);
        if (end < 0)
            return held.size() > socks4Limit ? SocksStep::Refuse : SocksStep::Wait;
        host = QString::fromUtf8(held.mid(userEnd + 1, end - userEnd - 1));
    } else {
        host = ipv4(held, 4);
    }
    pair.socks = 4;
    pair.port = port16(held, 2);
    pair.host = host;
    held.remove(0, end + 1);
    return SocksStep::Ready;
}

SocksStep socks5Request(Forwarder::Pair &pair)
{
    QByteArray &held = pair.toChannel;
    if (held.size() <= 4)
        return SocksStep::Wait;
    if (held.at(0) != 5 || held.at(1) != 1)
        return SocksStep::Refuse;
    qsizetype length = 0;
    switch (held.at(3)) {
    case 1:
        length = 10;
        if (held.size() < length)
            return SocksStep::Wait;
        pair.host = ipv4(held, 4);
        break;
    case 3:
        // 4 header bytes, a length byte, the name and 2 port bytes: an 11-byte name makes 18, with
        // the port at 16.
        length = 7 + uchar(held.at(4));
        if (held.size() < length)
            return SocksStep::Wait;
        pair.host = QString::fromUtf8(held.mid(5, uchar(held.at(4))));
        break;
    case 4: {
        length = 22;
        if (held.size() < length)
            return SocksStep::Wait;
        QStringList groups;
        for (int i = 0; i < 8; ++i)
            groups << QString::number(port16(held, 4 + 2 * i), 16);
        pair.host = groups.join(u':');
        break;
    }
    default:
        return SocksStep::Refuse;
    }
    pair.port = port16(held, length - 2);
    held.remove(0, length);
    return SocksStep::Ready;
}

SocksStep socks5(Forwarder::Pair &pair)
{
    QByteArray &held = pair.toChannel;
    if (pair.socks == 0) {
        if (held.size() < 2 || held.size() < 2 + uchar(held.at(1)))
            return SocksStep::Wait;
        const qsizetype methods = uchar(held.at(1));
        const bool noAuthentication = held.mid(2, methods).contains('\0');
        held.remove(0, 2 + methods);
        if (!noAuthentication) {
            pair.toSocket += QByteArray("\x05\xFF", 2);
            return SocksStep::Refuse;
        }
        pair.toSocket += QByteArray("\x05\x00", 2);
        // Remembered because the request starts with 5 as well and would otherwise be read as a
        // second greeting. The request may already be held, so it is tried at once.
        pair.socks = 5;
    }
    return socks5Request(pair);
}

} // namespace

SocksStep sshSocksRead(Forwarder::Pair &pair)
{
    if (pair.toChannel.isEmpty())
        return SocksStep::Wait;
    if (pair.socks == 5)
        return socks5Request(pair);
    switch (pair.toChannel.at(0)) {
    case 4:
        return socks4(pair);
    case 5:
        return socks5(pair);
    default:
        return SocksStep::Refuse;
    }
}
