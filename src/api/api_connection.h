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
    struct Hooks {
        std::function<bool(const QJsonValue &token)> accepts;
        // Runs on the GUI thread and may run nested event loops (dialogs), in which
        // other connections are served.
        std::function<QJsonObject(const QJsonObject &request)> answer;
    };

    // Takes over a freshly accepted socket.
    static void adopt(QLocalSocket *socket, Hooks hooks);

private:
    ApiConnection(QLocalSocket *socket, Hooks hooks);
    void readRequest();
    void answerLine(const QByteArray &line);
    void closed();

    QLocalSocket *socket;
    Hooks hooks;
    QByteArray buffer;
    qsizetype searched = 0;  // bytes of `buffer` known to hold no line feed
    bool busy = false;
    bool finished = false;
};
