#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The OpenSSH client's arguments for an "SSH2" or "SFTP" session, in their fixed
// order, ending with "--" and the destination. tracePath is the "-E" log of an
// "SSH2" run. False with the refusal text of the first setting that cannot be
// passed on; nothing has run then.
[[nodiscard]] bool opensshArguments(const QJsonObject &session, const QString &configDir,
                                    const QString &tracePath, QStringList &arguments,
                                    QString &error);

// Whether the session's options let the client run a local command. Its output shares
// the client's standard output with the session, but is written before the client
// takes the terminal raw.
bool opensshMayRunLocalCommand(const QJsonObject &session);

// A file name as the value of a "-o" option. OpenSSH reads an unquoted value with
// blanks as several files, so the name is quoted (and its quotes escaped).
QString opensshQuotedPath(const QString &path);
