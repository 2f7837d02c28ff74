#include "app/fields.h"

#include <QHash>

namespace {

Field key(const char *name, unsigned flags, const char *what = "")
{
    return f(QLatin1String(name), QString(), QStringLiteral("string"), QString(), QString())
        .does(flags, QString::fromUtf8(what));
}

// A key whose value holds records of `kind`.
Field nest(const char *name, unsigned flags, const char *kind, const char *what = "")
{
    return key(name, flags, what).holding(QLatin1String(kind));
}

} // namespace

QList<Field> recordFields(const QString &kind)
{
    using namespace Effect;
    static const QHash<QString, QList<Field>> records{
        // The top level of the settings document.
        {QStringLiteral("document"),
         {key("schema", Inert), nest("global", Destination, "global", "Global settings"),
          nest("defaults", Destination, "session", "Default session"),
          nest("sessions", Destination, "session", "Session"),
          nest("credentials", Destination, "credential", "Credential"),
          nest("commands", RunsHere, "command", "Command"), nest("buttonBars", RunsHere, "buttonBar", "Button bar"),
          nest("snapshots", Destination, "snapshot", "snapshot"),
          // The tabs open when the window last closed: restored at start-up, and never
          // taken from outside.
          nest("lastWorkspace", Destination | ThisComputer | State, "workspace", "the last workspace"),
          key("folders", Inert), key("sessionOrder", Inert), key("expandedFolders", Inert),
          key("recent", Inert | ThisComputer | State), key("windowGeometry", Inert | ThisComputer | State),
          key("windowState", Inert | ThisComputer | State), key("syncState", Inert | ThisComputer | State),
          key("stamps", Inert | ThisComputer | State)}},
        // Global keys beyond globalFields: the bar choice and what the program notes for itself.
        {QStringLiteral("global"),
         {key("buttonBar", Trigger),
          key("lastScript", RunsHere | ThisComputer | State, "script run again by Run Last Script Again"),
          key("lastScriptArguments", RunsHere | ThisComputer | State, "arguments of the script run again"),
          key("lastUpdateCheck", Guard | ThisComputer | State, "time of the last update check")
              .does(Guard | ThisComputer | State, QStringLiteral("time of the last update check"), QJsonValue(0)),
          key("skippedVersion", Inert | ThisComputer | State),
          // Sync arrivals the user answered No to, each with what the question showed of it.
          key("syncRefused", Inert | ThisComputer | State)}},
        {QStringLiteral("session"),
         {key("id", Inert | ThisComputer).identifying(), key("name", Trigger).titling(), key("folder", Trigger),
          key("description", Inert), key("buttonBar", Trigger),
          // A quick connection the user chose to keep says so.
          key("saveQuick", Inert),
          key("knownHostsFile", LocalPath | ThisComputer, "known-hosts file"),
          // Pasted into the script that installs a public key, run by the shell on the server.
          key("copyKeyDirectory", RunsHere, "key folder on the server")}},
        // A command's type decides whether its value and arguments start a program.
        {QStringLiteral("command"),
         {key("id", Inert).identifying(), key("label", Trigger).titling(), key("name", Inert), key("type", RunsHere),
          key("value", RunsHere), key("arguments", RunsHere), key("button", Trigger), key("buttonBar", Trigger),
          key("color", Inert), key("folder", Trigger), key("description", Inert)}},
        // The columns of one key-map line, in order: the key, its action and the action's text.
        {QStringLiteral("keymap"),
         {key("shortcut", Trigger), key("action", RunsHere, "key map rule"), key("value", RunsHere, "key map rule")}},
        // Sessions name a credential; its name decides which record answers them.
        {QStringLiteral("credential"),
         {key("id", Inert | ThisComputer).identifying(), key("name", Secret, "stored credential").titling(),
          key("username", Inert), key("keyFile", LocalPath | ThisComputer, "private key"),
          key("hasSecret", Inert | ThisComputer)}},
        // The user's own BBS directory entries, which the settings export carries; an
        // "override" (the login choice) replaces the entry's own keys.
        {QStringLiteral("board"),
         {key("id", Inert).identifying(), key("name", Inert).titling(), key("protocol", Destination),
          key("host", Destination), key("port", Destination), key("username", Destination),
          key("description", Inert), key("source", Inert), key("lastConnected", Inert), key("connections", Inert),
          // The address a downloaded list offers in place of one the user dialed: the
          // directory writes it for itself, and only for a list's boards.
          key("newer", Destination | State), key("override", Destination),
          key("rloginCredential", Secret, "stored credential")}},
        {QStringLiteral("buttonBar"),
         {key("id", Inert).identifying(), key("name", Inert).titling(), key("buttons", Trigger)}},
        {QStringLiteral("snapshot"),
         {key("name", Inert).identifying().titling(), nest("workspace", Destination, "workspace")}},
        {QStringLiteral("workspace"),
         {nest("groups", Destination, "group"), key("orientation", Inert), key("sizes", Inert),
          key("geometry", Inert)}},
        {QStringLiteral("group"), {nest("tabs", Destination, "tab"), key("active", Inert), key("broadcast", Inert)}},
        // A tab opens the saved session it stands for, else its own copy of one.
        {QStringLiteral("tab"),
         {nest("profile", Destination, "session"), key("savedId", Destination), key("connected", Destination)}},
    };
    return records.value(kind);
}

QList<Field> sessionRecordFields()
{
    return sessionFields() + recordFields(QStringLiteral("session"));
}

QList<Field> fieldsOf(const QString &kind)
{
    if (kind == QLatin1String("session"))
        return sessionRecordFields();
    if (kind == QLatin1String("global"))
        return globalFields() + recordFields(kind);
    return recordFields(kind);
}
