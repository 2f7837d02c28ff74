/*
 * Shows the remote desktop and queues what the user sends back. A paint copies the damaged part of
 * the shared frame into `shown` under the mutex, then draws that copy centred and, if it is too
 * large, scaled down. Keys, pointer moves and layout requests all leave as Input items through the
 * shared queue. The shared state can outlive the widget, so its back pointer is set here and
 * cleared on destruction.
 */
#include "rdp/rdp_view.h"
#include "rdp/rdp_shared.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
constexpr quint32 leftCtrl = 0x1D, leftAlt = 0x38, deleteKey = 0x153, leftWindows = 0x15B;
}

RdpView::RdpView(QWidget *parent) : QWidget(parent), shared(std::make_shared<RdpShared>())
{
    shared->view = this;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar = new QToolBar(this);
    // The event filter sees only the screen's events, so the toolbar's key buttons have to ask for
    // the lock themselves.
    toolbar->addAction(QStringLiteral("Ctrl+Alt+Del"), this, [this] {
        if (!userInputLocked())
            sendCtrlAltDel();
    });
    toolbar->addAction(QStringLiteral("Windows key"), this, [this] {
        if (!userInputLocked())
            sendWindowsKey();
    });
    toolbar->addAction(QStringLiteral("Full screen"), this, [this] {
        if (onFullScreen)
            onFullScreen();
    });
    screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("rdpScreen"));
    screen->setFocusPolicy(Qt::StrongFocus);
    screen->setMouseTracking(true);
    // paintScreen fills the whole area itself, so Qt need not clear it first, which could flicker.
    screen->setAttribute(Qt::WA_OpaquePaintEvent);
    screen->installEventFilter(this);
    layout->addWidget(toolbar);
    layout->addWidget(screen, 1);
    // Each resize restarts this timer, so dragging a window edge asks for one new layout, 400 ms
    // after the last change.
    timer.setSingleShot(true);
    timer.setInterval(400);
    connect(&timer, &QTimer::timeout, this, [this] { requestLayout(); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { takeClipboard(); });
}

std::shared_ptr<RdpShared> rdpViewShared(RdpView &view)
{
    return view.shared;
}

RdpView::~RdpView()
{
    // Others may still hold the shared state through rdpViewShared; taking the lock keeps the
    // pointer from changing while one of them holds the mutex.
    QMutexLocker lock(&shared->mutex);
    shared->view = nullptr;
}

QImage RdpView::frameCopy() const
{
    QMutexLocker lock(&shared->mutex);
    // A deep copy, so the caller's image stays as it is when the shared frame changes after the
    // unlock.
    return shared->frame.copy();
}

void RdpView::sendKey(quint32 scancode, bool pressed)
{
    RdpShared::Input item;
    item.kind = RdpShared::Input::Kind::Key;
    item.scancode = scancode;
    item.pressed = pressed;
    shared->queue(item);
}

// Takes desktop pixels, not widget positions as mouse() does. Button 0 only moves; any other is a
// full click of three items: button 1 queues flags 0x0800, 0x9000 and 0x1000 for move, press and
// release.
void RdpView::sendMouse(int x, int y, int button)
{
    RdpShared::Input item;
    item.kind = RdpShared::Input::Kind::Pointer;
    item.x = x;
    item.y = y;
    item.flags = 0x0800;
    shared->queue(item);
    if (button == 0)
        return;
    const quint16 buttonFlag = button == 1 ? 0x1000 : button == 2 ? 0x2000 : 0x4000;
    item.flags = buttonFlag | 0x8000;
    shared->queue(item);
    item.flags = buttonFlag;
    shared->queue(item);
}

void RdpView::sendCtrlAltDel()
{
    // Released in reverse order, so both modifiers are still held while Delete goes down and up.
    for (const quint32 code : {leftCtrl, leftAlt, deleteKey})
        sendKey(code, true);
    for (const quint32 code : {deleteKey, leftAlt, leftCtrl})
        sendKey(code, false);
}

