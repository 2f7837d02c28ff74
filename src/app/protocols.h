#pragma once

#include <QString>
#include <QStringList>

// The session protocols and what hand-typed text may call them.

// The stored protocol name that `text` names in any letter case, as the name
// itself ("telnet") or as a URI scheme ("SSH"); empty when it names none (or,
// should names ever differ only in case, more than one).
QString protocolNamed(const QString &text);

// The protocol of a URI scheme already in lower case ("ssh", "raw"), or empty.
QString protocolForScheme(const QString &scheme);
// The first URI scheme that names `protocol` ("rlogin" for "RLogin"), or empty
// for one no URI can name (Local Shell, Serial).
QString protocolScheme(const QString &protocol);
// The stored protocol names, in the order the session form offers them.
QStringList protocolNames();
// The URI schemes joined by ", ", for messages.
QString protocolSchemeList();

// The well-known port of a network protocol; 0 for one without its own
// (Raw TCP, Local Shell, Serial).
int protocolDefaultPort(const QString &protocol);

// The stored protocol names joined by ", ", for messages.
QString protocolList();
