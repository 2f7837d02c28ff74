#pragma once

#include <QByteArray>
#include <QJsonArray>

// The text of a recorded script: the header of the chosen language and one line
// per step, a typed secret only as a comment.
QByteArray recordScript(const QJsonArray &steps, bool lua);
