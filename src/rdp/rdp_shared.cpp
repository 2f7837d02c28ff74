#include "rdp/rdp_shared.h"
#include "rdp/rdp_transport.h"

#include <QMetaObject>
#include <freerdp/freerdp.h>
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

bool RdpShared::post(quint64 number, std::function<void(RdpTransport *)> call)
{
    // The lock keeps the transport alive while the call is queued: its stop(), run by
    // its destructor, clears `transport` under the same lock.
    QMutexLocker lock(&mutex);
    const QPointer<RdpTransport> target = transport;
    if (number != connection || !target)
        return false;
    QMetaObject::invokeMethod(
        target.data(),
        [target, call = std::move(call)] {
            if (target)
                call(target.data());
        },
        Qt::QueuedConnection);
    return true;
}

void RdpConnection::cancel()
{
    stop = true;
    {
        QMutexLocker lock(&contextMutex);
        if (context)
            freerdp_abort_connect_context(static_cast<rdpContext *>(context));
    }
    // Taken so that a thread between its check of the flag and its wait still hears this.
    std::lock_guard lock(answerMutex);
    answerChanged.notify_all();
}

quint64 RdpConnection::nextQuestion()
{
    std::lock_guard lock(answerMutex);
    answered.reset();
    return ++asked;
}

RdpAnswer RdpConnection::awaitAnswer(quint64 question, std::chrono::milliseconds bound)
{
    std::unique_lock lock(answerMutex);
    answerChanged.wait_for(lock, bound, [this, question] { return stop || asked != question || answered; });
    if (stop || asked != question || !answered)
        return {};
    RdpAnswer given = std::move(*answered);
    answered = RdpAnswer{};  // kept engaged: a late second answer is not taken
    return given;
}

void RdpConnection::answer(quint64 question, RdpAnswer given)
{
    std::lock_guard lock(answerMutex);
    if (question != asked || answered)
        return;
    answered = std::move(given);
    answerChanged.notify_all();
}
