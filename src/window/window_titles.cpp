#include "window/window.h"

#include "session/session.h"

QString titleFor(const SessionPage *page)
{
    const QString label = page->profile.value("label").toString();
    if (!label.isEmpty())
        return label;
    const QString remote = page->property("remoteTitle").toString();
    if (!remote.isEmpty())
        return remote;
    return page->profile.value("name").toString();
}
