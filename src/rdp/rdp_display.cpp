/*
 * Asks the server, over the display-control channel, for a desktop of the size the view wants.
 * Requests are held back until the server's capabilities arrive; the handler for them then sends
 * the first layout itself. Later calls go through the same checks, so a size already sent is not
 * sent again.
 */
#include "rdp/rdp_context.h"
#include "rdp/rdp_view.h"

namespace {

Context &owner(DispClientContext *disp)
{
    return *static_cast<Context *>(disp->custom);
}

// Millimetres at 96 dots per inch.
UINT32 millimetres(int pixels)
{
    // 254 / 960 is 25.4 / 96 in whole numbers: 1920 pixels give 508 mm.
    return UINT32(pixels * 254 / 960);
}

UINT dispCaps(DispClientContext *disp, UINT32, UINT32, UINT32)
{
    Context &context = owner(disp);
    context.dispReady = TRUE;
    QSize size;
    {
        // Read on this thread while the lock keeps the view alive; a resize under way
        // sends its own Layout item afterwards.
        RdpShared &shared = *context.session->shared;
        QMutexLocker lock(&shared.mutex);
        if (shared.view)
            size = shared.view->wanted();
    }
    if (size.width() > 0 && size.height() > 0)
        rdpSendLayout(&context, size);
    return CHANNEL_RC_OK;
}

}  // namespace

bool rdpSendLayout(Context *context, QSize size)
{
    RdpSession &session = *context->session;
    if (!context->disp || !context->dispReady || size.width() <= 0 || size.height() <= 0 || size == session.lastLayout)
        return false;
    DISPLAY_CONTROL_MONITOR_LAYOUT monitor{};
    monitor.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
    // Clearing the lowest bit makes the width even, then both sides are kept within 200 to 8192:
    // 1367 x 150 is sent as 1366 x 200.
    monitor.Width = UINT32(qBound(200, size.width() & ~1, 8192));
    monitor.Height = UINT32(qBound(200, size.height(), 8192));
    monitor.PhysicalWidth = millimetres(int(monitor.Width));
    monitor.PhysicalHeight = millimetres(int(monitor.Height));
    monitor.Orientation = ORIENTATION_LANDSCAPE;
    monitor.DesktopScaleFactor = 100;
    monitor.DeviceScaleFactor = 100;
    if (context->disp->SendMonitorLayout(context->disp, 1, &monitor) != CHANNEL_RC_OK)
        return false;
    // Keeps the size asked for, not the adjusted one, since the check above compares against that;
    // after a failed send the same size can be tried again.
    session.lastLayout = size;
    return true;
}

void rdpDisplayAttach(Context *context, DispClientContext *disp)
{
    context->disp = disp;
    disp->custom = context;
    disp->DisplayControlCaps = dispCaps;
}
