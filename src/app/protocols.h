#pragma once

#include <QString>

// The session protocols and what hand-typed text may call them.

// The stored protocol name that `text` names in any letter case, or empty when
// it names none (or, should names ever differ only in case, more than one).
QString protocolNamed(const QString &text);

// The well-known port of a network protocol; 0 for one without its own
// (Raw TCP, Local Shell, Serial).
int protocolDefaultPort(const QString &protocol);

// The stored protocol names joined by ", ", for messages.
QString protocolList();
