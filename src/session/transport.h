#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>

// The connection of one session tab. The owner assigns the three callbacks before
// start(); an unassigned callback means nobody listens. stop() and the destructor
// never report anything, and running is already false whenever onFinished runs.
class Transport : public QObject {
public:
    explicit Transport(QObject *parent = nullptr);
    ~Transport() override;

    std::function<void(const QByteArray &)> onData;
    std::function<void(const QString &)> onStatus;
    std::function<void(int code, const QString &reason)> onFinished;  // code -1: an error
    bool running = false;  // send() delivers bytes
    bool ready = false;    // connected and, where the protocol has a login, authenticated
    // The owner's word that a file transfer has the line: its peer then sends as fast as
    // it is read, and a device that holds little is read ahead while the window draws
    // other tabs. Unassigned: never.
    std::function<bool()> transferActive;

    virtual void start(const QJsonObject &session, const QString &configDir, int cols, int rows) = 0;
    virtual void send(const QByteArray &bytes) = 0;
    virtual void resize(int cols, int rows);
    virtual void stop() = 0;
    virtual void sendBreak(int ms);
    // The owner's word that the login finished, where only the owner sees it (the
    // SFTP client's prompt arrives as plain output).
    void markReady() { ready = true; }

protected:
    void reportData(const QByteArray &bytes);
    void reportStatus(const QString &text);
    void reportFinished(int code, const QString &reason);
    // Destructors of implementations call this first, so tearing down reports nothing.
    void silence();
};
