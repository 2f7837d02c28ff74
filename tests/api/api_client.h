#pragma once
// A client of the automation API inside the test process. It waits with the event
// loop running, so the window in the same process can answer, and every wait is bounded.

#include "window/window.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>

struct ApiClient {
    QLocalSocket socket;
    QByteArray received;

    explicit ApiClient(const QString &name) { socket.connectToServer(name); }

    bool connected(int ms = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (socket.state() != QLocalSocket::ConnectedState && waited.elapsed() < ms)
            QTest::qWait(5);
        return socket.state() == QLocalSocket::ConnectedState;
    }

    void write(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // Waits until the server closed the connection; true when it did within `ms`.
    // What it wrote before closing is in `received`.
    bool closedByServer(int ms = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        while (socket.state() != QLocalSocket::UnconnectedState && waited.elapsed() < ms) {
            received += socket.readAll();
            QTest::qWait(5);
        }
        received += socket.readAll();
        return socket.state() == QLocalSocket::UnconnectedState;
    }

    QJsonObject reply() const { return QJsonDocument::fromJson(received).object(); }
};

// One request with the window's run token, answered within the bound; an empty object
// when there was no reply line.
inline QJsonObject apiCall(const MainWindow &window, QJsonObject request, int ms = 10000)
{
    if (!request.contains(QLatin1String("token")))
        request.insert("token", window.apiToken());
    ApiClient client(window.apiName());
    if (!client.connected())
        return {};
    client.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!client.closedByServer(ms) || !client.received.endsWith('\n'))
        return {};
    return client.reply();
}

// A request to the tool window the API opened under `id`.
inline QJsonObject windowCall(const MainWindow &window, const QString &id, QJsonObject request)
{
    request.insert("window", id);
    return apiCall(window, request);
}

// The result of an operation that must succeed, or an object naming what went wrong.
inline QJsonObject apiResult(const MainWindow &window, const QJsonObject &request, int ms = 10000)
{
    const QJsonObject reply = apiCall(window, request, ms);
    if (reply.value("ok") != QJsonValue(true))
        return QJsonObject{{"failed", QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact))}};
    return reply.value("result").toObject();
}

// The error text of a failed reply, or a text that says it did not fail.
inline QString apiErrorText(const QJsonObject &reply)
{
    return reply.value("ok") == QJsonValue(false) ? reply.value("error").toString() : QStringLiteral("(no error)");
}
