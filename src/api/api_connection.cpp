#include "api/api_connection.h"

#include "api/api_request.h"

#include <QLocalSocket>
#include <QPointer>

namespace {

// Bounds what Qt itself buffers for a socket, so a client that keeps writing
// while its request is answered cannot fill the memory.
constexpr qint64 socketReadBuffer = 65536;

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
    QJsonObject reply = apiRefusal();
    // Nothing but a parsed object with an accepted token reaches an operation.
    if (apiParseRequest(line, request) && hooks.accepts(request.value(QLatin1String("token")))) {
        busy = true;
        const QPointer<ApiConnection> alive(this);
        const QJsonObject result = hooks.answer(request);
        if (!alive)
            return;
        busy = false;
        // The client went away while a dialog kept its request open.
        if (socket->state() != QLocalSocket::ConnectedState) {
            socket->deleteLater();
            return;
        }
        reply = apiReply(result);
    }
    socket->write(apiReplyLine(reply));
    socket->flush();
    socket->disconnectFromServer();
}

void ApiConnection::closed()
{
    // A busy connection is deleted once its request has been answered.
    if (!busy)
        socket->deleteLater();
}
