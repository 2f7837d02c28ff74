/*
 * Gives the transfer engines their shared event queue and result texts. The queue functions and
 * hear() append to pending in the order things happen, and takeEvents() hands the whole list over
 * and leaves it empty. PeerText decides which bytes outside the protocol reach the screen, so an
 * engine has to report its protocol bytes through heardProtocol() for line ends to be sorted
 * correctly.
 */
#include "transfer/xfer.h"

#include <algorithm>

Xfer::~Xfer() = default;

// By default nothing is recognised as belonging to the cancelled transfer, so all bytes go back to
// the caller.
std::vector<XferEvent> Xfer::heardAfterCancel(const QByteArray &bytes, QByteArray *rest)
{
    if (rest)
        *rest = bytes;
    return {};
}

void Xfer::queueSend(const QByteArray &bytes, int pauseUs)
{
    XferEvent event;
    event.kind = XferEvent::Send;
    event.bytes = bytes;
    event.pauseUs = pauseUs;
    pending.push_back(std::move(event));
}

void Xfer::queueProgress(const QString &name, qint64 done, qint64 total)
{
    XferEvent event;
    event.kind = XferEvent::Progress;
    event.text = name;
    event.done = done;
    event.total = total;
    pending.push_back(std::move(event));
}

void Xfer::queueFinished(bool ok, const QString &text)
{
    XferEvent event;
    event.kind = XferEvent::Finished;
    event.text = text;
    event.ok = ok;
    pending.push_back(std::move(event));
}

bool PeerText::hear(char byte, QByteArray &shown)
{
    if (!xferIsShown(byte))
        return false;  // NUL, XON and the like: line noise, not for the screen
    const bool text = xferIsText(byte);
    // A layout byte right after a packet is held back. After a packet, "\r\nok\r\n" shows nothing
    // for the first two bytes, "\r\no" at the "o", and then each byte as it comes.
    if (!text && !inText) {
        unshownEnds.append(byte);
        return false;
    }
    shown.append(unshownEnds);
    unshownEnds.clear();
    shown.append(byte);
    inText = true;
    return text;
}

void PeerText::protocol()
{
    unshownEnds.clear();
    inText = false;
}

bool Xfer::hear(char byte)
{
    // Appends to the last event only while that is a Show event, so a run of text stays one event
    // and text after a Send or Progress keeps its place in the order.
    const bool open = !pending.empty() && pending.back().kind == XferEvent::Show;
    QByteArray fresh;
    const bool text = heard.hear(byte, open ? pending.back().bytes : fresh);
    if (!fresh.isEmpty()) {
        XferEvent event;
        event.kind = XferEvent::Show;
        event.bytes = std::move(fresh);
        pending.push_back(std::move(event));
    }
    return text;
}

void Xfer::heardProtocol()
{
    heard.protocol();
}

std::vector<XferEvent> Xfer::takeEvents()
{
    const auto finished = std::find_if(pending.begin(), pending.end(), [](const XferEvent &event) {
        return event.kind == XferEvent::Finished;
    });
    // Without a Finished event, leftover stays for a later call.
    if (finished != pending.end()) {
        finished->bytes = leftover;
        leftover.clear();
    }
    std::vector<XferEvent> events;
    events.swap(pending);
    return events;
}

QString xferResultText(const QString &protocol, bool ok, const QString &failure,
                       const QStringList &files, qint64 elapsedMs)
{
    if (!ok)
        return protocol + QStringLiteral(": ") + failure;
    if (files.isEmpty())
        return protocol + QStringLiteral(": nothing transferred.");
    const double seconds = std::max(0.001, elapsedMs / 1000.0);
    // The two-argument arg() fills %2 and %3 in one pass, so a file name containing "%3" is not
    // taken for a placeholder. With one decimal, 3400 ms reads 3.4.
    QString text = protocol + QStringLiteral(": %1 file(s) in %2 s: %3")
                                  .arg(files.size())
                                  .arg(QString::number(seconds, 'f', 1), files.join(QStringLiteral(", ")));
    if (!failure.isEmpty())
        text += QStringLiteral(" (") + failure + QLatin1Char(')');
    return text;
}

QString xferListed(const QString &label, const QStringList &files)
{
    if (files.isEmpty())
        return {};
    // Starts with a space so that it can be appended directly to a sentence.
    return QLatin1Char(' ') + label + QStringLiteral(": ") + files.join(QStringLiteral(", ")) + QLatin1Char('.');
}
