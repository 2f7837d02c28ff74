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

void add(QStringList &items, const QString &label, const QString &what, const QString &value)
{
    items.append(label + QStringLiteral(": ") + what + dash + shown(value));
}

// A path equal to this computer's own default (the download folder of a rows
// import, say) is not the file's choice; anything else points where the file says.
void addPaths(const QString &label, const QJsonObject &record, const QList<Field> &fields,
              const std::initializer_list<std::pair<const char *, const char *>> &keys, QStringList &items)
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
void addKeymapPrograms(const QString &label, const QJsonValue &keymap, QStringList &items)
{
    if (!keymap.isString())
        return;
    for (const QString &line : keymap.toString().split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() >= 2 && runsProgram(fields.at(1).trimmed()))
            add(items, label, QStringLiteral("key map action"), line);
    }
}

} // namespace

void importSessionPrograms(const QString &label, const QJsonObject &session, QStringList &items)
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

void importSessionNetwork(const QString &label, const QJsonObject &session, QStringList &items)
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

void importCommandPrograms(const QJsonArray &commands, QStringList &items)
{
    for (const QJsonValue &value : commands) {
        const QJsonObject command = value.toObject();
        const QString type = jsonText(command.value("type"));
        if (runsProgram(type))
            add(items, QStringLiteral("Command ") + quoted(jsonText(command.value("label"))), type.toLower(),
                jsonText(command.value("value")));
    }
}

void importGlobalPrograms(const QJsonObject &global, QStringList &items)
{
    const QString python = jsonText(global.value("python"));
    if (!python.trimmed().isEmpty())
        items.append(QStringLiteral("Global settings: Python interpreter") + dash + python);
}

void importSessionPaths(const QString &label, const QJsonObject &session, QStringList &items)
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

void importCredentialPaths(const QJsonArray &credentials, QStringList &items)
{
    for (const QJsonValue &value : credentials) {
        const QJsonObject credential = value.toObject();
        addPaths(QStringLiteral("Credential ") + quoted(jsonText(credential.value("name"))), credential, {},
                 {{"keyFile", "private key"}}, items);
    }
}

void importGlobalPaths(const QJsonObject &global, QStringList &items)
{
    // The TFTP server writes what devices send into the one root and serves the other.
    addPaths(QStringLiteral("Global settings"), global, globalFields(),
             {{"tftpUpload", "TFTP upload root"},
              {"tftpDownload", "TFTP download root"},
              // The sync file written there carries hosts, user names and commands.
              {"syncFolder", "sync folder"}},
             items);
}

void importSessionItems(const QString &label, const QJsonObject &session, Config &config)
{
    importSessionPrograms(label, session, config.programItems);
    importSessionNetwork(label, session, config.networkItems);
    importSessionPaths(label, session, config.pathItems);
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
