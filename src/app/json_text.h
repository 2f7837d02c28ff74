#pragma once

#include <QJsonValue>
#include <QString>

// A stored value read as text: empty when it is missing or not a string, so a
// number or null never passes for an id or a name.
inline QString jsonText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}
