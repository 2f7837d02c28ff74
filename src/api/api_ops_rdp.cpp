/*
 * Serves the "rdp." requests: it reports the picture of an RDP tab, or passes keys, mouse events
 * and Ctrl+Alt+Del to its view. apiRdpOp first checks the tab, its view and the lock, and then
 * chooses by operation name, so a new operation added below those checks is covered by them too.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "rdp/rdp_view.h"
#include "session/session.h"
#include "terminal/terminal.h"

#include <QColor>
#include <QImage>

namespace {

QJsonObject frameState(const SessionPage &page, const QJsonObject &request)
{
    // One copy of the frame serves the file, the size and the colour, so all three describe the
    // same moment.
    const QImage frame = page.rdpView()->frameCopy();
    const QString save = apiText(request, QStringLiteral("save"));
    if (!save.isEmpty())
        (void)frame.save(save);
    QJsonObject state{{"connected", apiConnected(page)}, {"width", frame.width()}, {"height", frame.height()}};
    // A null image has no pixel to read, so "center" is left out and the size is 0 by 0. For 800
    // by 600 the pixel is (400, 300).
    if (!frame.isNull())
        state.insert("center", QColor(frame.pixel(frame.width() / 2, frame.height() / 2)).name());
    return state;
}

} // namespace

QJsonObject apiRdpOp(MainWindow &window, const QString &op, const QJsonObject &request)
{
    SessionPage *page = apiTabById(window, apiText(request, QStringLiteral("tab")));
    if (!page || !page->rdpView())
        return apiError(QStringLiteral("No such RDP tab"));
    // A locked tab takes no input and shows nothing, whichever way it is reached.
    if (page->terminal->locked())
        return apiError(QStringLiteral("Session is locked"));
    RdpView &view = *page->rdpView();
    if (op == QLatin1String("rdp.state"))
        return frameState(*page, request);
    // Keys go out in list order: [29, 46, -46, -29] presses 29, then 46, and releases them in
    // reverse. Widening to 64 bits before qAbs matters for the smallest int, which has no positive
    // counterpart in 32 bits.
    if (op == QLatin1String("rdp.keys")) {
        // A positive value presses the scancode, a negative one releases it.
        for (const int value : apiInts(request, QStringLiteral("keys")))
            view.sendKey(quint32(qAbs(qint64(value))), value > 0);
    } else if (op == QLatin1String("rdp.mouse")) {
        view.sendMouse(apiInt(request, QStringLiteral("x")), apiInt(request, QStringLiteral("y")),
                       apiInt(request, QStringLiteral("button")));
    } else if (op == QLatin1String("rdp.ctrlaltdel")) {
        view.sendCtrlAltDel();
    } else {
        return apiError(QStringLiteral("Unknown RDP request"));
    }
    return QJsonObject{{"sent", true}};
}
