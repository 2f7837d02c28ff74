#pragma once

#include "ssh/ssh_connection.h"
#include "ssh/tab/ssh_forwarder.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <memory>

struct LibsshShared;

// The worker thread of one start of a tab's transport: it logs in (asking its
// questions in the tab's terminal), sets up the session channel and runs the
// session loop. It lives exactly as long as its thread, which the transport joins.
class Worker : public SshIo {
public:
    Worker(std::shared_ptr<LibsshShared> shared, const QJsonObject &profile, const QString &configDir);
    ~Worker() override;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void say(const QString &text) override;
    [[nodiscard]] bool ask(const QString &prompt, bool echo, QString &answer) override;
    bool cancelled() override;
    void status(const QString &text) override;
    void watchSocket(int socket) override;

    void run();

private:
    [[nodiscard]] bool openChannel();
    void requestForwarding();
    void requestX11();
    void reportConnected();
    void pump();
    [[nodiscard]] bool setUpForwards(Forwarder &forwarder);
    [[nodiscard]] bool connectServerChannels(Forwarder &forwarder);
    void endOfSession();

    void out(const QString &text);
    [[nodiscard]] bool readLine(bool echo, QString &answer);
    [[nodiscard]] bool waitForInput();
    void fail(const QString &text, int code);
    QString error() const;

    std::shared_ptr<LibsshShared> shared;
    QJsonObject profile;
    QString configDir;
    std::shared_ptr<SshConnection> connection;
    ssh_session sshSession = nullptr;
    ssh_channel channel = nullptr;
    QByteArray pending;
    // Bytes libssh read off the session's socket, counted by libssh while the session
    // loop runs.
    ssh_counter_struct received{};
    SshX11 x11;

    // The exit signal, which libssh 0.10 hands over only through a channel callback.
    ssh_channel_callbacks_struct channelCallbacks{};
    QString exitSignal;
};
