#include "app/setting_holds.h"

#include "app/fields.h"
#include "app/json_text.h"

#include <QSet>
#include <cstdlib>

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// The non-blank lines of `after` that `before` lacks: a line added to a long list
// is shown on its own, and each one is cut on its own.
QStringList newLines(const QString &before, const QString &after)
{
    const QStringList known = before.split(QLatin1Char('\n'));
    QStringList lines;
    for (const QString &line : after.split(QLatin1Char('\n'))) {
        if (!blank(line) && !known.contains(line))
            lines << line;
    }
    return lines;
}

// A value as the program reads it: a switch or a number of the wrong type is its default.
QJsonValue readAs(const Field &field, const QJsonValue &value)
{
    if (field.type == QLatin1String("bool"))
        return value.isBool() ? value : field.defaultValue;
    if (field.type == QLatin1String("int"))
        return value.isDouble() ? QJsonValue(value.toInteger()) : field.defaultValue;
    const QString text = jsonText(value);
    return blank(text) ? QString() : text;
}

bool isSafe(const Field &field, const QJsonValue &value)
{
    return field.safe.isArray() ? field.safe.toArray().contains(value) : value == field.safe;
}

// Moved away from the safe value: further from it for a number, off it otherwise.
bool lessSafe(const Field &field, const QJsonValue &before, const QJsonValue &after)
{
    if (before == after)
        return false;
    if (field.type == QLatin1String("int"))
        return std::llabs(after.toInteger() - field.safe.toInteger())
            > std::llabs(before.toInteger() - field.safe.toInteger());
    return !isSafe(field, after);
}

QString shownValue(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    if (value.isDouble())
        return QString::number(value.toInteger());
    return jsonText(value);
}

QJsonObject recordWithId(const QJsonArray &records, const QString &id)
{
    for (const QJsonValue &value : records) {
        if (!id.isEmpty() && jsonText(value.toObject().value("id")) == id)
            return value.toObject();
    }
    return {};
}

// A reference resolves as the connecting session resolves it: the first record
// of that name, else the record with that id.
QJsonObject resolvedCredential(const QJsonArray &credentials, const QString &reference)
{
    for (const QJsonValue &value : credentials) {
        if (jsonText(value.toObject().value("name")) == reference)
            return value.toObject();
    }
    return recordWithId(credentials, reference);
}

QString credentialName(const QJsonArray &credentials, const QString &reference)
{
    const QJsonObject record = resolvedCredential(credentials, reference);
    return record.isEmpty() ? reference : jsonText(record.value("name"));
}

// One field's items: what arrives in `after` over `before`, by what the field can do.
void fieldItems(const QString &label, const Field &field, const QJsonObject &before, const QJsonObject &after,
                bool verbatimPrograms, HeldItems &held)
{
    const QJsonValue was = before.value(field.key);
    const QJsonValue is = after.value(field.key);
    if (field.effects & Effect::RunsHere) {
        for (const QString &line : newLines(jsonText(was), jsonText(is)))
            held.programs.append(ImportItem{label, field.what, line, verbatimPrograms});
    }
    if (field.effects & Effect::LocalPath) {
        // This computer's own default (the download folder of a rows import) is no choice of the file's.
        const QString path = jsonText(is);
        if (!blank(path) && path != jsonText(was) && path != field.defaultValue.toString())
            held.paths.append(ImportItem{label, field.what, path});
    }
    if (field.effects & (Effect::Guard | Effect::Opens)) {
        ImportItems &items = field.effects & Effect::Opens ? held.network : held.guards;
        if (field.type == QLatin1String("multiline")) {
            for (const QString &line : newLines(jsonText(was), jsonText(is)))
                items.append(ImportItem{label, field.what, line.trimmed()});
        } else if (lessSafe(field, readAs(field, was), readAs(field, is))) {
            items.append(ImportItem{label, field.what, shownValue(readAs(field, is))});
        }
    }
}

bool sameDestination(const QList<Field> &fields, const QJsonObject &before, const QJsonObject &after)
{
    for (const Field &field : fields) {
        if (field.effects & Effect::Destination && before.value(field.key) != after.value(field.key))
            return false;
    }
    return true;
}

