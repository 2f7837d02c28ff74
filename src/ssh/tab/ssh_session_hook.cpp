/*
 * Points the session page's transport factory at the libssh engine, parented to the page.
 */
#include "ssh/tab/ssh_session_hook.h"

#include "session/session.h"
#include "ssh/tab/ssh_transport.h"

void sshInstallSessionHook()
{
    SessionPage::makeSshTransport = [](SessionPage &page) -> Transport * { return new LibsshTransport(&page); };
}
