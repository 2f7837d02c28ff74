#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <utility>

// What a session's OpenSSH option lines say that has no key of its own in the
// session record. A plain value; sshApplyOptions resets it before reading.
struct SshExtra {
    int strictHostKeyChecking = 0;   // 0 ask, 1 yes, 2 accept-new, 3 no
    int serverAliveCountMax = -1;    // -1: not set
    int connectTimeout = 0;          // seconds; 0: not set
    bool identitiesOnly = false;
    bool requestTty = true;
    QStringList identityFiles;       // as written, "~" not expanded
    QString pubkeyAlgorithms;
    QStringList disabledMethods;     // SSH method names, e.g. "password"
};

// One option line as (key, value): "Key value", "Key=value" and "Key = value"
// read alike; the key keeps the user's spelling.
std::pair<QString, QString> splitOption(const QString &line);

// 1 for yes/true, 0 for no/false, -1 otherwise; any case, no trimming.
int yesNo(const QString &text);

// A leading "~" or "~/" becomes the home folder; "~name" stays as written.
QString expandHome(const QString &path);

// "host:port", or "[host]:port" for an IPv6 address.
QString hostPort(const QString &host, int port);

// Reads a whole decimal number (optional sign, digits only) within [min, max].
[[nodiscard]] bool sshReadInteger(const QString &text, qint64 min, qint64 max, qint64 &value);

// Maps the session's "sshOptions" lines onto a copy of the session and an
// SshExtra. False at the first line the built-in engine cannot run, with
// error = "the OpenSSH option " + the option name as typed.
[[nodiscard]] bool sshApplyOptions(const QJsonObject &session, QJsonObject &effective,
                                   SshExtra &extra, QString &error);

// "" when the built-in engine can run the session, else what it cannot run
// (e.g. "the OpenSSH option SendEnv"). The session tab asks before it builds a transport.
QString sshUnsupported(const QJsonObject &session);
