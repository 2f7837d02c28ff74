#pragma once

#include <QJsonObject>
#include <QString>

// The built-in SSH engine's transport. For now only the question whether the
// engine can run a session at all; the transport itself follows.
class LibsshTransport {
public:
    // "" when the built-in engine can run the session, else what it cannot run
    // (e.g. "the OpenSSH option SendEnv"), so the tab falls back to OpenSSH.
    static QString unsupported(const QJsonObject &session);
};
