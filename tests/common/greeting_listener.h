#pragma once
// A host on 127.0.0.1 that greets with a prompt, as a router's console does, and
// keeps what every connection sends it: what a logon typed, or that none did.
#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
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

// The user's "Router" on the listener, and beside it "Router reboot" of the same
// host, which logs on with "reboot".
inline QJsonObject routerAt(const GreetingListener &listener)
{
    return QJsonObject{{"id", "5e550000-0000-4000-8000-000000000001"}, {"name", "Router"}, {"folder", ""},
                       {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", int(listener.server.serverPort())}};
}

inline QJsonObject rebootAt(const GreetingListener &listener)
{
    QJsonObject reboot = routerAt(listener);
    reboot.insert("id", "5e550000-0000-4000-8000-000000000002");
    reboot.insert("name", "Router reboot");
    reboot.insert("expectSend", "\treboot\\r");
    return reboot;
}
