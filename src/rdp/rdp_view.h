#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QKeyEvent;
class QMouseEvent;
class QPainter;
class QPaintEvent;
class QToolBar;
struct RdpShared;

// The remote desktop in a session tab: the latest frame scaled into the screen area,
// and the user's keys and mouse queued for the FreeRDP client thread.
class RdpView : public QWidget {
public:
    explicit RdpView(QWidget *parent = nullptr);
    ~RdpView() override;

    std::function<void()> onFullScreen;  // run by the toolbar's "Full screen"
    // Set by the tab: while it answers true, the user's keys, mouse and clipboard stay here.
    std::function<bool()> inputLocked;

    QImage frameCopy() const;
    void sendKey(quint32 scancode, bool pressed);
    void sendMouse(int x, int y, int button);
    void sendCtrlAltDel();
    void sendWindowsKey();
    QSize wanted() const;
    QRect placed() const;
    void frameChanged(const QRect &rect);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    friend class RdpTransport;
    friend std::shared_ptr<RdpShared> rdpViewShared(RdpView &view);

    void paintScreen(QPaintEvent *event);
    void paintLock(QPainter &painter);
    void takeFrame();
    void key(QKeyEvent *event, bool pressed);
    void mouse(QMouseEvent *event);
    void wheel(int delta);
    void requestLayout();
    void takeClipboard();
    QRect placedFor(QSize frameSize) const;
    bool userInputLocked() const { return inputLocked && inputLocked(); }

    std::shared_ptr<RdpShared> shared;
    QToolBar *toolbar = nullptr;
    QWidget *screen = nullptr;
    QTimer timer;
    QImage shown;  // the GUI thread's copy of the frame, painted without the lock
};

// The RDP scancode of an X11 key code (0x100 added for an extended key), 0 for none.
quint32 rdpScancode(quint32 code);
