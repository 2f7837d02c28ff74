// The Kermit receiver fed what a remote Kermit might send: Send-Init with any
// parameters, file headers, attributes, data and end packets.

#include "fuzz_support.h"

#include "transfer/kermit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("kermit"));
    Kermit engine;
    engine.downloadDirectory = folder;
    (void)engine.receive({});
    fuzzsupport::chunks(data, size, [&](const QByteArray &chunk) {
        (void)engine.feed(chunk);
        (void)engine.tick();
        return engine.active();
    });
    if (engine.active())
        (void)engine.cancel(QStringLiteral("input ended"));
    fuzzsupport::requireInside(folder, engine.finishedFiles);
    return 0;
}
