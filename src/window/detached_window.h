#pragma once

#include <QMainWindow>
#include <functional>

// A top-level window holding one tab group that left the main window. It has no
// parent and deletes itself when closed; onClose runs first so that its tabs can
// go back to the main window instead of being closed with it.
class DetachedWindow : public QMainWindow {
public:
    DetachedWindow();
    ~DetachedWindow() override;

    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent *event) override;
};
