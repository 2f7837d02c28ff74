#include "app/fields.h"

#include <QHash>

namespace {

Field key(const char *name, unsigned flags, const char *what = "")
{
    return f(QLatin1String(name), QString(), QStringLiteral("string"), QString(), QString())
        .does(flags, QString::fromUtf8(what));
}

} // namespace

QList<Field> recordFields(const QString &kind)
{
    using namespace Effect;
    static const QHash<QString, QList<Field>> records{
        {QStringLiteral("session"),
         {key("id", Inert | ThisComputer), key("name", Inert), key("folder", Inert), key("description", Inert),
          key("knownHostsFile", LocalPath | ThisComputer, "known-hosts file"),
          // Pasted into the script that installs a public key, run by the shell on the server.
          key("copyKeyDirectory", RunsHere, "key folder on the server")}},
        // A command's type decides whether its value and arguments start a program.
        {QStringLiteral("command"),
         {key("id", Inert), key("label", Inert), key("name", Inert), key("type", RunsHere),
          key("value", RunsHere), key("arguments", RunsHere), key("button", Inert), key("buttonBar", Inert),
          key("color", Inert), key("folder", Inert), key("description", Inert)}},
        // The columns of one key-map line, in order: the key, its action and the action's text.
        {QStringLiteral("keymap"),
         {key("shortcut", Inert), key("action", RunsHere, "key map rule"), key("value", RunsHere)}},
        // Sessions name a credential; its name decides which record answers them.
        {QStringLiteral("credential"),
         {key("id", Inert | ThisComputer), key("name", Secret, "stored credential"), key("username", Inert),
          key("keyFile", LocalPath | ThisComputer, "private key"), key("hasSecret", Inert | ThisComputer)}},
        // The user's own BBS directory entries, which the settings export carries; an
        // "override" (the login choice) replaces the entry's own keys.
        {QStringLiteral("board"),
         {key("id", Inert), key("name", Inert), key("protocol", Destination), key("host", Destination),
          key("port", Destination), key("username", Destination), key("description", Inert), key("source", Inert),
          key("lastConnected", Inert), key("connections", Inert), key("newer", Destination),
          key("override", Destination), key("rloginCredential", Secret, "stored credential")}},
        {QStringLiteral("buttonBar"), {key("id", Inert), key("name", Inert), key("buttons", Inert)}},
        {QStringLiteral("snapshot"), {key("name", Inert), key("workspace", Destination)}},
        {QStringLiteral("workspace"),
         {key("groups", Destination), key("orientation", Inert), key("sizes", Inert), key("geometry", Inert)}},
        {QStringLiteral("group"), {key("tabs", Destination), key("active", Inert), key("broadcast", Inert)}},
        // A tab's profile is a whole session record, walked with the session's fields.
        {QStringLiteral("tab"),
         {key("profile", Destination), key("savedId", Destination), key("connected", Destination)}},
    };
    return records.value(kind);
}

QList<Field> sessionRecordFields()
{
    return sessionFields() + recordFields(QStringLiteral("session"));
}
