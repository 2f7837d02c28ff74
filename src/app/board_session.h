#pragma once

#include <QJsonObject>

// Sessions for hosts that come from outside the user's own settings: the boards
// of a downloaded BBS list and of the BBS directory. Such a host gets the BBS
// preset and what the list says of it; the user's default session still gives
// it looks and behaviour, but never a secret.

// `record`'s own keys, and every session field that bears a secret (a stored
// credential, a client user name, logon pairs) that `record` leaves unset held
// at its empty default, so that the default session cannot supply one when the
// record is completed.
QJsonObject outsideSession(const QJsonObject &record);

// A board with its "override" (the user's login choice) laid over its own keys.
QJsonObject boardEffective(const QJsonObject &entry);

// The session a board is dialed with: the BBS preset with the board's name,
// protocol, host, port, user name and description (an SSH board gets an xterm
// terminal and no BBS keys), and of the secret-bearing fields only those the
// board itself names. Callers complete it with the default session.
QJsonObject boardSession(const QJsonObject &entry);

// The board moved to the address a list offers in place of its own ("newer"),
// which it then no longer carries. False, and nothing changed, when it offers none.
bool boardAtNewerAddress(QJsonObject &entry);
