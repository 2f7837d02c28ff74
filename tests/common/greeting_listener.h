#pragma once
// A host on 127.0.0.1 that greets with a prompt, as a router's console does, and
// keeps what every connection sends it: what a logon typed, or that none did.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

struct GreetingListener {
    QTcpServer server;
    QByteArray heard;
    int connections = 0;

    bool start()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                socket->write("Router> ");
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { heard += socket->readAll(); });
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
};
