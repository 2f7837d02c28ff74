/*
 * Turns the screen widget's Qt events into input items for the remote desktop. The filter first
 * swallows keys, mouse and wheel while the tab is locked; otherwise key(), mouse() and wheel()
 * translate them and queue the result. Painting, the delayed layout request and the clipboard
 * offer start from the same filter. Events it answers with false still get the widget's normal
 * handling.
 */
#include "rdp/rdp_shared.h"
#include "rdp/rdp_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {
constexpr quint16 pointerMove = 0x0800, pointerDown = 0x8000, wheelPositive = 0x0200, wheelNegative = 0x0300;
}

bool RdpView::eventFilter(QObject *object, QEvent *event)
{
    if (object != screen)
        return false;
    // A locked tab lets nobody at this desk drive the remote desktop.
    if (userInputLocked()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
            return true;
        case QEvent::ShortcutOverride:
            // Not accepted, so the main window's shortcuts keep working while the tab is locked.
            return false;
        default:
            break;
        }
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press; without this case the server would see
    // a release with no press before it.
    case QEvent::MouseButtonDblClick:
        screen->setFocus(Qt::MouseFocusReason);
        mouse(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        mouse(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::KeyPress:
        key(static_cast<QKeyEvent *>(event), true);
        return true;
    case QEvent::KeyRelease:
        // A held key repeats as presses alone, and the server gets one release when it is really
        // let go.
        if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
            key(static_cast<QKeyEvent *>(event), false);
        return true;
    case QEvent::Paint:
        paintScreen(static_cast<QPaintEvent *>(event));
        return true;
    case QEvent::Resize:
        timer.start();
        return false;
    case QEvent::Show:
    case QEvent::WindowActivate:
        takeClipboard();
        return false;
    case QEvent::Wheel:
        wheel(static_cast<QWheelEvent *>(event)->angleDelta().y());
        return true;
    case QEvent::ShortcutOverride:
        // Keys meant for the remote desktop must not trigger the main window's shortcuts.
        event->accept();
        return true;
    default:
        return false;
    }
}

void RdpView::wheel(int delta)
{
    if (delta == 0)
        return;
    // The bound keeps the rotation within the bits below the 0x0200 flag. A negative one sets
    // 0x0100 as its sign and keeps its low byte: 120 gives 0x0278, -120 gives 0x0388.
    delta = qBound(-255, delta, 255);
    RdpShared::Input item;
    item.kind = RdpShared::Input::Kind::Wheel;
    item.flags = delta > 0 ? quint16(wheelPositive + delta) : quint16(wheelNegative + (delta & 0xFF));
    shared->queue(item);
}

void RdpView::key(QKeyEvent *event, bool pressed)
{
    // The held Ctrl and Alt already went to the server when they were pressed.
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    if (pressed && event->key() == Qt::Key_End && (event->modifiers() & ctrlAlt) == ctrlAlt) {
        sendKey(0x153, true);
        sendKey(0x153, false);
        return;
    }
    const quint32 scancode = rdpScancode(event->nativeScanCode());
    // Keys without a scancode are dropped.
    if (scancode != 0)
        sendKey(scancode, pressed);
}

void RdpView::mouse(QMouseEvent *event)
{
    // A move carries only its own flag. A left press gives 0x9000, its release 0x1000; other
    // buttons than these three are not sent.
    quint16 flags = pointerMove;
    if (event->type() != QEvent::MouseMove) {
        switch (event->button()) {
        case Qt::LeftButton: flags = 0x1000; break;
        case Qt::RightButton: flags = 0x2000; break;
        case Qt::MiddleButton: flags = 0x4000; break;
        default: return;
        }
        if (event->type() != QEvent::MouseButtonRelease)
            flags |= pointerDown;
    }
    RdpShared::Input item;
    item.kind = RdpShared::Input::Kind::Pointer;
    item.flags = flags;
    QSize frame;
    {
        QMutexLocker lock(&shared->mutex);
        // Read once, so that the placement and the scaling below work from the same size even if
        // the frame changes meanwhile.
        frame = shared->frame.size();
    }
    const QRect rect = placedFor(frame);
    if (rect.width() <= 0 || rect.height() <= 0 || frame.isEmpty())
        return;
    const QPointF at = event->position();
    // Undoes the placement: with a 1920 wide frame drawn 960 wide from x 0, position 480 becomes
    // 960. A point on the black border is moved to the nearest edge, at most 1919 here.
    item.x = qBound(0, int((at.x() - rect.x()) * frame.width() / rect.width()), frame.width() - 1);
    item.y = qBound(0, int((at.y() - rect.y()) * frame.height() / rect.height()), frame.height() - 1);
    shared->queue(item);
}
