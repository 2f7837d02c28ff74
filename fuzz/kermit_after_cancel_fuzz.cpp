// A Kermit download or upload cancelled at any point of the packet in flight, then fed
// late bytes: the rest of that packet, then the input. What goes on to the screen is the
// packet's bytes and the late ones in order with nothing added, and nothing but error
// packets goes out.
//
// After the framing byte: one byte choosing the data packet's length, one choosing where
// in it the cancel falls, then the late bytes. The high bit of the framing byte picks an
// upload (the packet in flight is the receiver's acknowledgement).

#include "fuzz_support.h"

#include "transfer/kermit.h"

#include <QFile>

namespace {

// gkermit's own Send-Init fields: check type 3, repeat prefix, long packets.
const QByteArray peerInit("~' @-#Y3~*!J*0+++J\"U1");

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void takeSends(const std::vector<XferEvent> &events, bool cancelled)
{
    for (const XferEvent &event : events) {
        if (event.kind != XferEvent::Send || !cancelled)
            continue;
        require(event.bytes.size() > 4 && event.bytes[0] == Kermit::SOH && event.bytes[3] == 'E',
                "only an error packet goes out after the cancel");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    fuzzsupport::coreApplication();
    const QString folder = fuzzsupport::scratchFolder(QStringLiteral("kermit_after_cancel"));
    const bool upload = fuzzsupport::choice(data, size);
    Kermit engine;
    engine.downloadDirectory = folder;
    Kermit peer;  // builds the other side's packets
    QByteArray inFlight;
    if (upload) {
        const QString path = folder + QStringLiteral("/up.bin");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(100000, 'u')) != 100000)
            std::abort();
        file.close();
        takeSends(engine.upload({path}, peer.build('Y', 0, peerInit, 1)), false);
        peer.params.checkType = 3;
        takeSends(engine.feed(peer.build('Y', 1, {}, 3)), false);
        inFlight = peer.build('Y', 2, {}, 3);
    } else {
        takeSends(engine.receive(peer.build('S', 0, peerInit, 1)), false);
        peer.params.checkType = 3;
        takeSends(engine.feed(peer.build('F', 1, "f.bin", 3)), false);
        QByteArray letters;
        for (int i = 0; i < 10 + data[1] * 8; ++i)
            letters += char('a' + i % 26);
        inFlight = peer.build('D', 2, letters, 3);
    }
    const qsizetype cut = data[2] % (inFlight.size() + 1);
    takeSends(engine.feed(inFlight.left(cut)), false);
    takeSends(engine.cancel(QStringLiteral("Transfer cancelled.")), true);
    require(!engine.active(), "the cancel ends the transfer");

    // The framing byte, then the late bytes: the packet's rest, then the input.
    QByteArray framed(1, char(data[0]));
    framed += inFlight.mid(cut);
    framed += QByteArray(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
    const QByteArray late = framed.mid(1);
    QByteArray shown;
    fuzzsupport::chunks(reinterpret_cast<const uint8_t *>(framed.constData()), size_t(framed.size()),
                        [&](const QByteArray &chunk) {
                            const bool listening = engine.listensAfterCancel();
                            QByteArray rest;
                            takeSends(engine.heardAfterCancel(chunk, &rest), true);
                            require(listening || rest == chunk, "once listening ends, every byte goes on");
                            shown += rest;
                            return true;
                        });
    // The packet in flight's first part is shown too when the packet never verifies.
    require(fuzzsupport::isSubsequence(shown, inFlight.left(cut) + late),
            "what goes on is the packet's bytes and the late ones in order, nothing added");
    require(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty(),
            "a cancelled download leaves no partial file");
    return 0;
}
