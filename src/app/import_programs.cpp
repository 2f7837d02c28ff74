#include "app/config_import.h"

#include "app/setting_holds.h"

namespace {

const QString dash = QStringLiteral(" — ");

QString shown(const QString &value)
{
    return value.simplified().left(120);
}

} // namespace

QString ImportItem::line() const
{
    return label + QStringLiteral(": ") + what + dash + (verbatim ? value : shown(value));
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