// A secret goes where the session connects: held when it is new or changed, and
// whenever anything of where it goes changed.
void secretItems(const QString &label, const QList<Field> &fields, const QJsonObject &before,
                 const QJsonObject &after, bool isNew, const QJsonArray &credentials, HeldItems &held)
{
    const QString destination = sessionDestination(after);
    const bool moved = isNew || !sameDestination(fields, before, after);
    for (const Field &field : fields) {
        if (!(field.effects & Effect::Secret))
            continue;
        const QString value = jsonText(after.value(field.key)).trimmed();
        if (value.isEmpty() || (!moved && value == jsonText(before.value(field.key)).trimmed()))
            continue;
        const QString what = field.refersTo.isEmpty() ? field.what
                                                      : field.what + QLatin1Char(' ')
                                                            + quoted(credentialName(credentials, value));
        held.guards.append(ImportItem{label, what + QStringLiteral(" sent to"), destination});
    }
}

// Every credential reference a document holds, in its sessions and defaults.
QStringList credentialReferences(const QJsonObject &root)
{
    QList<QJsonObject> records{root.value("defaults").toObject()};
    for (const QJsonValue &value : root.value("sessions").toArray())
        records << value.toObject();
    QStringList references;
    const QList<Field> fields = sessionFields();
    for (const Field &field : fields) {
        if (field.refersTo != QLatin1String("credential"))
            continue;
        for (const QJsonObject &record : std::as_const(records)) {
            const QString reference = jsonText(record.value(field.key)).trimmed();
            if (!reference.isEmpty() && !references.contains(reference))
                references << reference;
        }
    }
    return references;
}

QJsonObject sessionWithId(const QJsonObject &root, const QString &id)
{
    return recordWithId(root.value("sessions").toArray(), id);
}

// The workspaces the start-up action of a document restores.
QJsonArray startupWorkspaces(const QJsonObject &root, QString &where)
{
    const QJsonObject global = root.value("global").toObject();
    const QString action = jsonText(global.value("startup"));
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
    return workspaces;
}

struct StartupTab {
    QString where;
    QJsonObject session;  // effective
};

// The tabs the start-up action of a document opens connected, resolved as the
// window resolves them: a tab of a saved session takes that session's settings,
// and every one the local default session's.
QList<StartupTab> startupTabs(const QJsonObject &root)
{
    const QJsonObject global = root.value("global").toObject();
    const QJsonObject defaults = root.value("defaults").toObject();
    const QString action = jsonText(global.value("startup"));
    QList<StartupTab> tabs;
    if (action == QLatin1String("Local shell")) {
        tabs.append({QStringLiteral("Start-up (local shell)"),
                     effectiveSession(defaults, {{"name", "Local shell"}, {"protocol", "Local Shell"}})});
        return tabs;
    }
    QString where;
    const QJsonArray workspaces = startupWorkspaces(root, where);
    for (const QJsonValue &workspace : workspaces) {
        for (const QJsonValue &group : workspace.toObject().value("groups").toArray()) {
            for (const QJsonValue &entry : group.toObject().value("tabs").toArray()) {
                const QJsonObject tab = entry.toObject();
                if (!tab.value("connected").toBool(true))
                    continue;
                QJsonObject session = sessionWithId(root, jsonText(tab.value("savedId")));
                if (session.isEmpty())
                    session = tab.value("profile").toObject();
                tabs.append({where, effectiveSession(defaults, session)});
            }
        }
    }
    return tabs;
}

// Each start-up tab: where it connects, each line it runs or types, each secret it
// sends. `compared` holds the same items without the tab's name: a rename alone
// makes no tab connect anywhere new.
ImportItems startupItems(const QJsonObject &root, ImportItems *compared = nullptr)
{
    ImportItems items;
    const QList<Field> fields = sessionRecordFields();
    const QJsonArray credentials = root.value("credentials").toArray();
    for (const StartupTab &tab : startupTabs(root)) {
        const QString name = QStringLiteral("tab ") + quoted(jsonText(tab.session.value("name")));
        const QString destination = sessionDestination(tab.session);
        // This computer's own shell reaches no host; only what is typed into it counts.
        if (jsonText(tab.session.value("protocol")) != QLatin1String("Local Shell")) {
            items.append(ImportItem{tab.where, QStringLiteral("connected ") + name, destination});
            if (compared)
                compared->append(ImportItem{tab.where, QStringLiteral("connected tab"), destination});
        }
        HeldItems runs;
        HeldItems sends;
        for (const Field &field : fields)
            fieldItems(tab.where, field, {}, tab.session, false, runs);
        secretItems(tab.where, fields, tab.session, tab.session, true, credentials, sends);
        for (const ImportItem &item : runs.programs + sends.guards) {
            items.append(ImportItem{item.label, name + QLatin1Char(' ') + item.what, item.value});
            if (compared)
                compared->append(item);
        }
    }
    return items;
}

} // namespace

