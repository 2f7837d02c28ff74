#include "session/session.h"

// The built-in SSH engine's transport, from the SSH library that installs the
// maker; without it, sessions the engine could run are refused plainly (those it
// cannot run already go to the OpenSSH client).
Transport *SessionPage::makeBuiltInSsh()
{
    if (makeSshTransport)
        return makeSshTransport(*this);
    setStatus(QStringLiteral("The built-in SSH engine is not available yet."));
    return nullptr;
}
