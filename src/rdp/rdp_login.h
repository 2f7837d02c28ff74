#pragma once

#include <QString>

// The user name and Windows domain one log-in uses.
struct RdpLogin {
    QString username;
    QString domain;
};

// A user name written "DOMAIN\user" names its domain, unless a domain is given apart;
// the domain is trimmed, the user name kept as typed.
RdpLogin rdpSplitLogin(const QString &username, const QString &domain);
