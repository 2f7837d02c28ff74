// An Xmodem download cancelled after one whole block and part of the next, then fed
// what a sender or its shell might still send. The input's second byte says where in
// the block the cancel comes; the framing byte's choice picks 1K blocks, else 128-byte
// ones. Nothing may be sent but the cancel, and what reaches the screen is the cut block
// and the input, in order, less what was taken out.

#include "xfer_feed.h"

#include "transfer/xmodem.h"

#include <cstdlib>

namespace {

QByteArray block(quint8 number, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + number);
    QByteArray out(1, size == 1024 ? '\x02' : '\x01');
    out.append(char(number));
    out.append(char(255 - number));
    out.append(data);
    const quint16 check = XYmodem::crc16(data);
    out.append(char(check >> 8));
    out.append(char(check & 0xff));
    return out;
}

bool onlyCancels(const std::vector<XferEvent> &events)
{
    const QByteArray cancel = QByteArray(8, '\x18') + QByteArray(8, '\x08');
    for (const XferEvent &event : events)
        if (event.kind == XferEvent::Send && event.bytes != cancel)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    fuzzsupport::coreApplication();
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("xmodem_after_cancel"));
    qint64 clock = 0;
    XYmodem engine(XYmodemSettings{[&clock] { return clock; }});
    engine.downloadDirectory = folder;
    const int blockSize = fuzzsupport::choice(data, size) ? 1024 : 128;
    (void)engine.receiveXmodem(folder + QStringLiteral("/download.bin"), {});
    (void)engine.feed(block(1, blockSize));
    const QByteArray second = block(2, blockSize);
    const QByteArray cut = second.first(data[1] % second.size());
    (void)engine.feed(cut);
    if (!onlyCancels(engine.cancel(QStringLiteral("cancelled"))))
        std::abort();
    QByteArray fed = cut;  // shown too when the block it began never verifies
    QByteArray shown;
    const uint8_t framing = data[0];
    std::vector<uint8_t> rest(data + 1, data + size);
    rest[0] = framing;  // the cut byte makes way for the framing of what follows
    fuzzsupport::chunks(rest.data(), rest.size(), [&](const QByteArray &chunk) {
        QByteArray out;
        if (!onlyCancels(engine.heardAfterCancel(chunk, &out)))
            std::abort();
        fed.append(chunk);
        shown.append(out);
        clock += 100;
        return true;
    });
    if (!fuzzsupport::isSubsequence(shown, fed))
        std::abort();
    return 0;
}
