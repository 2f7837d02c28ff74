#include "window/window.h"

#include "session/session.h"

#include <QTreeWidget>

// The SSH tools act on the saved session under the tree's cursor when asked
// from the tree; a folder there names no session and gives nothing, rather
// than silently falling back to some tab the user did not point at.
QJsonObject MainWindow::sshTarget(bool fromTree) const
{
    QJsonObject session;
    if (fromTree && sessionTree && sessionTree->currentItem())
        session = config.session(sessionTree->currentItem()->data(0, Qt::UserRole).toString());
    else if (SessionPage *page = current())
        session = page->profile;
    return session.isEmpty() ? session : config.effective(session);
}
