#include "session/session.h"

// Tab features whose engines are not part of this program yet. Each one says so
// plainly instead of pretending to work.

// The built-in SSH engine's transport; sessions it could run are refused plainly
// until it exists (those it cannot run already go to the OpenSSH client).
Transport *SessionPage::makeBuiltInSsh()
{
    setStatus(QStringLiteral("The built-in SSH engine is not available yet."));
    return nullptr;
}