QJsonObject effectiveSession(const QJsonObject &defaults, const QJsonObject &record)
{
    QJsonObject result;
    for (const Field &field : sessionFields())
        result.insert(field.key, field.defaultValue);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        result.insert(it.key(), it.value());
    for (auto it = record.begin(); it != record.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QString sessionDestination(const QJsonObject &session)
{
    const QString protocol = jsonText(session.value("protocol"));
    QString destination;
    if (protocol == QLatin1String("Local Shell")) {
        destination = QStringLiteral("the local shell");
    } else if (protocol == QLatin1String("Serial")) {
        destination = QStringLiteral("serial device ") + jsonText(session.value("device"));
    } else {
        const QString host = jsonText(session.value("host")).trimmed();
        if (host.isEmpty())
            return QStringLiteral("the session's host");
        const QString port = session.value("port").isDouble() ? QString::number(session.value("port").toInteger())
                                                               : jsonText(session.value("port"));
        destination = protocol.toLower().remove(QLatin1Char(' ')) + QStringLiteral("://") + host
            + QLatin1Char(':') + port;
    }
    QString via;
    static const QList<Field> fields = sessionRecordFields();
    for (const Field &field : fields) {
        // Besides the address, the jump host and the proxy decide where the bytes go;
        // the user name is what the session logs in as, not where.
        if (!(field.effects & Effect::Destination) || field.key == QLatin1String("protocol")
            || field.key == QLatin1String("host") || field.key == QLatin1String("port")
            || field.key == QLatin1String("username"))
            continue;
        const QString value = jsonText(session.value(field.key)).trimmed();
        if (!value.isEmpty())
            via += QStringLiteral(", ") + field.what + QLatin1Char(' ') + value;
    }
    return destination + via;
}

void sessionHolds(const QString &label, const QJsonObject &before, const QJsonObject &after,
                  const QJsonObject &defaults, const QJsonArray &credentials, HeldItems &held, bool secretsOnly)
{
    const QList<Field> fields = sessionRecordFields();
    // A new session would otherwise have what the local default session gives it.
    const QJsonObject was = effectiveSession(defaults, before);
    const QJsonObject is = effectiveSession(defaults, after);
    if (!secretsOnly) {
        for (const Field &field : fields)
            fieldItems(label, field, was, is, false, held);
    }
    secretItems(label, fields, was, is, before.isEmpty(), credentials, held);
}

void defaultsHolds(const QJsonObject &root, const QJsonObject &before, const QJsonObject &after, HeldItems &held)
{
    const QJsonArray credentials = root.value("credentials").toArray();
    const QList<Field> fields = sessionRecordFields();
    const QJsonObject was = effectiveSession({}, before);
    const QJsonObject is = effectiveSession({}, after);
    const QString label = QStringLiteral("Default session");
    for (const Field &field : fields)
        fieldItems(label, field, was, is, false, held);
    secretItems(label, fields, was, is, false, credentials, held);
    // Sessions that leave a key to the defaults take the new value with it.
    for (const QJsonValue &value : root.value("sessions").toArray()) {
        const QJsonObject session = value.toObject();
        HeldItems inherited;
        secretItems(QStringLiteral("Session ") + quoted(jsonText(session.value("name"))), fields,
                    effectiveSession(before, session), effectiveSession(after, session), false, credentials,
                    inherited);
        held.guards << inherited.guards;
    }
}

void recordHolds(const QString &label, const QList<Field> &fields, const QJsonObject &before,
                 const QJsonObject &after, HeldItems &held)
{
    for (const Field &field : fields)
        fieldItems(label, field, before, after, false, held);
}

void globalHolds(const QJsonObject &before, const QJsonObject &after, HeldItems &held)
{
    QJsonObject was;
    QJsonObject is;
    const QList<Field> fields = globalFields();
    for (const Field &field : fields) {
        was.insert(field.key, before.contains(field.key) ? before.value(field.key) : field.defaultValue);
        is.insert(field.key, after.contains(field.key) ? after.value(field.key) : field.defaultValue);
    }
    // The interpreter's path is shown as written: blanks around it are part of what runs.
    for (const Field &field : fields)
        fieldItems(QStringLiteral("Global settings"), field, was, is, true, held);
}

void commandHolds(const QJsonObject &before, const QJsonObject &after, ImportItems &items)
{
    // Only these types hand their value and arguments to a program of this computer;
    // the others send text when clicked, or open a session or a menu.
    const QString type = jsonText(after.value("type"));
    if (type != QLatin1String("Launch Application") && type != QLatin1String("Run Script"))
        return;
    bool changed = before.isEmpty();
    const QList<Field> fields = recordFields(QStringLiteral("command"));
    for (const Field &field : fields) {
        if (field.effects & Effect::RunsHere)
            changed = changed || jsonText(before.value(field.key)) != jsonText(after.value(field.key));
    }
    if (!changed)
        return;
    QString value = jsonText(after.value("value"));
    const QString arguments = jsonText(after.value("arguments"));
    if (!blank(arguments))
        value += QLatin1Char(' ') + arguments;
    items.append(ImportItem{QStringLiteral("Command ") + quoted(jsonText(after.value("label"))), type.toLower(),
                            value});
}

void credentialHolds(const QJsonObject &root, const QJsonArray &before, const QJsonArray &after, HeldItems &held)
{
    for (const QString &reference : credentialReferences(root)) {
        const QJsonObject was = resolvedCredential(before, reference);
        const QJsonObject is = resolvedCredential(after, reference);
        // Resolving to nothing sends nothing.
        if (is.isEmpty() || is.value("id") == was.value("id"))
            continue;
        const QString name = jsonText(is.value("name"));
        const QJsonObject earlier = recordWithId(before, jsonText(is.value("id")));
        const QString earlierName = jsonText(earlier.value("name"));
        const QString what = earlier.isEmpty()   ? QStringLiteral("new")
            : earlierName != name                ? QStringLiteral("renamed to ") + quoted(name)
                                                 : QStringLiteral("takes over its name");
        held.guards.append(ImportItem{QStringLiteral("Credential ") + quoted(earlier.isEmpty() ? name : earlierName),
                                      what,
                                      QStringLiteral("now answers the sessions naming ") + quoted(reference)
                                          + (was.isEmpty() ? QString()
                                                           : QStringLiteral(" in place of the one of user ")
                                                     + quoted(jsonText(was.value("username"))))});
    }
}

void startupHolds(const QJsonObject &before, const QJsonObject &after, HeldItems &held)
{
    ImportItems known;
    startupItems(before, &known);
    ImportItems compared;
    const ImportItems items = startupItems(after, &compared);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!known.contains(compared.at(i)))
            held.guards.append(items.at(i));
    }
}

