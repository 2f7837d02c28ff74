#pragma once

#include <QJsonObject>

#include <functional>

class QWidget;
class QWizard;

// The guided dialog for a new saved session: protocol, connection details, then
// name and folder. Every other key of `session` passes through unchanged; the BBS
// variant offers only the protocols that reach bulletin boards and stamps the BBS
// preset onto the result. Opened window-modal over `parent`; `created` gets a record
// that passed validateSession, never when the user cancelled nor once `parent` is
// gone. Stores nothing.
QWizard *sessionWizard(QJsonObject session, QWidget *parent, bool bbs,
                       std::function<void(const QJsonObject &)> created);
