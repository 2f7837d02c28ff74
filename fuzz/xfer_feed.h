#pragma once

// Drives a byte-driven transfer engine, already started, as a session tab does:
// every chunk of the input, then the periodic tick, until the engine is done.

#include "fuzz_support.h"

#include "transfer/xfer.h"

namespace fuzzsupport {

inline void feedXfer(Xfer &engine, const uint8_t *data, size_t size)
{
    chunks(data, size, [&](const QByteArray &chunk) {
        (void)engine.feed(chunk);
        (void)engine.tick();
        return engine.active();
    });
    if (engine.active())
        (void)engine.cancel(QStringLiteral("input ended"));
}

} // namespace fuzzsupport
