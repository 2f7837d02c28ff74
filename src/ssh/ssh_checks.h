#pragma once

#include <QList>
#include <QString>

// One jump host of a "proxyJump" list.
struct SshHop {
    QString user;   // empty when the hop names none
    QString host;   // without brackets; never empty, no leading "-", no blanks
    int port = 22;
};

// One line of a session's "forwards" field.
struct ForwardSpec {
    char kind = 0;      // 'L', 'R' or 'D'; 0 when the line names none
    QString bind;       // empty: the default address; "*": every interface
    QString host;       // destination of L and R
    int listenPort = 0;
    int hostPort = 0;   // destination port of L and R
};

// "" when the option line's value is acceptable, else a sentence naming the key,
// what it needs and the whole trimmed line.
QString sshCheckOption(const QString &line);

// Reads a comma-separated jump-host list; "" and "none" give no hops.
[[nodiscard]] bool sshParseJumps(const QString &list, QList<SshHop> &hops, QString &error);

// Reads one forward line: L|bind:port:host:port, R|bind:port:host:port or D|bind:port.
[[nodiscard]] bool parseForward(const QString &text, ForwardSpec &spec, QString &error);
