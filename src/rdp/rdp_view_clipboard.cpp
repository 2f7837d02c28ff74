#include "rdp/rdp_shared.h"
#include "rdp/rdp_view.h"

#include <QClipboard>
#include <QGuiApplication>

// Local text reaches the server only while this desktop is the tab in front of the
// focused window: whatever the user copies elsewhere is offered when they come back.
void RdpView::takeClipboard()
{
    if (!screen->isVisible() || !screen->isActiveWindow() || userInputLocked())
        return;
    const QString text = QGuiApplication::clipboard()->text();
    {
        QMutexLocker lock(&shared->mutex);
        if (text == shared->clipboardText)
            return;
        shared->clipboardText = text;
        RdpShared::Input item;
        item.kind = RdpShared::Input::Kind::Clipboard;
        shared->input.push_back(item);
    }
    shared->setWake();
}