void RdpView::sendWindowsKey()
{
    sendKey(leftWindows, true);
    sendKey(leftWindows, false);
}

QSize RdpView::wanted() const
{
    // Widget sizes are logical, the desktop's are device pixels: 800x600 at a ratio of 1.5 asks
    // for 1200x900.
    const qreal ratio = screen->devicePixelRatioF();
    return QSize(int(screen->width() * ratio), int(screen->height() * ratio));
}

QRect RdpView::placed() const
{
    QSize frameSize;
    {
        QMutexLocker lock(&shared->mutex);
        frameSize = shared->frame.size();
    }
    return placedFor(frameSize);
}

QRect RdpView::placedFor(QSize frameSize) const
{
    if (frameSize.isEmpty())
        return {};
    // A frame that fits keeps its own size, pixel for pixel; a larger one shrinks with its
    // proportions. At ratio 1, 1920x1080 on a 960x700 screen is drawn 960x540 at (0, 80).
    const QSizeF logical = QSizeF(frameSize) / screen->devicePixelRatioF();
    QSizeF drawn = logical;
    if (logical.width() > screen->width() || logical.height() > screen->height())
        drawn = logical.scaled(QSizeF(screen->size()), Qt::KeepAspectRatio);
    const QSize size = drawn.toSize();
    return QRect(QPoint((screen->width() - size.width()) / 2, (screen->height() - size.height()) / 2), size);
}

void RdpView::frameChanged(const QRect &)
{
    shared->repaintQueued = false;
    // update() only schedules a paint, so several changes before the next one are drawn together.
    screen->update();
}

// Only what changed is copied under the lock; scaling the whole frame for the screen
// happens outside it, so the client thread never waits for a paint.
void RdpView::takeFrame()
{
    QMutexLocker lock(&shared->mutex);
    const QImage &frame = shared->frame;
    // Clipped to the frame, since damage noted for a larger earlier size would make the row copy
    // below run past the image.
    const QRect area = shared->damaged & frame.rect();
    shared->damaged = QRect();
    if (frame.isNull()) {
        shown = QImage();
        return;
    }
    // With a new size or format there are no old pixels to build on, so the whole frame is taken.
    if (shown.size() != frame.size() || shown.format() != frame.format()) {
        shown = frame.copy();
        return;
    }
    // Counts on four bytes per pixel: an area 50 wide from x 10 copies 200 bytes per row, starting
    // at byte 40. An empty area has its bottom above its top, so no row is copied.
    const qsizetype lineBytes = qsizetype(area.width()) * 4;
    for (int y = area.top(); y <= area.bottom(); ++y)
        memcpy(shown.scanLine(y) + qsizetype(area.left()) * 4, frame.constScanLine(y) + qsizetype(area.left()) * 4,
               size_t(lineBytes));
}

void RdpView::paintScreen(QPaintEvent *)
{
    QPainter painter(screen);
    painter.fillRect(screen->rect(), Qt::black);
    // A locked tab shows its lock, as a locked terminal does, and nothing of the desktop.
    if (userInputLocked()) {
        // Returning before takeFrame leaves `damaged` uncleared for the first paint after
        // unlocking.
        paintLock(painter);
        return;
    }
    takeFrame();
    if (!shown.isNull())
        painter.drawImage(placedFor(shown.size()), shown);
}

void RdpView::paintLock(QPainter &painter)
{
    painter.setPen(QColor(0xe5, 0xe5, 0xe5));
    painter.drawText(screen->rect(), Qt::AlignCenter,
                     QStringLiteral("SESSION LOCKED\nUse Session \u2192 Unlock to continue"));
}

// A Layout item carries the wanted width and height in x and y.
void RdpView::requestLayout()
{
    const QSize size = wanted();
    RdpShared::Input item;
    item.kind = RdpShared::Input::Kind::Layout;
    item.x = size.width();
    item.y = size.height();
    shared->queue(item);
}
