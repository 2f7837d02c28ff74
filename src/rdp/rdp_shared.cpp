#include "rdp/rdp_shared.h"
#include "rdp/rdp_transport.h"

#include <QMetaObject>
#include <winpr/synch.h>

// WinPR on Linux has no automatic-reset events: the client thread resets this one
// itself before it takes the input queue.
RdpShared::RdpShared() : wake(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

RdpShared::~RdpShared()
{
    if (wake)
        CloseHandle(wake);
}

void RdpShared::setWake()
{
    if (wake)
        SetEvent(wake);
}

void RdpShared::clearWake()
{
    if (wake)
        ResetEvent(wake);
}

void RdpShared::queue(const Input &item)
{
    {
        QMutexLocker lock(&mutex);
        input.push_back(item);
    }
    setWake();
}

void RdpShared::post(quint64 number, std::function<void(RdpTransport *)> call)
{
    // The lock keeps the transport alive while the call is queued: its stop(), run by
    // its destructor, clears `transport` under the same lock.
    QMutexLocker lock(&mutex);
    const QPointer<RdpTransport> target = transport;
    if (number != connection || !target)
        return;
    QMetaObject::invokeMethod(
        target.data(),
        [target, call = std::move(call)] {
            if (target)
                call(target.data());
        },
        Qt::QueuedConnection);
}
