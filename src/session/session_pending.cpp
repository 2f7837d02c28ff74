#include "session/session.h"

// Tab features whose engines are not part of this program yet. Each one says so
// plainly instead of pretending to work.

bool SessionPage::startZmodem(const QByteArray &)
{
    return false;
}

// Steps of the receive path that belong to file transfers. No transfer engine
// exists yet, so only the upload chooser can hold the line.
bool SessionPage::transferTakes(const QByteArray &bytes)
{
    if (zmodemChooserOpen)
        return true;  // dropped: the chooser owns the line
    if (!profile.value("disableZmodem").toBool(false) && startZmodem(bytes))
        return true;
    return false;
}

bool SessionPage::transferOwnsLine() const
{
    return zmodem || zmodemChooserOpen || xfer;
}

// The built-in SSH engine's transport; sessions it could run are refused plainly
// until it exists (those it cannot run already go to the OpenSSH client).
Transport *SessionPage::makeBuiltInSsh()
{
    setStatus(QStringLiteral("The built-in SSH engine is not available yet."));
    return nullptr;
}
