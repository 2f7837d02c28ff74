#pragma once

// A small HTTP/1.1 server on a free 127.0.0.1 port: one fixed answer per path, every
// request's head recorded. Enough for the update feed and a package download.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

class HttpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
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
            socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Length: "
                          + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server;
    QHash<QTcpSocket *, QByteArray> pending;
};
