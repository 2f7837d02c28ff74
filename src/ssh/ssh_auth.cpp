#include "ssh/ssh_login.h"

// Only servers that let the user in without credentials are served so far; the
// login methods come with their own change.
bool Login::authenticate(ssh_session session, const QJsonObject &stage, const SshExtra &, SshHooks *,
                         QString &error)
{
    io.status(QStringLiteral("Authenticating \u2014 follow the prompts\u2026"));
    switch (ssh_userauth_none(session, nullptr)) {
    case SSH_AUTH_SUCCESS:
        return true;
    case SSH_AUTH_ERROR:
        error = QStringLiteral("Authentication failed: ") + sshErrorText(session);
        return false;
    default:
        error = hostPort(stage.value(QStringLiteral("host")).toString().trimmed(),
                         stage.value(QStringLiteral("port")).toInt(22))
                + QStringLiteral(" asks for a login, and login methods are not available yet in the "
                                 "built-in SSH engine.");
        return false;
    }
}
