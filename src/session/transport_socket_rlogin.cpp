#include "session/transport_socket.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/types.h>

namespace {

QByteArray rloginField(QString text)
{
    text.remove(QChar(0));
    return text.toLatin1().left(255);
}

void rloginAppendShort(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}

} // namespace

QByteArray SocketTransport::rloginHandshake(const QString &clientUser, const QString &serverUser,
                                            const QString &terminal, int speed)
{
    const int baud = speed > 0 ? speed : 115200;
    QByteArray out;
    out.append('\0');
    out.append(rloginField(clientUser));
    out.append('\0');
    out.append(rloginField(serverUser));
    out.append('\0');
    out.append(rloginField(terminal + QLatin1Char('/') + QString::number(baud)));
    out.append('\0');
    return out;
}

QByteArray SocketTransport::rloginWindow(int cols, int rows)
{
    QByteArray out("\xff\xff" "ss", 4);
    rloginAppendShort(out, rows);
    rloginAppendShort(out, cols);
    rloginAppendShort(out, 0);  // pixel sizes, unknown to a character terminal
    rloginAppendShort(out, 0);
    return out;
}

void SocketTransport::rloginConnected()
{
    put(rloginHandshake(session.value("rloginClientUser").toString(),
                                 session.value("username").toString(),
                                 session.value("terminal").toString(QStringLiteral("ansi-bbs")),
                                 session.value("rloginSpeed").toInt(115200)));

    // The server's control bytes travel as TCP urgent data; inline they would land in
    // the terminal, so they are kept apart and read by the exception notifier.
    const auto fd = int(socket.socketDescriptor());
    const int off = 0;
    (void)::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &off, sizeof off);
    urgentNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception, this);
    QObject::connect(urgentNotifier.get(), &QSocketNotifier::activated, this, [this] { urgentData(); });
}

void SocketTransport::urgentData()
{
    if (!urgentNotifier)
        return;
    char control = 0;
    const ssize_t got = ::recv(int(socket.socketDescriptor()), &control, 1, MSG_OOB);
    if (got != 1) {
        // An exception condition without an urgent byte would fire again at once;
        // pause this notifier. A newer one (after a restart) is left alone.
        QSocketNotifier *paused = urgentNotifier.get();
        paused->setEnabled(false);
        QTimer::singleShot(100, paused, [this] {
            if (urgentNotifier)
                urgentNotifier->setEnabled(true);
        });
        return;
    }
    // 0x80: the server wants window sizes from now on. Flush and flow-control bits are
    // not acted upon.
    if (uchar(control) & 0x80) {
        rloginWindowWanted = true;
        put(rloginWindow(cols, rows));
    }
}
