#pragma once

#include <QJsonObject>

class QWidget;

// The guided dialog for a new saved session: protocol, connection details, then
// name and folder. Every other key of `session` passes through unchanged; the BBS
// variant offers only the protocols that reach bulletin boards and stamps the BBS
// preset onto the result. Returns a record that passed validateSession, or an
// empty object when the user cancelled. Stores nothing.
QJsonObject sessionWizard(QJsonObject session, QWidget *parent, bool bbs);
