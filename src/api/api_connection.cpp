#include "api/api_connection.h"

#include "api/api_request.h"

#include <QLocalSocket>
#include <QPointer>

#include <utility>

namespace {

// Bounds what Qt itself buffers for a socket, so a client that keeps writing
// while its request is answered cannot fill the memory.
constexpr qint64 socketReadBuffer = 65536;
// A reply of tens of megabytes (the listing of a big BBS directory) goes out a
// slice at a time as the socket drains: copying it into the socket's buffer at
// once would stop the window.
constexpr qsizetype replySlice = 262144;

} // namespace

void ApiConnection::adopt(QLocalSocket *socket, Hooks hooks)
{
    new ApiConnection(socket, std::move(hooks));
}

ApiConnection::ApiConnection(QLocalSocket *socket, Hooks hooks)
    : QObject(socket), socket(socket), hooks(std::move(hooks))
{
    socket->setReadBufferSize(socketReadBuffer);
    connect(socket, &QLocalSocket::disconnected, this, [this] { closed(); });
    connect(socket, &QLocalSocket::readyRead, this, [this] { readRequest(); });
    if (socket->bytesAvailable() > 0)
        readRequest();
}

void ApiConnection::readRequest()
{
    // Bytes that arrive while the request is answered stay in the socket.
    if (busy || finished)
        return;
    for (;;) {
        // Never more than one byte past the limit is taken in, however much is sent.
        const QByteArray chunk = socket->read(apiRequestLimit + 1 - buffer.size());
        buffer += chunk;
        if (buffer.size() > apiRequestLimit) {
            finished = true;
            buffer.clear();
            socket->disconnectFromServer();
            return;
        }
        const qsizetype newline = buffer.indexOf('\n', searched);
        if (newline >= 0) {
            finished = true;
            answerLine(buffer.left(newline));  // anything after the first line is ignored
            return;
        }
        searched = buffer.size();
        if (chunk.isEmpty() || socket->bytesAvailable() <= 0)
            return;
    }
}

void ApiConnection::answerLine(const QByteArray &line)
{
    buffer.clear();
    QJsonObject request;
    // Nothing but a parsed object with an accepted token reaches an operation.
    if (!apiParseRequest(line, request) || !hooks.accepts(request.value(QLatin1String("token")))) {
        send(apiReplyLine(apiRefusal()));
        return;
    }
    busy = true;
    hooks.answer(
        request,
        [alive = QPointer<ApiConnection>(this)](const QByteArray &reply) {
            if (alive && alive->busy)
                alive->send(reply);
        },
        socket);
}

void ApiConnection::send(const QByteArray &line)
{
    // The client went away while a dialog or the worker kept its request open.
    if (std::exchange(busy, false) && socket->state() != QLocalSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    outgoing = line;
    if (outgoing.size() > replySlice)
        connect(socket, &QLocalSocket::bytesWritten, this, [this] { writeMore(); });
    writeMore();
}

void ApiConnection::writeMore()
{
    while (sent < outgoing.size() && socket->bytesToWrite() < replySlice) {
        const qsizetype slice = qMin(replySlice, outgoing.size() - sent);
        if (socket->write(outgoing.constData() + sent, slice) != slice)
            break;  // the socket failed and is closing
        sent += slice;
    }
    if (outgoing.isNull() || sent < outgoing.size())
        return;
    outgoing = QByteArray();
    socket->flush();
    socket->disconnectFromServer();
}

void ApiConnection::closed()
{
    // A busy connection is deleted once its request has been answered.
    if (!busy)
        socket->deleteLater();
}
