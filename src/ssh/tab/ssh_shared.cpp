#include "ssh/tab/ssh_shared.h"

#include "ssh/tab/ssh_transport.h"

#include <QMetaObject>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

LibsshShared::LibsshShared() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LibsshShared::~LibsshShared()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (socketFd >= 0)
        ::close(socketFd);
}

void LibsshShared::wakeWorker() const
{
    const uint64_t one = 1;
    if (wakeFd >= 0)
        (void)!::write(wakeFd, &one, sizeof one);
}

void LibsshShared::clearWakeups() const
{
    uint64_t count = 0;
    if (wakeFd >= 0)
        (void)!::read(wakeFd, &count, sizeof count);
}

void LibsshShared::post(std::function<void(LibsshTransport *)> fn)
{
    std::lock_guard lock(mutex);
    if (!transport)
        return;
    // The transport object is the context: a call still queued when it is destroyed
    // goes with it, and one from an older start is dropped by the generation.
    LibsshTransport *target = transport;
    const quint64 posted = generation;
    QMetaObject::invokeMethod(
        target,
        [target, posted, fn = std::move(fn)] {
            if (target->generation != posted)
                return;
            // Output the worker sent before this call (a last line, a login prompt)
            // is shown before the status or end it announces.
            target->afterOutput([target, posted, fn] {
                if (target->generation == posted)
                    fn(target);
            });
        },
        Qt::QueuedConnection);
}

void LibsshShared::postData(const QByteArray &bytes)
{
    std::lock_guard lock(mutex);
    if (!transport || bytes.isEmpty())
        return;
    output.append(bytes);
    if (deliveryPosted)
        return;
    deliveryPosted = true;
    LibsshTransport *target = transport;
    const quint64 posted = generation;
    QMetaObject::invokeMethod(
        target,
        [target, posted] {
            if (target->generation == posted)
                target->outputArrived();
        },
        Qt::QueuedConnection);
}

qsizetype LibsshShared::waitingOutput()
{
    std::lock_guard lock(mutex);
    return output.size();
}

bool LibsshShared::outputRoom()
{
    std::lock_guard lock(mutex);
    return output.size() < outputLimit;
}

QByteArray LibsshShared::takeOutput(qsizetype limit)
{
    QByteArray slice;
    bool wasFull = false;
    {
        std::lock_guard lock(mutex);
        wasFull = output.size() >= outputLimit;
        slice = output.take(limit);
        // The next output posts a delivery of its own once this one has taken all.
        if (output.isEmpty())
            deliveryPosted = false;
        wasFull = wasFull && output.size() < outputLimit;
    }
    if (wasFull)
        wakeWorker();
    return slice;
}
