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

// Forwarding hands the server this computer's SSH agent or X display, so a
// session that arrives with it switched on waits for the same Yes.
void addForwarding(const QString &label, const QJsonObject &session, QStringList &items)
{
    if (session.value("agentForward").toBool(false))
        items << label + QStringLiteral(": agent forwarding — on");
    if (session.value("x11").toBool(false))
        items << label + QStringLiteral(": X11 forwarding — ")
                + (session.value("x11Trusted").toBool(false) ? QStringLiteral("on, clients trusted")
                                                              : QStringLiteral("on"));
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
        importSessionPrograms(label, local, before);
        importSessionPrograms(label, incoming, after);
        addForwarding(label, local, before);
        addForwarding(label, incoming, after);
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
