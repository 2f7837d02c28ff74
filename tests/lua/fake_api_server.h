#pragma once

// A stand-in for the terminal program's automation API: a local socket server on a
// thread of its own (so an in-process rpc that blocks the test's thread still gets
// answers), one request line and one scripted reply per connection.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

struct FakeReply {
    QByteArray bytes;     // written as they are: a reply line needs its own line feed
    int delayMs = 0;      // before writing
    bool hangUp = true;   // false keeps the connection open until the client leaves
};

class FakeApiServer {
public:
    using Answer = std::function<FakeReply(const QByteArray &requestLine)>;

    // {"ok":true,"result":<the request object>}: lets a script see what the server got.
    static FakeReply echo(const QByteArray &requestLine)
    {
        QJsonObject reply{{QStringLiteral("ok"), true},
                          {QStringLiteral("result"), QJsonDocument::fromJson(requestLine).object()}};
        return {QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n'};
    }

    static Answer fixed(const FakeReply &reply)
    {
        return [reply](const QByteArray &) { return reply; };
    }

    explicit FakeApiServer(Answer answer = echo) : answer(std::move(answer)) {}
    ~FakeApiServer() { stop(); }

    // Accepts connections but never reads them, so a large request fills the socket.
    void setStalled(bool value) { stalled = value; }

    [[nodiscard]] bool start()
    {
        name = QStringLiteral("corvaso-lua-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        std::promise<QString> listening;
        std::future<QString> result = listening.get_future();
        // A QThread, since Qt's socket notifiers refuse other threads.
        worker.reset(QThread::create([this, &listening] { run(listening); }));
        worker->start();
        error = result.get();
        return error.isEmpty();
    }

    void stop()
    {
        stopping = true;
        if (worker)
            worker->wait();
    }

    QString lastError() const { return error; }
    QString serverName() const { return name; }
    int connections() const { return accepted; }

    QList<QByteArray> requests() const
    {
        QMutexLocker lock(&mutex);
        return received;
    }

private:
    void run(std::promise<QString> &listening)
    {
        QLocalServer server;
        QLocalServer::removeServer(name);
        if (!server.listen(name)) {
            listening.set_value(QStringLiteral("Fake API server: ") + server.errorString());
            return;
        }
        listening.set_value(QString());
        while (!stopping) {
            if (!server.waitForNewConnection(20))
                continue;
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                ++accepted;
                serve(*socket);
                delete socket;
            }
        }
    }

    void serve(QLocalSocket &socket)
    {
        if (stalled) {
            // Waiting on the socket would drain it into Qt's buffer, so just sit.
            while (!stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        QByteArray buffer;
        while (!stopping && !buffer.contains('\n')) {
            if (!socket.waitForReadyRead(20) && socket.state() != QLocalSocket::ConnectedState)
                return;
            buffer += socket.readAll();
        }
        const QByteArray line = buffer.left(buffer.indexOf('\n'));
        {
            QMutexLocker lock(&mutex);
            received.append(line);
        }
        const FakeReply reply = answer(line);
        QElapsedTimer delay;
        delay.start();
        while (!stopping && delay.elapsed() < reply.delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        socket.write(reply.bytes);
        while (!stopping && socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState)
            socket.waitForBytesWritten(20);
        if (!reply.hangUp)
            holdOpen(socket);
        socket.disconnectFromServer();
    }

    void holdOpen(QLocalSocket &socket)
    {
        while (!stopping && socket.state() == QLocalSocket::ConnectedState) {
            socket.waitForReadyRead(20);
            socket.readAll();
        }
    }

    Answer answer;
    QString name;
    QString error;
    std::unique_ptr<QThread> worker;
    std::atomic<bool> stopping = false;
    std::atomic<bool> stalled = false;
    std::atomic<int> accepted = 0;
    mutable QMutex mutex;
    QList<QByteArray> received;
};

// For natives run in the test's own process: the script environment pointing at `server`.
inline void setScriptEnvironment(const FakeApiServer &server, const QByteArray &token)
{
    qputenv("CORVASO_SOCKET", server.serverName().toUtf8());
    qputenv("CORVASO_TOKEN", token);
}

inline void clearScriptEnvironment()
{
    qunsetenv("CORVASO_SOCKET");
    qunsetenv("CORVASO_TOKEN");
}
