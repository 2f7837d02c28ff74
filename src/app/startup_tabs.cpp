/*
 * Turns the start-up setting into what is to be opened: the local shell, or workspaces that break
 * down into tab records and those into sessions. The "startup" text in the globals picks the case
 * by exact match, and any text not matched yields no workspaces. The functions keep no state
 * between calls, so each answer follows the config as it is then.
 */
#include "app/startup_tabs.h"

#include "app/config.h"

#include <QJsonArray>

QJsonObject localShellRecord()
{
    return QJsonObject{{"name", "Local shell"}, {"protocol", "Local Shell"}};
}

QJsonObject localShellRecord(const Config &config)
{
    return config.effective(localShellRecord());
}

bool startupOpensLocalShell(const Config &config)
{
    return config.globals().value("startup").toString() == QLatin1String("Local shell");
}

QList<QJsonObject> startupWorkspaces(const Config &config)
{
    const QJsonObject global = config.globals();
    const QString startup = global.value("startup").toString();
    QList<QJsonObject> workspaces;
    if (startup == QLatin1String("Restore previous")) {
        // With no last workspace stored this still adds one entry, an empty object, which yields
        // no tabs.
        workspaces << config.root.value("lastWorkspace").toObject();
    } else if (startup == QLatin1String("Snapshot")) {
        const QJsonValue wanted = global.value("startupSnapshot");
        for (const QJsonValue &entry : config.root.value("snapshots").toArray()) {
            const QJsonObject snapshot = entry.toObject();
            // No break here: snapshots sharing the name are all restored, in stored order.
            if (snapshot.value("name") == wanted)
                workspaces << snapshot.value("workspace").toObject();
        }
    }
    return workspaces;
}

QJsonObject workspaceTabSession(const Config &config, const QJsonObject &tab, bool *saved)
{
    // The saved session's present settings win over the copy in the record; a
    // tab of no saved session is no tab of one that lacks an id.
    const QString savedId = tab.value("savedId").toString();
    QJsonObject session = savedId.isEmpty() ? QJsonObject() : config.session(savedId);
    // Set before the fallback below, so it stays false when the tab's own copy is used.
    if (saved)
        *saved = !session.isEmpty();
    if (session.isEmpty())
        session = tab.value("profile").toObject();
    return session;
}

bool workspaceTabConnects(const QJsonObject &tab)
{
    // A record without the key, or with a value that is not a boolean, connects.
    return tab.value("connected").toBool(true);
}

QList<QJsonObject> workspaceTabRecords(const QJsonObject &workspace)
{
    QList<QJsonObject> tabs;
    for (const QJsonValue &group : workspace.value("groups").toArray()) {
        for (const QJsonValue &tab : group.toObject().value("tabs").toArray())
            tabs << tab.toObject();
    }
    return tabs;
}

QString startupDescription(const Config &config)
{
    const QJsonObject global = config.globals();
    const QString startup = global.value("startup").toString();
    if (startup == QLatin1String("Snapshot"))
        return QStringLiteral("Start-up snapshot \"") + global.value("startupSnapshot").toString() + QLatin1Char('"');
    // "Restore previous" reads as "Start-up (restore previous)".
    return QStringLiteral("Start-up (") + startup.toLower() + QLatin1Char(')');
}
