#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that serves BBS lists as a list host would:
// each path has a body with its validators and honours If-None-Match, or it
// stalls after the headers, or drips its body a byte at a time, or it is
// missing. Every request's headers are kept.

#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class ListServer {
public:
    enum class Kind { Serve, Stall, Drip, Missing };
    struct Route {
        Kind kind = Kind::Serve;
        QByteArray body;
        QByteArray etag;
        QByteArray lastModified;
    };
    // One request as it came: "path" and the headers under lower-case names.
    using Request = QHash<QByteArray, QByteArray>;

    ~ListServer()
    {
        for (QTcpSocket *client : std::as_const(clients))
            client->abort();
        qDeleteAll(clients);
    }

    bool start()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] { accept(); });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    QString lastError() const { return server.errorString(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QHash<QString, Route> routes;
    QList<Request> requests;
    int dripIntervalMs = 200;
    int dripped = 0;  // bytes sent by dripping routes, all clients together

private:
    void accept()
    {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            client->setParent(nullptr);
            clients.append(client);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
                *buffer += client->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end >= 0) {
                    answer(client, buffer->left(end));
                    buffer->remove(0, end + 4);
                }
            });
        }
    }

    void answer(QTcpSocket *client, const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        Request request;
        request.insert("path", lines.value(0).split(' ').value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
        }
        requests.append(request);

        const Route route = routes.value(QString::fromLatin1(request.value("path")), Route{Kind::Missing, {}, {}, {}});
        QByteArray reply;
        if (route.kind == Kind::Missing) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (!route.etag.isEmpty() && request.value("if-none-match") == route.etag) {
            reply = "HTTP/1.1 304 Not Modified\r\nETag: " + route.etag + "\r\nConnection: close\r\n\r\n";
        } else {
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
            if (!route.etag.isEmpty())
                reply += "ETag: " + route.etag + "\r\n";
            if (!route.lastModified.isEmpty())
                reply += "Last-Modified: " + route.lastModified + "\r\n";
            // A stalled server promises more than it sends, then goes quiet.
            const qsizetype length = route.body.size() + (route.kind == Kind::Stall ? 1000 : 0);
            reply += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
            if (route.kind == Kind::Drip) {
                client->write(reply);
                drip(client, route.body);
                return;
            }
            reply += route.body;
        }
        client->write(reply);
        if (route.kind != Kind::Stall)
            client->disconnectFromHost();
    }

    // Never silent for long, never done: one byte of the body per interval.
    void drip(QTcpSocket *client, const QByteArray &body)
    {
        auto *timer = new QTimer(client);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, client, [this, client, body, sent, timer] {
            if (client->state() != QAbstractSocket::ConnectedState || *sent >= body.size()) {
                timer->stop();
                return;
            }
            client->write(body.mid((*sent)++, 1));
            ++dripped;
        });
        timer->start(dripIntervalMs);
    }

    QTcpServer server;
    QList<QTcpSocket *> clients;
};
