#include "app/config_import.h"

#include "app/config.h"
#include "app/fields.h"
#include "app/json_text.h"

#include <QJsonArray>
#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

const QString dash = QStringLiteral(" — ");

QString shown(const QString &value)
{
    return value.simplified().left(120);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

void add(ImportItems &items, const QString &label, const QString &what, const QString &value)
{
    items.append(ImportItem{label, what, value});
}

// A path equal to this computer's own default (the download folder of a rows
// import, say) is not the file's choice; anything else points where the file says.
void addPaths(const QString &label, const QJsonObject &record, const QList<Field> &fields,
              const std::initializer_list<std::pair<const char *, const char *>> &keys, ImportItems &items)
{
    for (const auto &[key, what] : keys) {
        const QString value = jsonText(record.value(QLatin1String(key)));
        if (value.trimmed().isEmpty())
            continue;
        const QLatin1String wanted(key);
        const auto field = std::find_if(fields.cbegin(), fields.cend(),
                                        [wanted](const Field &candidate) { return candidate.key == wanted; });
        if (field == fields.cend() || value != field->defaultValue.toString())
            add(items, label, QLatin1String(what), value);
    }
}

bool runsProgram(const QString &action)
{
    return action == QLatin1String("Launch Application") || action == QLatin1String("Run Script");
}

// A key-map line "key<TAB>action<TAB>argument" hands its action to the same
// runner as a saved command, so a key can launch a program as well. The action
// is compared trimmed: a CR left before the line's LF must not hide it.
void addKeymapPrograms(const QString &label, const QJsonValue &keymap, ImportItems &items)
{
    if (!keymap.isString())
        return;
    for (const QString &line : keymap.toString().split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() >= 2 && runsProgram(fields.at(1).trimmed()))
            add(items, label, QStringLiteral("key map action"), line);
    }
}

QJsonObject sessionWithId(const QJsonObject &root, const QString &id)
{
    for (const QJsonValue &value : root.value("sessions").toArray()) {
        if (!id.isEmpty() && jsonText(value.toObject().value("id")) == id)
            return value.toObject();
    }
    return {};
}

