#pragma once

#include <QString>

// Writes a freedesktop launcher that starts the program on one profile and one
// saved session. Replaces the file atomically and leaves it with mode 0700.
[[nodiscard]] bool writeSessionShortcut(const QString &file, const QString &program, const QString &configDir,
                                        const QString &id, const QString &name, QString &error);

// Desktop Entry string escapes (backslash, newline, carriage return, tab).
QString desktopValue(const QString &text);
// One Exec argument: quoted so that no character of it reaches a field code,
// a shell expansion or the next argument, then string-escaped.
QString desktopArgument(const QString &text);
