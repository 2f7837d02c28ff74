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

namespace {

// Input typed while the tab is disconnected waits for the next connection; a long
// disconnect must not hoard it without end.
constexpr size_t inputLimit = 4096;
constexpr quint16 pointerMove = 0x0800;

bool isMove(const RdpShared::Input &item)
{
    return item.kind == RdpShared::Input::Kind::Pointer && item.flags == pointerMove;
}

}  // namespace

void RdpShared::queue(const Input &item)
{
    {
        QMutexLocker lock(&mutex);
        // Of moves in a row only the last position matters.
        if (isMove(item) && !input.empty() && isMove(input.back()))
            input.back() = item;
        else if (input.size() < inputLimit)
            input.push_back(item);
        else
            return;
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
