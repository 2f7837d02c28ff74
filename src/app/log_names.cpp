#include "app/log_names.h"

#include "app/json_text.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>
#include <cmath>

namespace {

QString portOf(const QJsonValue &value)
{
    // A port stored as text ("22") is not a port here: only whole JSON numbers count.
    if (!value.isDouble())
        return QStringLiteral("0");
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.0e15)
        return QStringLiteral("0");
    return QString::number(qint64(number));
}

QString expandEnvironment(const QString &pattern)
{
    static const QRegularExpression variable(QStringLiteral("%([A-Za-z_][A-Za-z_0-9]*)%"));
    QList<QRegularExpressionMatch> matches;
    for (auto it = variable.globalMatch(pattern); it.hasNext();)
        matches.append(it.next());

    QString result = pattern;
    // Back to front, so the offsets of earlier matches stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const QString name = it->captured(1);
        const QByteArray key = name.toLatin1();
        if (!qEnvironmentVariableIsSet(key.constData()))
            continue;
        result.replace(it->capturedStart(), it->capturedLength(), qEnvironmentVariable(key.constData()));
    }
    return result;
}

// Path separators, reserved and control characters and every ".." go, so a
// session's own text cannot climb out of the log folder.
QString fileSafe(QString text)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == '/' || u == '\\' || u == ':' || u == '*' || u == '?' || u == '"'
            || u == '<' || u == '>' || u == '|')
            c = QLatin1Char('_');
    }
    while (text.contains(QLatin1String("..")))
        text.replace(QLatin1String(".."), QLatin1String("_"));
    return text;
}

QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

} // namespace

QString expandLogName(const QString &pattern, const QJsonObject &session)
{
    const QString text = expandEnvironment(pattern);
    // One reading of the clock: no second boundary can fall between %m and %s.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();

    QString result;
    result.reserve(text.size() + 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%') || i + 1 >= text.size()) {
            result.append(c);
            continue;
        }
        QString value;
        switch (text.at(i + 1).unicode()) {
        case 'H': value = fileSafe(jsonText(session.value("host"))); break;
        case 'S': value = fileSafe(jsonText(session.value("name"))); break;
        case 'F': value = fileSafe(jsonText(session.value("folder"))); break;
        case 'P': value = portOf(session.value("port")); break;
        case 'Y': value = QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')); break;
        case 'y': value = twoDigits(date.year() % 100); break;
        case 'M': value = twoDigits(date.month()); break;
        case 'D': value = twoDigits(date.day()); break;
        case 'h': value = twoDigits(time.hour()); break;
        case 'm': value = twoDigits(time.minute()); break;
        case 's': value = twoDigits(time.second()); break;
        case 't': value = QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0')); break;
        case 'e': value = QStringLiteral("\n"); break;
        case '%': value = QStringLiteral("%"); break;
        default:
            // Not a placeholder: the percent sign stays, the next character is read normally.
            result.append(c);
            continue;
        }
        result.append(value);
        ++i;
    }
    return result;
}
