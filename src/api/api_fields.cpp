/*
 * Reads single request fields with a fixed fallback for a missing member or a wrong JSON type, so
 * operations need no checks of their own. The array readers turn a bad element into 0 or an empty
 * text instead of dropping it, which keeps the positions aligned.
 */
#include "api/api_fields.h"

#include <cmath>
#include <limits>

QString apiText(const QJsonObject &request, const QString &key, const QString &fallback)
{
    const QJsonValue value = request.value(key);
    return value.isString() ? value.toString() : fallback;
}

namespace {

int wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Checked before the cast, since converting an out-of-range double to int is undefined: 7.0
    // gives 7, while 7.5 and 3000000000 give 0.
    if (number != std::floor(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

} // namespace

int apiInt(const QJsonObject &request, const QString &key)
{
    return wholeNumber(request.value(key));
}

QList<int> apiInts(const QJsonObject &request, const QString &key)
{
    QList<int> numbers;
    for (const QJsonValue &element : request.value(key).toArray())
        numbers << wholeNumber(element);
    return numbers;
}

bool apiBool(const QJsonObject &request, const QString &key)
{
    // Compared as JSON values, so 1 and "true" both read as false.
    return request.value(key) == QJsonValue(true);
}

QStringList apiTexts(const QJsonObject &request, const QString &key)
{
    QStringList texts;
    for (const QJsonValue &element : request.value(key).toArray())
        texts << (element.isString() ? element.toString() : QString());
    return texts;
}

QJsonObject apiError(const QString &message)
{
    return QJsonObject{{"error", message}};
}
