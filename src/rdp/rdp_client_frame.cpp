/*
 * Carries the picture from FreeRDP's drawing buffer to the image the view paints. After
 * connecting, and after a change of desktop size, the whole buffer is copied; in between, endPaint
 * hands over just the rectangle FreeRDP marked as changed. The copy runs under the shared mutex,
 * and a queued call tells the view to repaint.
 */
#include "rdp/rdp_context.h"
#include "rdp/rdp_view.h"

#include <QMetaObject>
#include <freerdp/gdi/gdi.h>

namespace {

// FreeRDP draws into the GDI buffer on this thread; only the painted rectangle is
// copied, under the lock, so the view never reads a half-written buffer.
void copyFrame(rdpContext *context, QRect area)
{
    rdpGdi *gdi = context->gdi;
    // With a buffer of 800 x 600, an area 20 wide starting at x = 790 is cut to 10 pixels, so 40
    // bytes per line are copied and none beyond the buffer.
    area &= QRect(0, 0, int(gdi->width), int(gdi->height));
    if (area.isEmpty())
        return;
    RdpSession &session = rdpSession(context);
    RdpShared &shared = *session.shared;
    QMutexLocker lock(&shared.mutex);
    // The shared state has passed to another connection, whose picture must not be overwritten.
    if (shared.connection != session.number())
        return;
    // A new QImage starts with undefined pixels, which is why connecting and resizing copy the
    // whole frame.
    if (shared.frame.size() != QSize(int(gdi->width), int(gdi->height))) {
        shared.frame = QImage(int(gdi->width), int(gdi->height), QImage::Format_RGB32);
        shared.damaged = shared.frame.rect();
    }
    shared.damaged |= area;
    const qsizetype lineBytes = qsizetype(area.width()) * 4;
    // Source lines are found through the stride, which may be more than width times four.
    for (int y = area.top(); y <= area.bottom(); ++y)
        memcpy(shared.frame.scanLine(y) + qsizetype(area.left()) * 4,
               gdi->primary_buffer + qsizetype(y) * gdi->stride + qsizetype(area.left()) * 4, size_t(lineBytes));
    // One repaint in flight is enough: it paints whatever the frame holds by then.
    if (shared.view && !shared.repaintQueued.exchange(true)) {
        const QPointer<RdpView> view = shared.view;
        QMetaObject::invokeMethod(
            view.data(),
            [view, area] {
                if (view)
                    view->frameChanged(area);
            },
            Qt::QueuedConnection);
    }
}

void copyWholeFrame(rdpContext *context)
{
    copyFrame(context, QRect(0, 0, int(context->gdi->width), int(context->gdi->height)));
}

BOOL endPaint(rdpContext *context)
{
    HGDI_WND window = context->gdi->primary->hdc->hwnd;
    if (!window->invalid->null) {
        // From the first real paint on, rdpSendInput lets held keys and mouse events through; the
        // copy made on connecting does not count.
        rdpSession(context).painted = true;
        copyFrame(context, QRect(window->invalid->x, window->invalid->y, window->invalid->w, window->invalid->h));
        window->invalid->null = TRUE;
        window->ninvalid = 0;
    }
    return TRUE;
}

BOOL desktopResize(rdpContext *context)
{
    const BOOL resized = gdi_resize(context->gdi, freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth),
                                    freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight));
    if (resized)
        copyWholeFrame(context);
    return resized;
}

}  // namespace

// gdi_init comes first because it creates context->gdi, which the callbacks and the copy read.
// Returning FALSE makes the connection fail.
BOOL rdpPostConnect(freerdp *instance)
{
    if (!gdi_init(instance, PIXEL_FORMAT_BGRX32))
        return FALSE;
    instance->context->update->EndPaint = endPaint;
    instance->context->update->DesktopResize = desktopResize;
    copyWholeFrame(instance->context);
    return TRUE;
}

// Frees FreeRDP's buffer only; the shared frame is memory of its own and keeps the last picture.
void rdpPostDisconnect(freerdp *instance)
{
    gdi_free(instance);
}