bool startupUses(const QJsonObject &root, const QString &sessionId)
{
    if (jsonText(root.value("global").toObject().value("startup")) == QLatin1String("Local shell"))
        return sessionId.isEmpty();
    QString where;
    for (const QJsonValue &workspace : startupWorkspaces(root, where)) {
        for (const QJsonValue &group : workspace.toObject().value("groups").toArray()) {
            for (const QJsonValue &tab : group.toObject().value("tabs").toArray()) {
                if (sessionId.isEmpty() || jsonText(tab.toObject().value("savedId")) == sessionId)
                    return true;
            }
        }
    }
    return false;
}

QStringList thisComputerKeys(const QString &kind)
{
    QStringList keys;
    const QList<Field> fields = kind == QLatin1String("session") ? sessionRecordFields() : recordFields(kind);
    for (const Field &field : fields) {
        if (field.effects & Effect::ThisComputer)
            keys << field.key;
    }
    return keys;
}

HeldItems settingsGate(const QJsonObject &before, const QJsonObject &after)
{
    HeldItems held;
    globalHolds(before.value("global").toObject(), after.value("global").toObject(), held);
    defaultsHolds(after, before.value("defaults").toObject(), after.value("defaults").toObject(), held);
    const QJsonArray credentials = after.value("credentials").toArray();
    for (const QJsonValue &value : after.value("sessions").toArray()) {
        const QJsonObject session = value.toObject();
        sessionHolds(QStringLiteral("Session ") + quoted(jsonText(session.value("name"))),
                     sessionWithId(before, jsonText(session.value("id"))), session,
                     after.value("defaults").toObject(), credentials, held);
    }
    for (const QJsonValue &value : after.value("commands").toArray()) {
        const QJsonObject command = value.toObject();
        commandHolds(recordWithId(before.value("commands").toArray(), jsonText(command.value("id"))), command,
                     held.programs);
    }
    credentialHolds(after, before.value("credentials").toArray(), credentials, held);
    startupHolds(before, after, held);
    return held;
}

QJsonObject declaredOnly(const QJsonObject &document, QStringList *leftOut)
{
    Q_UNUSED(leftOut);
    return document;
}
