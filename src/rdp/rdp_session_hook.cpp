#include "rdp/rdp_session_hook.h"

#include "rdp/rdp_transport.h"
#include "rdp/rdp_view.h"
#include "session/session.h"
#include "terminal/terminal.h"

#include <QLayout>

void rdpInstallSessionHook()
{
    SessionPage::makeRdpTransport = [](SessionPage &page, const QString &password) -> Transport * {
        if (!page.rdpView) {
            page.rdpView = new RdpView(&page);
            page.layout()->addWidget(page.rdpView);
            page.rdpView->inputLocked = [&page] { return page.terminal->locked(); };
            page.rdpView->onFullScreen = [&page] {
                QWidget *window = page.window();
                if (window->isFullScreen())
                    window->showNormal();
                else
                    window->showFullScreen();
            };
        }
        page.terminal->hide();
        page.rdpView->show();
        auto *transport = new RdpTransport(page.rdpView, &page);
        transport->password = password;
        return transport;
    };
}
