#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

// The text of a recorded script: the header of the chosen language and one line
// per step, a typed secret only as a comment.
QByteArray recordScript(const QJsonArray &steps, bool lua);
// Writes the script of `steps` to `path`, in Lua when its suffix is ".lua", else Python.
[[nodiscard]] bool recordSave(const QString &path, const QJsonArray &steps);
