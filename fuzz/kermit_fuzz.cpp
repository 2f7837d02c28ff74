// The Kermit receiver fed what a remote Kermit might send: Send-Init with any
// parameters, file headers, attributes, data and end packets.

#include "xfer_feed.h"

#include "transfer/kermit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("kermit"));
    Kermit engine;
    engine.downloadDirectory = folder;
    (void)engine.receive({});
    fuzzsupport::feedXfer(engine, data, size);
    fuzzsupport::requireInside(folder, engine.finishedFiles);
    return 0;
}
