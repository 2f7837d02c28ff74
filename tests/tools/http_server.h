#pragma once

// A small HTTP/1.1 server on a free 127.0.0.1 port: one fixed answer per path, every
// request's head recorded. Enough for the update feed and a package download.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

class HttpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        qint64 fill = 0;          // zero bytes after the body, written only as fast as the client reads
        bool withLength = true;   // false: no Content-Length, the end of the body is the end of the connection
    };

    bool start()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QHash<QString, Answer> answers;  // by path; anything else is a 404
    QList<QByteArray> requests;      // the request heads, in order

private:
    void serve(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray &head = pending[socket];
            head += socket->readAll();
            if (!head.contains("\r\n\r\n"))
                return;
            requests << head;
            const QString path = QString::fromLatin1(head.split(' ').value(1));
            const Answer answer = answers.value(path, Answer{404, "not here"});
            pending.remove(socket);
            const QByteArray length = answer.withLength
                ? "Content-Length: " + QByteArray::number(answer.body.size() + answer.fill) + "\r\n"
                : QByteArray();
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n" + length
                          + "Connection: close\r\n\r\n" + answer.body);
            writeFill(socket, answer.fill);
        });
    }

    // Keeps at most a few pieces queued, so a huge answer never sits in this process's memory.
    static void writeFill(QTcpSocket *socket, qint64 fill)
    {
        auto left = std::make_shared<qint64>(fill);
        const auto more = [socket, left] {
            static const QByteArray zeros(64 * 1024, '\0');
            while (*left > 0 && socket->bytesToWrite() < 4 * zeros.size()) {
                const qint64 piece = qMin<qint64>(*left, zeros.size());
                socket->write(zeros.constData(), piece);
                *left -= piece;
            }
            if (*left == 0) {
                *left = -1;
                socket->disconnectFromHost();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    QTcpServer server;
    QHash<QTcpSocket *, QByteArray> pending;
};
