/*
 * Gives SessionPage a function that makes a new transport on each call but creates the tab's view
 * only once. Keeping the view keeps its shared state, such as queued input, across reconnects.
 */
#include "rdp/rdp_session_hook.h"

#include "rdp/rdp_transport.h"
#include "rdp/rdp_view.h"
#include "session/session.h"
#include "terminal/terminal.h"

#include <QLayout>

void rdpInstallSessionHook()
{
    SessionPage::makeRdpTransport = [](SessionPage &page, const QString &password) -> Transport * {
        RdpView *view = page.rdpView();
        if (!view) {
            view = new RdpView(&page);
            page.layout()->addWidget(view);
            // Asks the terminal on each call, so a later change of its lock counts too.
            view->inputLocked = [&page] { return page.terminal->locked(); };
            view->onFullScreen = [&page] {
                QWidget *window = page.window();
                if (window->isFullScreen())
                    window->showNormal();
                else
                    window->showFullScreen();
            };
            page.setRdpView(view);
        }
        page.terminal->hide();
        view->show();
        auto *transport = new RdpTransport(view, &page);
        // Must be set before start(), which copies it into the job.
        transport->password = password;
        return transport;
    };
}
