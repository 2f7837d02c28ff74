#include "session/transport.h"

Transport::Transport(QObject *parent) : QObject(parent) {}

Transport::~Transport() = default;

void Transport::resize(int, int) {}

void Transport::sendBreak(int) {}

void Transport::reportData(const QByteArray &bytes)
{
    if (onData && !bytes.isEmpty())
        onData(bytes);
}

void Transport::reportStatus(const QString &text)
{
    if (onStatus)
        onStatus(text);
}

void Transport::reportFinished(int code, const QString &reason)
{
    // A copy, so the owner may drop or replace the callback from inside it.
    if (const auto finished = onFinished)
        finished(code, reason);
}

void Transport::silence()
{
    onData = nullptr;
    onStatus = nullptr;
    onFinished = nullptr;
}
