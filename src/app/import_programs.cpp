#include "app/config_import.h"

#include "app/setting_holds.h"

namespace {

const QString dash = QStringLiteral(" — ");

// Control characters as escapes: a lone "\r" presses Enter, and a question must
// show it; a line break must not start a line of the question of its own.
QString visible(const QString &value)
{
    QString text;
    for (const QChar c : value) {
        if (c == QLatin1Char('\r'))
            text += QStringLiteral("\\r");
        else if (c == QLatin1Char('\n'))
            text += QStringLiteral("\\n");
        else if (c != QLatin1Char('\t') && (c.unicode() < 0x20 || c.unicode() == 0x7f))
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

QString shown(const QString &value)
{
    return visible(value).simplified().left(120);
}

} // namespace

QString ImportItem::line() const
{
    return label + QStringLiteral(": ") + what + dash + (verbatim ? visible(value) : shown(value));
}

QStringList importLines(const ImportItems &items)
{
    QStringList lines;
    for (const ImportItem &item : items)
        lines << item.line();
    return lines;
}

void importCommandPrograms(const QJsonArray &commands, ImportItems &items)
{
    for (const QJsonValue &value : commands)
        commandHolds({}, value.toObject(), items);
}
