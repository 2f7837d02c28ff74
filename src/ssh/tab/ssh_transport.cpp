#include "ssh/ssh_libssh.h"

#include "ssh/ssh_checks.h"
#include "ssh/ssh_fips.h"
#include "ssh/ssh_options.h"
#include "ssh/tab/ssh_forwarder.h"
#include "ssh/tab/ssh_shared.h"
#include "ssh/tab/ssh_worker.h"

#include <libssh/libssh.h>

#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

constexpr qint64 inputLimit = 8388608;

} // namespace

LibsshTransport::LibsshTransport(QObject *parent) : Transport(parent)
{
    static std::once_flag libsshReady;
    std::call_once(libsshReady, [] { ssh_init(); });
}

LibsshTransport::~LibsshTransport()
{
    silence();
    LibsshTransport::stop();
}

void LibsshTransport::refuse(const QString &reason)
{
    running = false;
    reportFinished(-1, reason);
}

void LibsshTransport::start(const QJsonObject &session, const QString &configDir, int cols, int rows)
{
    stop();
    if (const QString gap = unsupported(session); !gap.isEmpty()) {
        refuse(QStringLiteral("The built-in SSH engine does not support ") + gap
               + QStringLiteral(". Set Session properties → Connection → SSH2 → SSH engine to OpenSSH."));
        return;
    }
    QJsonObject mapped;
    SshExtra extra;
    QString ignored;
    (void)sshApplyOptions(session, mapped, extra, ignored);
    std::vector<ForwardSpec> forwards;   // parsed again by the worker's session loop
    if (QString problem; !sshForwardLines(mapped.value("forwards").toString(), forwards, problem)) {
        refuse(problem);
        return;
    }
    if (const QString problem = sshFipsProblem(session); !problem.isEmpty()) {
        refuse(problem);
        return;
    }
    const QString host = mapped.value("host").toString();
    if (host.isEmpty() || host.startsWith(u'-')) {
        refuse(QStringLiteral("Enter a hostname that does not start with a dash."));
        return;
    }

    shared = std::make_shared<LibsshShared>();
    shared->transport = this;
    shared->generation = ++generation;
    shared->cols = cols;
    shared->rows = rows;
    running = true;
    ready = false;
    reportStatus(QStringLiteral("Connecting…"));

    auto worker = std::make_shared<Worker>(shared, session, configDir);
    std::thread([worker]() mutable {
        // Named, so a debugger or a test can tell the SSH workers apart.
        pthread_setname_np(pthread_self(), "ssh worker");
        worker->run();
        worker.reset();
    }).detach();
}

void LibsshTransport::send(const QByteArray &bytes)
{
    if (!shared || !running)
        return;
    bool accepted = false;
    {
        std::lock_guard lock(shared->mutex);
        accepted = shared->queued + bytes.size() <= inputLimit;
        if (accepted) {
            shared->input.push_back(bytes);
            shared->queued += bytes.size();
        }
    }
    if (!accepted) {
        // Outside the lock: the status callback may call back into the transport.
        reportStatus(QStringLiteral("Input queue is full; input rejected."));
        return;
    }
    shared->wake.notify_one();
}

void LibsshTransport::resize(int cols, int rows)
{
    if (!shared)
        return;
    std::lock_guard lock(shared->mutex);
    shared->cols = cols;
    shared->rows = rows;
    shared->resizePending = true;
}

void LibsshTransport::sendBreak(int ms)
{
    if (!shared)
        return;
    std::lock_guard lock(shared->mutex);
    shared->breakMs = ms > 0 ? ms : 1;
}

void LibsshTransport::stop()
{
    running = false;
    ready = false;
    if (!shared)
        return;
    {
        std::lock_guard lock(shared->mutex);
        shared->cancel = true;
        shared->transport = nullptr;
    }
    shared->wake.notify_all();
    shared.reset();
    ++generation;
}
