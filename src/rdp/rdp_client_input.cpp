#include "rdp/rdp_context.h"

#include <algorithm>

void rdpSendInput(rdpContext *context, RdpSession &session, bool fitToTab)
{
    std::deque<RdpShared::Input> items;
    session.shared->clearWake();
    {
        QMutexLocker lock(&session.shared->mutex);
        if (session.shared->connection != session.number())
            return;
        items.swap(session.shared->input);
        // Keys and mouse queued while the tab was disconnected wait for the desktop: a
        // server still attaching the session (xrdp) drops what it gets before it draws.
        if (!session.painted) {
            using Kind = RdpShared::Input::Kind;
            const auto user = std::stable_partition(items.begin(), items.end(), [](const RdpShared::Input &item) {
                return item.kind == Kind::Layout || item.kind == Kind::Clipboard;
            });
            session.shared->input.insert(session.shared->input.begin(), user, items.end());
            items.erase(user, items.end());
        }
    }
    auto *channels = reinterpret_cast<Context *>(context);
    using Kind = RdpShared::Input::Kind;
    for (const RdpShared::Input &item : items) {
        switch (item.kind) {
        case Kind::Key:
            freerdp_input_send_keyboard_event_ex(context->input, item.pressed, FALSE, item.scancode);
            break;
        case Kind::Pointer:
            freerdp_input_send_mouse_event(context->input, item.flags, UINT16(qMax(0, item.x)),
                                           UINT16(qMax(0, item.y)));
            break;
        case Kind::Wheel:
            freerdp_input_send_mouse_event(context->input, item.flags, 0, 0);
            break;
        case Kind::Layout:
            if (fitToTab)
                rdpSendLayout(channels, QSize(item.x, item.y));
            break;
        case Kind::Clipboard:
            // Without the channel the text waits in clipboardText: the channel's first
            // format list offers it once the server is ready.
            if (channels->cliprdr)
                rdpClipboardAnnounce(channels->cliprdr);
            break;
        }
    }
}
