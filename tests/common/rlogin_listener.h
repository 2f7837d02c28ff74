#pragma once

// An RLogin server on 127.0.0.1 that records what a tab sends it: the handshake
// (NUL, client user, NUL, server user, NUL, terminal/speed, NUL) and whatever the
// tab answers to a "login:" prompt.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

class RloginListener {
public:
    bool start()
    {
        if (server.listen(QHostAddress::LocalHost, 0))
            return true;
        error = server.errorString();
        return false;
    }
    quint16 port() const { return server.serverPort(); }
    QString lastError() const { return error; }

    // Waits for a tab, takes its handshake, shows "login:" and then asks twice for
    // the terminal's status: the second answer comes after everything the tab sent
    // in reply to the prompt, so `heard` is complete without waiting for a silence.
    bool hear(QByteArray &heard, int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!server.hasPendingConnections()) {
            if (deadline.hasExpired())
                return fail(QStringLiteral("No tab connected."));
            server.waitForNewConnection(20);
            QCoreApplication::processEvents();
        }
        client.reset(server.nextPendingConnection());
        client->setParent(nullptr);
        QObject::connect(client.get(), &QTcpSocket::readyRead, client.get(), [this] { received += client->readAll(); });
        if (!waitFor([this] { return received.count('\0') >= 4; }, deadline))
            return fail(QStringLiteral("No RLogin handshake: ") + QString::fromLatin1(received.toHex(' ')));
        send(QByteArray(1, '\0') + "login: \x1b[5n");
        if (!waitFor([this] { return received.count(status) >= 1; }, deadline))
            return fail(QStringLiteral("No status answer: ") + QString::fromLatin1(received.toHex(' ')));
        send("\x1b[5n");
        if (!waitFor([this] { return received.count(status) >= 2; }, deadline))
            return fail(QStringLiteral("No second status answer: ") + QString::fromLatin1(received.toHex(' ')));
        heard = received;
        return true;
    }

private:
    static constexpr const char *status = "\x1b[0n";

    template <typename Done>
    bool waitFor(Done done, const QDeadlineTimer &deadline)
    {
        while (!done() && !deadline.hasExpired())
            QTest::qWait(5);
        return done();
    }
    void send(const QByteArray &bytes)
    {
        client->write(bytes);
        client->flush();
    }
    bool fail(const QString &text)
    {
        error = text;
        return false;
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> client;
    QByteArray received;
    QString error;
};
