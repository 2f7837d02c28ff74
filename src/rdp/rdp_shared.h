#pragma once

#include "rdp/rdp_questions.h"

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class RdpTransport;
class RdpView;

// What the GUI thread and a FreeRDP client thread share. The view owns one for its
// life; the current transport and every client thread hold a share.
struct RdpShared {
    struct Input {
        enum class Kind { Key = 0, Pointer = 1, Wheel = 2, Layout = 3, Clipboard = 4 };
        Kind kind = Kind::Key;
        quint32 scancode = 0;  // 0x100 added for an extended key
        bool pressed = false;
        quint16 flags = 0;     // RDP pointer flags
        qint32 x = 0;          // remote pixels; for Layout the wanted width
        qint32 y = 0;          // remote pixels; for Layout the wanted height
    };

    RdpShared();
    ~RdpShared();
    RdpShared(const RdpShared &) = delete;
    RdpShared &operator=(const RdpShared &) = delete;

    QMutex mutex;  // guards everything below
    QImage frame;  // 32-bit RGB; null until the first paint of a connection
    QRect damaged; // the part of `frame` changed since the view last took it
    QPointer<RdpView> view;
    QPointer<RdpTransport> transport;
    // Number of the connection allowed to draw, read input and post. A client thread of
    // an earlier connection that has not yet noticed its stop sees a newer number here
    // and leaves the frame, the queue and the tab alone.
    quint64 connection = 0;
    std::deque<Input> input;
    std::atomic_bool repaintQueued{false};  // a repaint of the view is on its way
    QString clipboardText;

    void queue(const Input &item);  // appends under the mutex (bounded; moves in a row merge), then sets wake
    void setWake();
    void clearWake();
    void *wakeHandle() const { return wake; }

    // Hands a call to the GUI thread; dropped unless `number` is still the current
    // connection and its transport still exists when the call runs. False when it is
    // dropped at once.
    bool post(quint64 number, std::function<void(RdpTransport *)> call);

private:
    void *wake = nullptr;  // WinPR event, reset by the client thread
};

// One connection's own stop flag; the transport that started it and its client
// thread share it, so a reconnect can never clear the flag an old thread waits for.
struct RdpConnection {
    std::atomic_bool stop{false};
    quint64 number = 0;
    QMutex contextMutex;        // guards context against the thread freeing it
    void *context = nullptr;    // rdpContext while connecting/connected, for abort

    // Sets the stop flag, breaks a connect still waiting for the server and wakes a
    // client thread waiting for the user's answer.
    void cancel();

    // A question the client thread waits for is numbered, so an answer meant for an
    // earlier one (its dialog closed late) cannot stand for it.
    quint64 nextQuestion();
    // The client thread's wait: the answer, or a refusal once the connection stops or
    // `bound` passes.
    RdpAnswer awaitAnswer(quint64 question, std::chrono::milliseconds bound);
    // The GUI thread's side: the first answer to the question waited for counts.
    void answer(quint64 question, RdpAnswer given);

private:
    std::mutex answerMutex;
    std::condition_variable answerChanged;
    quint64 asked = 0;
    std::optional<RdpAnswer> answered;
};
