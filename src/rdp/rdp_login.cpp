/*
 * Splits a log-in at its first backslash: "A\b" gives user b in domain A, or in C when C is given.
 */
#include "rdp/rdp_login.h"

RdpLogin rdpSplitLogin(const QString &username, const QString &domain)
{
    RdpLogin login{username, domain.trimmed()};
    const qsizetype slash = username.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        if (login.domain.isEmpty())
            login.domain = username.left(slash);
        login.username = username.mid(slash + 1);
    }
    return login;
}
