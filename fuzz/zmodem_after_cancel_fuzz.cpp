// A Zmodem download cancelled at any byte of a sender's stream, then fed what a sender,
// its shell or a new program might send next. Nothing that arrives is lost or reordered:
// every byte is taken out as a verified frame, held, or handed on for the screen in the
// order it came.

#include "fuzz_support.h"

#include "transfer/zmodem.h"

#include <cstdio>
#include <vector>

namespace {

// ZRQINIT, a file's header and name, then its data in two subpackets.
QByteArray senderStream()
{
    QByteArray data(300, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 37 + 11);
    return zmodemHexHeader(zm::ZRQINIT, 0) + zmodemBinaryHeader(zm::ZFILE, zm::binaryFile, true)
           + zmodemSubpacket(QByteArray("f.bin\0" "600 0 100644", 18), zm::ZCRCW, true)
           + zmodemBinaryHeader(zm::ZDATA, 0, true) + zmodemSubpacket(data, zm::ZCRCG, true)
           + zmodemSubpacket(data, zm::ZCRCE, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::coreApplication();
    if (size < 2)
        return 0;
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("zmodem_after_cancel"));
    Zmodem engine;
    engine.downloadDirectory = folder;
    QByteArray shown;
    engine.onSend = [](const QByteArray &) {};
    engine.onShow = [&shown](const QByteArray &bytes) { shown += bytes; };
    engine.receive({});
    // The byte after the framing is where the cancel cuts the sender's stream.
    const QByteArray stream = senderStream();
    engine.feed(stream.left(qsizetype(data[1]) * stream.size() / 255));
    if (engine.mode == Zmodem::Mode::Idle)
        return 0;
    shown.clear();
    engine.cancel(QStringLiteral("Transfer cancelled."));
    // The rest comes after the cancel, cut as the framing byte says.
    std::vector<uint8_t> late{data[0]};
    late.insert(late.end(), data + 2, data + size);
    QByteArray fed;
    fuzzsupport::chunks(late.data(), late.size(), [&](const QByteArray &chunk) {
        fed += chunk;
        shown += engine.heardAfterCancel(chunk);
        return true;
    });
    engine.stopListening();
    if (shown.size() + engine.takenAfterCancel() != fed.size() || !fuzzsupport::isSubsequence(shown, fed)) {
        std::fprintf(stderr, "after the cancel %lld bytes came, %lld were shown and %lld taken out, or out of order\n",
                     qlonglong(fed.size()), qlonglong(shown.size()), qlonglong(engine.takenAfterCancel()));
        std::abort();
    }
    return 0;
}
