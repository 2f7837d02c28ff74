#include "app/sync_programs.h"

#include "app/config_import.h"
#include "app/json_text.h"

#include <QJsonArray>

namespace {

// The value's lines that the earlier value lacks, so that a line added to a long
// list of options is what the question shows, not the list's unchanged beginning.
QString newLines(const QString &before, const QString &after)
{
    const QStringList known = before.split(QLatin1Char('\n'));
    QStringList lines;
    for (const QString &line : after.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty() && !known.contains(line))
            lines << line;
    }
    return lines.isEmpty() ? after : lines.join(QLatin1Char('\n'));
}

// Every item that arrives with a value the local record does not hold, compared
// whole; the line shows what changed.
QStringList added(const ImportItems &before, const ImportItems &after)
{
    QStringList lines;
    for (const ImportItem &item : after) {
        if (before.contains(item))
            continue;
        ImportItem changed = item;
        for (const ImportItem &old : before) {
            if (old.label == item.label && old.what == item.what && item.value.contains(QLatin1Char('\n'))) {
                changed.value = newLines(old.value, item.value);
                break;
            }
        }
        lines << changed.line();
    }
    return lines;
}

} // namespace

QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming)
{
    ImportItems before;
    ImportItems after;
    if (key.startsWith(QLatin1String("session:")) || key == QLatin1String("defaults:default")) {
        // Both sides carry the incoming name, so a rename alone brings nothing new.
        const QString label = key.startsWith(QLatin1String("session:"))
            ? QStringLiteral("Session \"") + jsonText(incoming.value("name")) + QLatin1Char('"')
            : QStringLiteral("Default session");
        // Forwards, delegation, stored credentials and lowered safeguards hand the
        // server a way into this computer or its secrets, so they wait for the same
        // Yes as programs.
        for (const auto &collect : {importSessionPrograms, importSessionNetwork, importSessionGuards}) {
            collect(label, local, before);
            collect(label, incoming, after);
        }
    } else if (key.startsWith(QLatin1String("command:"))) {
        // The arguments go to the program as well, so they count with it.
        const auto sameRun = [&](const char *field) {
            return jsonText(local.value(QLatin1String(field))) == jsonText(incoming.value(QLatin1String(field)));
        };
        if (!local.isEmpty() && sameRun("type") && sameRun("value") && sameRun("arguments"))
            return {};
        QJsonObject shown = incoming;
        const QString arguments = jsonText(incoming.value("arguments"));
        if (!arguments.trimmed().isEmpty())
            shown.insert("value", jsonText(incoming.value("value")) + QLatin1Char(' ') + arguments);
        importCommandPrograms(QJsonArray{shown}, after);
    }
    return added(before, after);
}
