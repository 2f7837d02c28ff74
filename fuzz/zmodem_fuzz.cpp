// A Zmodem download fed what a remote sender might send: headers, subpackets,
// escapes and cancels in any order.

#include "fuzz_support.h"

#include "transfer/zmodem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("zmodem"));
    Zmodem engine;
    engine.downloadDirectory = folder;
    engine.existingPolicy = fuzzsupport::choice(data, size) ? QStringLiteral("Overwrite") : QStringLiteral("Rename");
    bool finished = false;
    engine.onSend = [](const QByteArray &) {};
    engine.onFinished = [&finished](bool, const QString &, const QByteArray &) { finished = true; };
    engine.receive({});
    // Once onFinished has set the flag the callback returns false, which ends the feeding, so the
    // rest of the input does not reach an ended transfer.
    fuzzsupport::chunks(data, size, [&](const QByteArray &chunk) {
        engine.feed(chunk);
        return !finished;
    });
    // An input that runs out mid-transfer leaves the flag unset, so the transfer is cancelled
    // before its finished files are checked.
    if (!finished)
        engine.cancel(QStringLiteral("Zmodem: input ended."));
    fuzzsupport::requireInside(folder, engine.finishedFiles);
    return 0;
}