// The tabs the start-up action of a document connects, resolved as the window's
// restore resolves them: a tab of a saved session takes that session's settings.
ImportItems startupConnections(const QJsonObject &root)
{
    const QJsonObject global = root.value("global").toObject();
    const QString action = jsonText(global.value("startup"));
    QString where;
    QJsonArray workspaces;
    if (action == QLatin1String("Restore previous")) {
        where = QStringLiteral("Start-up (restore previous)");
        workspaces.append(root.value("lastWorkspace"));
    } else if (action == QLatin1String("Snapshot")) {
        const QJsonValue wanted = global.value("startupSnapshot");
        where = QStringLiteral("Start-up snapshot ") + quoted(jsonText(wanted));
        for (const QJsonValue &entry : root.value("snapshots").toArray()) {
            if (entry.toObject().value("name") == wanted)
                workspaces.append(entry.toObject().value("workspace"));
        }
    }
    ImportItems items;
    for (const QJsonValue &workspace : std::as_const(workspaces)) {
        for (const QJsonValue &group : workspace.toObject().value("groups").toArray()) {
            for (const QJsonValue &entry : group.toObject().value("tabs").toArray()) {
                const QJsonObject tab = entry.toObject();
                if (!tab.value("connected").toBool(true))
                    continue;
                QJsonObject session = sessionWithId(root, jsonText(tab.value("savedId")));
                if (session.isEmpty())
                    session = tab.value("profile").toObject();
                const QString host = jsonText(session.value("host")).trimmed();
                add(items, where, QStringLiteral("connected tab ") + quoted(jsonText(session.value("name"))),
                    host.isEmpty() ? jsonText(session.value("protocol")) : host);
            }
        }
    }
    return items;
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

void importSessionPrograms(const QString &label, const QJsonObject &session, ImportItems &items)
{
    static const std::pair<const char *, const char *> keys[] = {
        {"proxyCommand", "proxy command"},   {"sshOptions", "extra SSH options"},
        {"preConnect", "pre-connect program"}, {"shell", "local shell program"},
        {"shellArgs", "shell arguments"},    {"environment", "local environment"},
        {"logonScript", "logon script"},
        // Pasted into the script that installs a public key, run by the shell on the server.
        {"copyKeyDirectory", "key folder on the server"},
    };
    for (const auto &[key, what] : keys) {
        const QString value = jsonText(session.value(QLatin1String(key)));
        if (!value.trimmed().isEmpty())
            add(items, label, QLatin1String(what), value);
    }
    addKeymapPrograms(label, session.value("keymap"), items);
}

void importSessionNetwork(const QString &label, const QJsonObject &session, ImportItems &items)
{
    // Each forward line on its own, so a sync that adds one to a list holds only that one.
    for (const QString &line : jsonText(session.value("forwards")).split(QLatin1Char('\n'))) {
        const QString forward = line.trimmed();
        if (forward.isEmpty())
            continue;
        const QChar kind = forward.at(0).toUpper();
        add(items, label,
            kind == QLatin1Char('L')   ? QStringLiteral("local port forward")
            : kind == QLatin1Char('R') ? QStringLiteral("remote port forward")
            : kind == QLatin1Char('D') ? QStringLiteral("SOCKS proxy (dynamic forward)")
                                       : QStringLiteral("port forward"),
            forward);
    }
    if (session.value("agentForward").toBool(false))
        add(items, label, QStringLiteral("agent forwarding"), QStringLiteral("on"));
    if (session.value("x11").toBool(false))
        add(items, label, QStringLiteral("X11 forwarding"),
            session.value("x11Trusted").toBool(false) ? QStringLiteral("on, clients trusted") : QStringLiteral("on"));
    if (session.value("gssapiDelegate").toBool(false))
        add(items, label, QStringLiteral("Kerberos credential delegation"), QStringLiteral("on"));
}

void importCommandPrograms(const QJsonArray &commands, ImportItems &items)
{
    for (const QJsonValue &value : commands) {
        const QJsonObject command = value.toObject();
        const QString type = jsonText(command.value("type"));
        if (runsProgram(type))
            add(items, QStringLiteral("Command ") + quoted(jsonText(command.value("label"))), type.toLower(),
                jsonText(command.value("value")));
    }
}

void importGlobalPrograms(const QJsonObject &global, ImportItems &items)
{
    const QString python = jsonText(global.value("python"));
    if (!python.trimmed().isEmpty())
        items.append(ImportItem{QStringLiteral("Global settings"), QStringLiteral("Python interpreter"), python, true});
}

void importSessionPaths(const QString &label, const QJsonObject &session, ImportItems &items)
{
    // Written by the program (log, known hosts, received files) or handed to a
    // server (the private key): a file must not choose them unseen.
    addPaths(label, session, sessionFields(),
             {{"logPath", "log file"},
              {"keyFile", "private key"},
              {"knownHostsFile", "known-hosts file"},
              {"downloadDirectory", "download folder"}},
             items);
}

void importCredentialPaths(const QJsonArray &credentials, ImportItems &items)
{
    for (const QJsonValue &value : credentials) {
        const QJsonObject credential = value.toObject();
        addPaths(QStringLiteral("Credential ") + quoted(jsonText(credential.value("name"))), credential, {},
                 {{"keyFile", "private key"}}, items);
    }
}

void importGlobalPaths(const QJsonObject &global, ImportItems &items)
{
    // The TFTP server writes what devices send into the one root and serves the other.
    addPaths(QStringLiteral("Global settings"), global, globalFields(),
             {{"tftpUpload", "TFTP upload root"},
              {"tftpDownload", "TFTP download root"},
              // The sync file written there carries hosts, user names and commands.
              {"syncFolder", "sync folder"}},
             items);
}

void importSessionGuards(const QString &label, const QJsonObject &session, ImportItems &items)
{
    // Looked up by name in this computer's credentials when the session connects:
    // the user name and the vault's password go to whatever host the record names.
    const QString host = jsonText(session.value("host")).trimmed();
    for (const char *key : {"rloginCredential", "rdpCredential"}) {
        const QString name = jsonText(session.value(QLatin1String(key))).trimmed();
        if (!name.isEmpty())
            add(items, label, QStringLiteral("stored credential ") + quoted(name) + QStringLiteral(" sent to"),
                host.isEmpty() ? QStringLiteral("the session's host") : host);
    }
    // The values the program reads as on; anything else falls back to the safe default.
    if (session.value("allowOSC52").toBool(false))
        add(items, label, QStringLiteral("remote clipboard writes"), QStringLiteral("allowed"));
    if (session.value("zmodemExisting") == QLatin1String("Overwrite"))
        add(items, label, QStringLiteral("Zmodem download of an existing file"), QStringLiteral("Overwrite"));
}

void importGlobalGuards(const QJsonObject &global, ImportItems &items)
{
    const QString label = QStringLiteral("Global settings");
    if (!global.value("tftpRestrict").toBool(true))
        add(items, label, QStringLiteral("TFTP clients"), QStringLiteral("any address, not only connected hosts"));
    if (global.value("tftpOverwrite").toBool(false))
        add(items, label, QStringLiteral("TFTP uploads over existing files"), QStringLiteral("allowed"));
}

void importSessionItems(const QString &label, const QJsonObject &session, Config &config)
{
    ImportItems programs;
    ImportItems network;
    ImportItems paths;
    ImportItems guards;
    importSessionPrograms(label, session, programs);
    importSessionNetwork(label, session, network);
    importSessionPaths(label, session, paths);
    importSessionGuards(label, session, guards);
    config.programItems << importLines(programs);
    config.networkItems << importLines(network);
    config.pathItems << importLines(paths);
    config.guardItems << importLines(guards);
}

void importWorkspaceItems(const QString &where, const QJsonValue &workspace, Config &config)
{
    for (const QJsonValue &group : workspace.toObject().value("groups").toArray()) {
        for (const QJsonValue &tab : group.toObject().value("tabs").toArray()) {
            const QJsonObject profile = tab.toObject().value("profile").toObject();
            importSessionItems(QStringLiteral("Session ") + quoted(jsonText(profile.value("name"))) + where, profile,
                               config);
        }
    }
}

void importStartupItems(const QJsonObject &before, const QJsonObject &after, ImportItems &items)
{
    const ImportItems known = startupConnections(before);
    for (const ImportItem &item : startupConnections(after)) {
        if (!known.contains(item))
            items.append(item);
    }
}
