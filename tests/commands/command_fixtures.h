#pragma once
// Peers and helpers the command library's tests share: TCP sinks that keep what
// a tab sent, session records for them, and jq over the saved settings file.
#include "../common/session_tree_helpers.h"
#include "session/session.h"
#include "session/transport.h"
#include "window/window.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <vector>

// One listening socket on 127.0.0.1 that keeps every byte its connections sent.
class SinkPeer {
public:
    bool start()
    {
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            error = server.errorString();
            return false;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { received += socket->readAll(); });
            }
        });
        return true;
    }
    QString lastError() const { return error; }
    quint16 port() const { return server.serverPort(); }
    int connections() const { return int(sockets.size()); }

    QByteArray received;

private:
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QString error;
};

inline QJsonObject sinkSession(const QString &name, const SinkPeer &peer)
{
    return QJsonObject{{"name", name}, {"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", peer.port()}};
}

inline bool connected(const SessionPage *page)
{
    return page->transport && page->transport->running && page->transport->ready;
}

// Opens a tab on the peer in the group and waits until it is connected.
inline SessionPage *openSink(MainWindow &window, const QString &name, SinkPeer &peer, QTabWidget *group)
{
    SessionPage *page = window.open(window.config.effective(sinkSession(name, peer)), true, group);
    QElapsedTimer clock;
    clock.start();
    while (page && !connected(page) && clock.elapsed() < 10000)
        QTest::qWait(20);
    return page && connected(page) ? page : nullptr;
}

// jq's compact answer to a filter over the profile's settings file.
inline QString jq(const QString &profile, const QString &filter)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("jq")),
                  {QStringLiteral("-c"), filter, profile + QStringLiteral("/settings.json")});
    if (!process.waitForFinished(10000))
        return QStringLiteral("jq did not finish");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed()
           + QString::fromUtf8(process.readAllStandardError()).trimmed();
}

inline bool haveJq()
{
    return !QStandardPaths::findExecutable(QStringLiteral("jq")).isEmpty();
}

inline QJsonObject command(const QString &id, const QString &label, const QString &folder,
                           const QString &type = QStringLiteral("Send String"), const QString &value = QString())
{
    return QJsonObject{{"id", id}, {"label", label}, {"folder", folder}, {"type", type}, {"value", value}};
}

inline QJsonObject bar(const QString &id, const QString &name, const QStringList &buttons)
{
    return QJsonObject{{"id", id}, {"name", name}, {"buttons", QJsonArray::fromStringList(buttons)}};
}
