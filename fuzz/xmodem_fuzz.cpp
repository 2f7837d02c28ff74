// The Xmodem and Ymodem receivers fed what a remote sender might send; the
// framing byte's choice picks an Xmodem download into a named file, else a
// Ymodem batch.

#include "xfer_feed.h"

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
    fuzzsupport::feedXfer(engine, data, size);
    if (batch)
        fuzzsupport::requireInside(folder, engine.finishedFiles());
    return 0;
}
