/*
 * Holds the local side of X11 forwarding: it reads a display name, finds a cookie in xauth output,
 * swaps the cookie in a client's first message and opens the socket to the display.
 * sshParseDisplay yields either a Unix socket path or a host and port, which fit sshConnectUnix
 * and sshConnectTcp. sshX11FixSetup lets a client through only if it presents the fake cookie, and
 * puts the real one in its place. The functions share no state between calls.
 */
#include "ssh/tab/ssh_x11.h"

#include <QRegularExpression>
#include <QStringList>

#include <cctype>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// ":0" gives /tmp/.X11-unix/X0; "localhost:10.0" gives host localhost, port 6010 and screen 0.
// False when there is no colon or the display number is missing, signed or not a number.
bool sshParseDisplay(const QString &display, QString &socketPath, QString &host, int &port, int &screen)
{
    socketPath.clear();
    host.clear();
    port = 0;
    screen = 0;
    // The last colon, so that colons inside the host part stay there.
    const qsizetype colon = display.lastIndexOf(u':');
    if (colon < 0)
        return false;
    const QString hostPart = display.left(colon);
    const QString rest = display.mid(colon + 1);
    const qsizetype dot = rest.indexOf(u'.');
    bool ok = false;
    const int number = rest.left(dot < 0 ? rest.size() : dot).toInt(&ok);
    if (!ok || number < 0 || rest.left(dot < 0 ? rest.size() : dot).startsWith(u'+'))
        return false;
    if (dot >= 0) {
        bool screenOk = false;
        const int value = rest.mid(dot + 1).toInt(&screenOk);
        // An unreadable screen falls back to 0 and does not fail the whole name.
        screen = screenOk ? value : 0;
    }
    if (hostPart.isEmpty() || hostPart == QLatin1String("unix"))
        socketPath = QStringLiteral("/tmp/.X11-unix/X") + QString::number(number);
    else if (hostPart.startsWith(u'/'))
        socketPath = display;
    else {
        host = hostPart;
        port = 6000 + number;
    }
    return true;
}

// Takes the cookie from the first line whose second word is the method name; empty when no line
// has it.
QByteArray cookieFromXauth(const QString &output)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &line : output.split(u'\n')) {
        const QStringList pieces = line.split(blanks, Qt::SkipEmptyParts);
        if (pieces.size() > 2 && pieces.at(1) == QLatin1String("MIT-MAGIC-COOKIE-1")) {
            QByteArray hex;
            for (QChar c : pieces.at(2)) {
                if (isxdigit(c.unicode()) && c.unicode() < 128)
                    hex += char(c.unicode());
            }
            return QByteArray::fromHex(hex);
        }
    }
    return QByteArray();
}

namespace {

qsizetype padded(qsizetype length)
{
    // Rounds up to a multiple of 4, as X11 pads these fields: 18 becomes 20 and 16 stays 16.
    return (length + 3) & ~qsizetype(3);
}

} // namespace

// Returns 1 with the rewritten message in `out`, 0 while bytes are still missing, and -1 for a
// wrong byte order mark, method name or cookie.
int sshX11FixSetup(const QByteArray &setup, const QByteArray &fake, const QByteArray &real, QByteArray &out)
{
    if (setup.size() < 12)
        return 0;
    const char order = setup.at(0);
    if (order != 'B' && order != 'l')
        return -1;
    const auto read16 = [&](qsizetype at) -> qsizetype {
        const uchar a = uchar(setup.at(at)), b = uchar(setup.at(at + 1));
        return order == 'B' ? (a << 8) | b : (b << 8) | a;
    };
    // The order byte is passed on unchanged, so the new lengths must be written in the client's
    // order too.
    const auto write16 = [order](QByteArray &to, qsizetype value) {
        const char high = char((value >> 8) & 0xFF), low = char(value & 0xFF);
        to += order == 'B' ? high : low;
        to += order == 'B' ? low : high;
    };
    const qsizetype nameLength = read16(6);
    const qsizetype dataLength = read16(8);
    // With an 18-byte name and a 16-byte cookie, the data starts at 12 + 20 = 32 and the message
    // ends at 48.
    const qsizetype dataStart = 12 + padded(nameLength);
    const qsizetype end = dataStart + padded(dataLength);
    if (setup.size() < end)
        return 0;
    static const QByteArray cookieName("MIT-MAGIC-COOKIE-1");
    if (setup.mid(12, nameLength) != cookieName || setup.mid(dataStart, dataLength) != fake)
        return -1;
    out = setup.left(6);
    // Without a real cookie both lengths are 0 and no name or data follows the 12-byte header.
    write16(out, real.isEmpty() ? 0 : cookieName.size());
    write16(out, real.size());
    out += setup.mid(10, 2);
    if (!real.isEmpty()) {
        out += cookieName;
        out += QByteArray(padded(cookieName.size()) - cookieName.size(), '\0');
    }
    out += real;
    out += QByteArray(padded(real.size()) - real.size(), '\0');
    // Bytes past the setup message are the client's next ones and go on unchanged.
    out += setup.mid(end);
    return 1;
}

namespace {

int finishConnected(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace

int sshConnectUnix(const QByteArray &path)
{
    sockaddr_un address{};
    // Strictly shorter than sun_path, so the zeroed address keeps a closing zero byte.
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Made non-blocking only now: set earlier, connect could return before the connection stands.
    return finishConnected(fd);
}

int sshConnectTcp(const QString &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0 || !found)
        return -1;
    int fd = ::socket(found->ai_family, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd < 0 ? -1 : finishConnected(fd);
}
