// The Xmodem and Ymodem receivers fed what a remote sender might send; the
// framing byte's choice picks an Xmodem download into a named file, else a
// Ymodem batch.

#include "fuzz_support.h"

#include "transfer/xmodem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("xmodem"));
    XYmodem engine;
    engine.downloadDirectory = folder;
    const bool batch = !fuzzsupport::choice(data, size);
    if (batch)
        (void)engine.receive({});
    else
        (void)engine.receiveXmodem(folder + QStringLiteral("/download.bin"), {});
    fuzzsupport::chunks(data, size, [&](const QByteArray &chunk) {
        (void)engine.feed(chunk);
        (void)engine.tick();
        return engine.active();
    });
    if (engine.active())
        (void)engine.cancel(QStringLiteral("input ended"));
    if (batch)
        fuzzsupport::requireInside(folder, engine.finishedFiles);
    return 0;
}
