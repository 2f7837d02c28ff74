/*
 * Carries one request to a local socket server and brings back one reply line, on a connection
 * that lasts for that exchange alone. One clock, started before connecting, is shared by the
 * connect, write and read steps, so time spent in one shortens the next. When the caller says the
 * operation asks the user, the read step waits without regard to that budget.
 */
#include "lua_api_client.h"

#include <QElapsedTimer>
#include <QLocalSocket>

namespace {

// Clamped at zero because Qt's socket waits take a negative timeout as "wait forever": with a
// budget of 1000 and 1200 ms gone this gives 0, not -200.
[[nodiscard]] int remainingMs(const QElapsedTimer &started, int budgetMs)
{
    return int(qMax<qint64>(0, budgetMs - started.elapsed()));
}

} // namespace

bool apiAsksUser(const QString &op)
{
    return op.startsWith(QLatin1String("dialog.")) || op == QLatin1String("bbsdir.connect")
        || op == QLatin1String("bbsdir.save");
}

bool apiExchange(const QString &socketName, const QByteArray &line, bool asksUser, int budgetMs,
                 QByteArray &replyLine, QString &error)
{
    QElapsedTimer started;
    started.start();
    QLocalSocket socket;
    socket.connectToServer(socketName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(remainingMs(started, budgetMs))) {
        error = QStringLiteral("Application API: ") + socket.errorString();
        return false;
    }

    if (socket.write(line) < line.size()) {
        error = QStringLiteral("Could not send the application request.");
        return false;
    }
    while (socket.bytesToWrite() > 0 && started.elapsed() < budgetMs) {
        if (!socket.waitForBytesWritten(remainingMs(started, budgetMs))) {
            error = QStringLiteral("Application API write timed out.");
            return false;
        }
    }

    QByteArray buffer;
    qsizetype searched = 0;  // bytes already known to hold no line feed
    qsizetype lineEnd = -1;
    const auto takeAvailable = [&] {
        buffer += socket.readAll();
        lineEnd = buffer.indexOf('\n', searched);
        searched = buffer.size();
        return lineEnd >= 0;
    };
    for (;;) {
        if (takeAvailable())
            break;
        if (buffer.size() > apiReplyLimit) {
            error = QStringLiteral("Application API reply exceeds 16 MB.");
            return false;
        }
        const bool more = asksUser ? socket.waitForReadyRead(-1)
                                 : started.elapsed() < budgetMs
                                       && socket.waitForReadyRead(remainingMs(started, budgetMs));
        if (!more) {
            // A failed wait can also mean that the server closed the connection, so whatever has
            // already arrived is searched once more before the exchange counts as failed.
            if (takeAvailable())
                break;
            error = QStringLiteral("Application API closed or timed out before replying.");
            return false;
        }
    }
    replyLine = buffer.left(lineEnd);
    return true;
}
