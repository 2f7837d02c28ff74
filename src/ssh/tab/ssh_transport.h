#pragma once

#include "session/transport.h"
#include "session/transport_pace.h"
#include "ssh/ssh_options.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <thread>

struct LibsshShared;

// The built-in SSH engine's transport of a session tab. It does no network work
// itself: every start hands the session to a worker thread, which reports back
// through queued calls that a later stop or start makes void. The transport owns
// that thread: stop() and the destructor end it and join it, within a bound.
class LibsshTransport : public Transport {
public:
    explicit LibsshTransport(QObject *parent = nullptr);
    ~LibsshTransport() override;

    void start(const QJsonObject &session, const QString &configDir, int cols, int rows) override;
    void send(const QByteArray &bytes) override;
    void resize(int cols, int rows) override;
    void stop() override;
    void sendBreak(int ms) override;

    // "" when the built-in engine can run the session, else what it cannot run
    // (e.g. "the OpenSSH option SendEnv"), so the tab falls back to OpenSSH.
    static QString unsupported(const QJsonObject &session) { return sshUnsupported(session); }

private:
    friend struct LibsshShared;

    void refuse(const QString &reason);
    void joinWorker();
    // Queued from the worker: output waits to be taken in turns.
    void outputArrived();
    // Runs `call` once the output the worker sent so far has gone out in turns: a
    // status or the end never overtakes it.
    void afterOutput(std::function<void()> call);

    std::shared_ptr<LibsshShared> shared;
    std::thread worker;
    quint64 generation = 0;
    TransportPace pace;
};
