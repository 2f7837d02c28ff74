#include "app/sync_programs.h"

#include "app/config_import.h"
#include "app/json_text.h"

#include <QJsonArray>

namespace {

QStringList added(const QStringList &before, const QStringList &after)
{
    QStringList lines;
    for (const QString &line : after) {
        if (!before.contains(line))
            lines << line;
    }
    return lines;
}

} // namespace

QStringList syncProgramChanges(const QString &key, const QJsonObject &local, const QJsonObject &incoming)
{
    QStringList before;
    QStringList after;
    if (key.startsWith(QLatin1String("session:")) || key == QLatin1String("defaults:default")) {
        // Both sides carry the incoming name, so a rename alone brings nothing new.
        const QString label = key.startsWith(QLatin1String("session:"))
            ? QStringLiteral("Session \"") + jsonText(incoming.value("name")) + QLatin1Char('"')
            : QStringLiteral("Default session");
        // Forwards and delegation hand the server a way into this computer or its
        // credentials, so they wait for the same Yes as programs.
        importSessionPrograms(label, local, before);
        importSessionPrograms(label, incoming, after);
        importSessionNetwork(label, local, before);
        importSessionNetwork(label, incoming, after);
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
