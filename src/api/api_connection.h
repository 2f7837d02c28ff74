#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <functional>

class QLocalSocket;

// One client of the automation API: it collects one request line, has its token
// checked, gets it answered and is closed. It lives as a child of its socket.
class ApiConnection : public QObject {
public:
    // Takes the whole reply line of a request, once.
    using Reply = std::function<void(const QByteArray &line)>;
    struct Hooks {
        std::function<bool(const QJsonValue &token)> accepts;
        // Runs on the GUI thread. It gives the reply line to `reply` before it
        // returns, or later: when the answer is made on another thread, or when a
        // question the request opened is answered. `client` is the socket, whose
        // disconnected() tells that nobody waits for the reply any more.
        std::function<void(const QJsonObject &request, const Reply &reply, QLocalSocket *client)> answer;
    };

    // Takes over a freshly accepted socket.
    static void adopt(QLocalSocket *socket, Hooks hooks);

private:
    ApiConnection(QLocalSocket *socket, Hooks hooks);
    void readRequest();
    void answerLine(const QByteArray &line);
    void send(const QByteArray &line);
    void writeMore();
    void closed();

    QLocalSocket *socket;
    Hooks hooks;
    QByteArray buffer;
    qsizetype searched = 0;  // bytes of `buffer` known to hold no line feed
    bool busy = false;
    bool finished = false;
    QByteArray outgoing;  // the reply line while it is written; null before and after
    qsizetype sent = 0;
};
