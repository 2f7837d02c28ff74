/*
 * Passes text between the local clipboard and the remote desktop's over FreeRDP's clipboard
 * channel, with the shared clipboardText as the meeting point. Once attached, the handlers follow
 * the server's messages: its ready notice brings our capabilities and then our format list, and
 * its own format list brings a request for the text. Data that arrives is stored under the shared
 * mutex and then posted to the GUI thread, which owns the clipboard. A request from the server is
 * answered from the stored text, without touching the GUI clipboard.
 */
#include "rdp/rdp_clipboard.h"
#include "rdp/rdp_context.h"
#include "rdp/rdp_transport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtEndian>

namespace {

constexpr UINT32 unicodeText = 13;  // CF_UNICODETEXT
constexpr UINT16 responseOk = 0x0001, responseFail = 0x0002;
// The length of 12 is two 16-bit fields, type and length, and two 32-bit ones, version and flags.
constexpr UINT16 generalCapabilities = 1, generalCapabilitiesLength = 12;
constexpr UINT32 capabilitiesVersion2 = 2, longFormatNames = 0x2;

Context &owner(CliprdrClientContext *cliprdr)
{
    // Valid only after rdpClipboardAttach has stored the Context here.
    return *static_cast<Context *>(cliprdr->custom);
}

UINT sendCapabilities(CliprdrClientContext *cliprdr)
{
    CLIPRDR_GENERAL_CAPABILITY_SET general{};
    general.capabilitySetType = generalCapabilities;
    general.capabilitySetLength = generalCapabilitiesLength;
    general.version = capabilitiesVersion2;
    general.generalFlags = longFormatNames;
    CLIPRDR_CAPABILITIES capabilities{};
    capabilities.cCapabilitiesSets = 1;
    // The general set begins with the same type and length fields as the generic one, so the cast
    // lets the type say which set it is.
    capabilities.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET *>(&general);
    return cliprdr->ClientCapabilities(cliprdr, &capabilities);
}

UINT clipMonitorReady(CliprdrClientContext *cliprdr, const CLIPRDR_MONITOR_READY *)
{
    // Capabilities go before the first format list; if sending them fails, nothing is announced.
    const UINT result = sendCapabilities(cliprdr);
    return result == CHANNEL_RC_OK ? rdpClipboardAnnounce(cliprdr) : result;
}

UINT clipServerCaps(CliprdrClientContext *, const CLIPRDR_CAPABILITIES *)
{
    return CHANNEL_RC_OK;
}

UINT clipServerFormatList(CliprdrClientContext *cliprdr, const CLIPRDR_FORMAT_LIST *list)
{
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    response.common.msgFlags = responseOk;
    // The list is acknowledged before any data is asked for, and a failed send keeps the loop from
    // starting.
    UINT result = cliprdr->ClientFormatListResponse(cliprdr, &response);
    for (UINT32 i = 0; result == CHANNEL_RC_OK && list->formats && i < list->numFormats; ++i) {
        if (list->formats[i].formatId == unicodeText) {
            CLIPRDR_FORMAT_DATA_REQUEST request{};
            request.requestedFormatId = unicodeText;
            // Returning at the first match sends one request even if the list repeats the format.
            return cliprdr->ClientFormatDataRequest(cliprdr, &request);
        }
    }
    return result;
}

UINT clipServerFormatListResponse(CliprdrClientContext *, const CLIPRDR_FORMAT_LIST_RESPONSE *)
{
    return CHANNEL_RC_OK;
}

UINT clipServerDataRequest(CliprdrClientContext *cliprdr, const CLIPRDR_FORMAT_DATA_REQUEST *request)
{
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    if (request->requestedFormatId != unicodeText) {
        // A format we never announced still gets a reply, marked as failed and without data.
        response.common.msgFlags = responseFail;
        return cliprdr->ClientFormatDataResponse(cliprdr, &response);
    }
    QString text;
    {
        RdpShared &shared = *owner(cliprdr).session->shared;
        // Only the copy is made under the lock; converting and sending must not hold up the GUI
        // thread.
        QMutexLocker lock(&shared.mutex);
        text = shared.clipboardText;
    }
    const QByteArray wire = rdpClipboardWire(text);
    response.common.msgFlags = responseOk;
    response.common.dataLen = UINT32(wire.size());
    // The response points into wire, so wire has to live until the send returns.
    response.requestedFormatData = reinterpret_cast<const BYTE *>(wire.constData());
    return cliprdr->ClientFormatDataResponse(cliprdr, &response);
}

UINT clipServerDataResponse(CliprdrClientContext *cliprdr, const CLIPRDR_FORMAT_DATA_RESPONSE *response)
{
    // A refused or empty response leaves the stored text as it was and is not reported as a
    // channel error.
    if (!(response->common.msgFlags & responseOk) || !response->requestedFormatData || response->common.dataLen == 0)
        return CHANNEL_RC_OK;
    const QString text = rdpClipboardText(QByteArray(reinterpret_cast<const char *>(response->requestedFormatData),
                                                     qsizetype(response->common.dataLen)));
    RdpSession &session = *owner(cliprdr).session;
    {
        // The lock must end before post(), which takes the same non-recursive mutex and would
        // otherwise deadlock.
        QMutexLocker lock(&session.shared->mutex);
        session.shared->clipboardText = text;
    }
    // The change notice this causes finds the text stored already and announces nothing.
    session.post([text](RdpTransport *) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->text() != text)
            clipboard->setText(text);
    });
    return CHANNEL_RC_OK;
}

}  // namespace

QByteArray rdpClipboardWire(const QString &text)
{
    QString lines = text;
    // Existing CR LF pairs are reduced first, or the next step would turn them into CR CR LF.
    // "a\r\nb\nc" becomes "a\r\nb\r\nc".
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Two bytes for each UTF-16 unit and two zero bytes as the NUL: "ab" takes 6, an empty text 2.
    QByteArray wire(lines.size() * 2 + 2, '\0');
    qToLittleEndian<char16_t>(lines.utf16(), lines.size(), wire.data());
    return wire;
}

QString rdpClipboardText(const QByteArray &wire)
{
    // Integer division drops an odd last byte: 7 bytes give 3 characters.
    QString text(wire.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(wire.constData(), text.size(), text.data());
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

UINT rdpClipboardAnnounce(CliprdrClientContext *cliprdr)
{
    // Offers the format only; the text itself is read when the server asks, so it is the one
    // stored at that moment.
    CLIPRDR_FORMAT format{};
    format.formatId = unicodeText;
    CLIPRDR_FORMAT_LIST list{};
    list.numFormats = 1;
    list.formats = &format;
    return cliprdr->ClientFormatList(cliprdr, &list);
}

void rdpClipboardAttach(Context *context, CliprdrClientContext *cliprdr)
{
    context->cliprdr = cliprdr;
    // Set before the handlers, which find their Context through it.
    cliprdr->custom = context;
    cliprdr->MonitorReady = clipMonitorReady;
    cliprdr->ServerCapabilities = clipServerCaps;
    cliprdr->ServerFormatList = clipServerFormatList;
    cliprdr->ServerFormatListResponse = clipServerFormatListResponse;
    cliprdr->ServerFormatDataRequest = clipServerDataRequest;
    cliprdr->ServerFormatDataResponse = clipServerDataResponse;
}
