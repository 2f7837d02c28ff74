#pragma once

// Reading one session setting at the point of use: a missing key or a value of
// the wrong type gives the caller's default.

#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

inline bool settingBool(const QJsonObject &settings, const char *key, bool fallback)
{
    const QJsonValue v = settings.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

inline int settingInt(const QJsonObject &settings, const char *key, int fallback)
{
    const QJsonValue v = settings.value(QLatin1String(key));
    return v.isDouble() ? v.toInt(fallback) : fallback;
}

inline QString settingString(const QJsonObject &settings, const char *key, const QString &fallback)
{
    const QJsonValue v = settings.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// A name that does not parse gives an invalid colour, whose components read as 0.
inline QColor settingColour(const QJsonObject &settings, const char *key, const QString &fallback)
{
    const QString name = settingString(settings, key, fallback);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    return QColor::fromString(name);
#else
    QColor colour;
    if (QColor::isValidColor(name))
        colour.setNamedColor(name);
    return colour;
#endif
}
