#include "session/session.h"

#include "session/transport.h"
#include "transfer/kermit.h"
#include "transfer/xmodem.h"

namespace {

constexpr qsizetype kermitTailSize = 3;  // one byte short of a Send-Init's start

using Kind = SessionPage::TransferKind;

QString transferTitle(Kind kind)
{
    switch (kind) {
    case Kind::XmodemSend: return QStringLiteral("Xmodem upload");
    case Kind::Xmodem1kSend: return QStringLiteral("Xmodem-1K upload");
    case Kind::XmodemReceive: return QStringLiteral("Xmodem download");
    case Kind::YmodemSend: return QStringLiteral("Ymodem upload");
    case Kind::YmodemReceive: return QStringLiteral("Ymodem download");
    case Kind::KermitSend: return QStringLiteral("Kermit upload");
    case Kind::KermitReceive: return QStringLiteral("Kermit download");
    }
    return {};
}

} // namespace

void SessionPage::prepareEngine(Xfer &engine) const
{
    engine.downloadDirectory = profile.value("downloadDirectory").toString();
    engine.existingPolicy = profile.value("zmodemExisting").toString(QStringLiteral("Rename"));
}

bool SessionPage::startTransfer(TransferKind kind, const QStringList &files)
{
    const auto refuse = [this](const QString &text) {
        if (onMessage)
            onMessage(text);
        return false;
    };
    if (profile.value("protocol").toString() == QLatin1String("RDP"))
        return refuse(QStringLiteral("File transfer is not available on RDP tabs."));
    const bool busy = zmodem || zmodemChooserOpen || (xfer && xfer->active());
    if (!transport || !transport->running)
        return refuse(busy ? QStringLiteral("A file transfer is already running.") : QStringLiteral("Not connected."));
    if (busy)
        return refuse(QStringLiteral("A file transfer is already running."));

    cancelledXfer.reset();
    transferSending = kind == Kind::XmodemSend || kind == Kind::Xmodem1kSend || kind == Kind::YmodemSend
                      || kind == Kind::KermitSend;
    transferName = transferTitle(kind);
    transferProgress(transferName);

    const QString first = files.value(0);
    std::vector<XferEvent> events;
    std::unique_ptr<Xfer> engine;
    if (kind == Kind::KermitSend || kind == Kind::KermitReceive) {
        auto kermit = std::make_unique<Kermit>();
        prepareEngine(*kermit);
        events = kind == Kind::KermitSend ? kermit->upload(files, {}) : kermit->receive({});
        engine = std::move(kermit);
    } else {
        auto xy = std::make_unique<XYmodem>(XYmodemSettings{xymodemClock});
        prepareEngine(*xy);
        switch (kind) {
        case Kind::XmodemSend: events = xy->uploadXmodem(first, false, {}); break;
        case Kind::Xmodem1kSend: events = xy->uploadXmodem(first, true, {}); break;
        case Kind::XmodemReceive: events = xy->receiveXmodem(first, {}); break;
        case Kind::YmodemSend: events = xy->upload(files, {}); break;
        default: events = xy->receive({}); break;
        }
        engine = std::move(xy);
    }
    xfer = std::move(engine);
    startXferTick();
    handleXfer(events);
    return true;
}

// A host that starts a Kermit send by itself (a Send-Init packet in its output)
// starts a download here. The last bytes of the previous chunk join this one so a
// packet split between two reads is still found.
bool SessionPage::startKermitDownload(const QByteArray &bytes)
{
    const QByteArray joined = kermitTail + bytes;
    const qsizetype found = Kermit::detect(joined);
    if (found < 0) {
        // From the joined bytes: reads shorter than the tail must not drop what came before.
        kermitTail = joined.right(kermitTailSize);
        return false;
    }
    const QByteArray initial = splitAtTransferStart(kermitTail, bytes, found);

    auto engine = std::make_unique<Kermit>();
    prepareEngine(*engine);
    Kermit *kermit = engine.get();
    xfer = std::move(engine);
    transferName = QStringLiteral("Kermit download");
    transferSending = false;
    transferProgress(transferName);
    // Ticked like every other transfer: a sender that vanishes must time out and free the tab.
    startXferTick();
    handleXfer(kermit->receive(initial));
    return true;
}
