#pragma once

#include "app/setting_triggers.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

struct Config;
struct HeldItems;

// The texts and places a user opens saved sessions by: a name, a folder/name path
// or an id typed at --open-session or carried by a desktop shortcut, a name or
// path typed at --connect or into the connection field, a path clicked in the
// session tree as it draws it, and a folder whose sessions Connect selected
// opens. Each is resolved in both documents with the code that opens it; a
// record that takes one over from what it opened before (a host, a URI, another
// session) and would do otherwise than that one is added to `held`, once per
// change, as "typing X now opens Y instead of Z"; a folder, when a session moved
// into it would do there what none of its sessions did. A record's own edits are
// judged with the record; a plain rename, a move or a new name takes nothing over.
void heldHandles(const Config &before, const SessionDoesOf &doesBefore, const Config &after,
                 const SessionDoesOf &doesAfter, HeldItems &held);

// A saved session as a question names what opens: its path, where it connects and
// what it does there, but what `besides` (lines "what\nvalue") already says.
QString savedSessionText(const QString &path, const QString &destination, const ImportItems &items,
                         const QSet<QString> &besides = {});
