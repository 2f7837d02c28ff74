#include "ssh/tab/ssh_shared.h"

#include "ssh/ssh_libssh.h"

#include <QMetaObject>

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
            if (target->generation == posted)
                fn(target);
        },
        Qt::QueuedConnection);
}

void LibsshShared::postData(const QByteArray &bytes)
{
    // Counted before the post: a call that is never queued belongs to a stopped
    // transport, whose worker gives up at its next round anyway.
    inFlight += bytes.size();
    post([bytes, self = shared_from_this()](LibsshTransport *target) {
        self->inFlight -= bytes.size();
        if (target->onData)
            target->onData(bytes);
    });
}
