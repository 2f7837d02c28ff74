#include "app/config.h"

#include "app/commands.h"
#include "app/config_import.h"
#include "app/fields.h"
#include "app/json_text.h"
#include "app/setting_holds.h"

#include <QSet>

namespace {

// A missing key compares like null, as the store's own duplicate check does.
QJsonValue orNull(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// Replaces the first stored element with the same key text, else appends; an
// element without one is always appended.
QJsonArray mergeByKey(QJsonArray stored, const QJsonArray &imported, QLatin1String key)
{
    for (const QJsonValue &element : imported) {
        const QString text = jsonText(element.toObject().value(key));
        qsizetype found = -1;
        for (qsizetype i = 0; !text.isEmpty() && i < stored.size(); ++i) {
            if (jsonText(stored.at(i).toObject().value(key)) == text) {
                found = i;
                break;
            }
        }
        if (found < 0)
            stored.append(element);
        else
            stored.replace(found, element);
    }
    return stored;
}

QJsonObject mergeMembers(QJsonObject stored, const QJsonObject &imported)
{
    for (auto it = imported.begin(); it != imported.end(); ++it)
        stored.insert(it.key(), it.value());
    return stored;
}

bool importCommandsValid(const QJsonArray &commands, QString &error)
{
    QSet<QString> ids;
    for (const QJsonValue &value : commands) {
        const QJsonObject command = value.toObject();
        if (!CommandLibrary::validate(command, error))
            return false;
        const QString id = jsonText(command.value("id"));
        if (id.isEmpty() || ids.contains(id)) {
            error = QStringLiteral("Commands require unique stable IDs.");
            return false;
        }
        ids.insert(id);
    }
    return true;
}

bool importBarsValid(const CommandLibrary &library, const QJsonArray &bars)
{
    QSet<QString> ids;
    QSet<QString> names;
    bool valid = true;
    for (const QJsonValue &value : bars) {
        const QJsonObject bar = value.toObject();
        const QString id = jsonText(bar.value("id"));
        const QString name = jsonText(bar.value("name")).trimmed().toCaseFolded();
        bool ok = value.isObject() && !id.isEmpty() && id != QLatin1String("none") && !ids.contains(id)
            && !name.isEmpty() && !names.contains(name) && bar.value("buttons").isArray();
        for (const QJsonValue &button : bar.value("buttons").toArray())
            ok = ok && button.isString() && !library.command(button.toString()).isEmpty();
        ids.insert(id);
        names.insert(name);
        valid = valid && ok;
    }
    return valid;
}

QString sessionLabel(const QJsonObject &record)
{
    return QStringLiteral("Session \"") + jsonText(record.value("name")) + QLatin1Char('"');
}

// Tab records of a workspace (a snapshot's or the last one) carry whole sessions,
// new to this computer.
void workspaceHolds(const QString &where, const QJsonValue &workspace, const QJsonObject &root, HeldItems &held)
{
    for (const QJsonValue &group : workspace.toObject().value("groups").toArray()) {
        for (const QJsonValue &tab : group.toObject().value("tabs").toArray()) {
            const QJsonObject profile = tab.toObject().value("profile").toObject();
            sessionHolds(sessionLabel(profile) + where, {}, profile, root.value("defaults").toObject(),
                         root.value("credentials").toArray(), held);
        }
    }
}

// Imports one session; false with the store's error set.
bool importSession(Config &config, const QJsonValue &element, bool replace, HeldItems &held)
{
    QJsonObject record = element.toObject();
    if (record.isEmpty() || jsonText(record.value("name")).trimmed().isEmpty()) {
        config.error = QStringLiteral("Invalid imported session.");
        return false;
    }
    const QJsonValue name = orNull(record.value("name"));
    const QJsonValue folder = orNull(record.value("folder"));
    QJsonValue matchedId(QJsonValue::Undefined);
    QJsonObject replaced;
    for (const QJsonValue &value : config.sessions()) {
        const QJsonObject stored = value.toObject();
        if (orNull(stored.value("name")) != name || orNull(stored.value("folder")) != folder)
            continue;
        if (!replace) {
            config.error = QStringLiteral("Duplicate session: ") + jsonText(record.value("name"));
            return false;
        }
        matchedId = stored.value("id");
        replaced = stored;
    }
    if (!matchedId.isUndefined()) {
        record.insert("id", matchedId);
    } else {
        // An id that already belongs to another stored session must not overwrite it.
        const QString id = jsonText(record.value("id"));
        if (!id.isEmpty() && !config.session(id).isEmpty())
            record.insert("id", newId());
    }
    sessionHolds(sessionLabel(record), replaced, record, config.root.value("defaults").toObject(),
                 config.root.value("credentials").toArray(), held);
    return config.putSession(record);
}

bool mergeCategory(Config &config, const QString &key, const QJsonValue &value, bool replace, HeldItems &held)
{
    QJsonObject &root = config.root;
    const auto wrongType = [&config, &key] {
        config.error = QStringLiteral("Invalid ") + key + QStringLiteral(" category.");
        return false;
    };
    if (key == QLatin1String("sessions")) {
        if (!value.isArray())
            return wrongType();
        for (const QJsonValue &element : value.toArray()) {
            if (!importSession(config, element, replace, held))
                return false;
        }
    } else if (key == QLatin1String("global") || key == QLatin1String("defaults")) {
        if (!value.isObject())
            return wrongType();
        const QJsonObject stored = root.value(key).toObject();
        root.insert(key, mergeMembers(stored, value.toObject()));
        if (key == QLatin1String("defaults"))
            defaultsHolds(root, stored, root.value(key).toObject(), held);
        else
            globalHolds(stored, root.value(key).toObject(), held);
    } else if (key == QLatin1String("commands") || key == QLatin1String("credentials")
               || key == QLatin1String("buttonBars") || key == QLatin1String("snapshots")) {
        if (!value.isArray())
            return wrongType();
        const QLatin1String field(key == QLatin1String("snapshots") ? "name" : "id");
        const QJsonArray stored = root.value(key).toArray();
        root.insert(key, mergeByKey(stored, value.toArray(), field));
        for (const QJsonValue &element : value.toArray()) {
            const QJsonObject record = element.toObject();
            QJsonObject before;
            for (const QJsonValue &old : stored) {
                const QString id = jsonText(record.value(field));
                if (!id.isEmpty() && jsonText(old.toObject().value(field)) == id)
                    before = old.toObject();
            }
            if (key == QLatin1String("commands"))
                commandHolds(before, record, held.programs);
            else if (key == QLatin1String("credentials"))
                recordHolds(QStringLiteral("Credential \"") + jsonText(record.value("name")) + QLatin1Char('"'),
                            recordFields(QStringLiteral("credential")), before, record, held);
            else if (key == QLatin1String("snapshots"))
                workspaceHolds(QStringLiteral(" in snapshot \"") + jsonText(record.value("name")) + QLatin1Char('"'),
                               record.value("workspace"), root, held);
        }
    } else if (key == QLatin1String("folders") || key == QLatin1String("sessionOrder")
               || key == QLatin1String("expandedFolders")) {
        QJsonArray stored = root.value(key).toArray();
        bool added = false;
        for (const QJsonValue &element : value.toArray()) {
            if (element.isString() && !stored.contains(element)) {
                stored.append(element);
                added = true;
            }
        }
        if (added)
            root.insert(key, stored);
    } else if (key == QLatin1String("lastWorkspace")) {
        // Not merged, but a file that carries one is refused like a snapshot
        // until its programs are trusted.
        workspaceHolds(QStringLiteral(" in the last workspace"), value, root, held);
    }
    return true;
}

} // namespace

bool Config::importFile(const QString &path, bool replace)
{
    QJsonObject imported;
    return importReadFile(path, imported, error) && importObject(imported, replace);
}

bool Config::importObject(const QJsonObject &imported, bool replace)
{
    const QJsonValue schema = imported.value("schema");
    if (!schema.isDouble() || schema.toInteger() != 1) {
        error = QStringLiteral("Unsupported import schema.");
        return false;
    }

    const QJsonObject before = root;
    programItems.clear();
    networkItems.clear();
    pathItems.clear();
    guardItems.clear();
    const auto fail = [this, &before] {
        root = before;
        return false;
    };
    // QJsonObject iterates in key order, which fixes the order of the merge and
    // of the program items.
    HeldItems held;
    for (auto it = imported.begin(); it != imported.end(); ++it) {
        if (!mergeCategory(*this, it.key(), it.value(), replace, held))
            return fail();
    }

    CommandLibrary library{this};
    if (imported.contains("commands")) {
        if (!importCommandsValid(imported.value("commands").toArray(), error))
            return fail();
        if (!root.contains("buttonBars"))
            library.migrate();
    }
    if (imported.contains("buttonBars") && !importBarsValid(library, root.value("buttonBars").toArray())) {
        error = QStringLiteral("Button bars require unique names/IDs and valid command references.");
        return fail();
    }
    // A credential that now answers a session's reference gets that session's host.
    credentialHolds(root, before.value("credentials").toArray(), root.value("credentials").toArray(), held);
    // The next start opens these tabs with no click, whichever category brought
    // them: the action, the snapshot it names, a saved session a tab stands for or
    // the default session they all start from.
    startupHolds(before, root, held);
    programItems = importLines(held.programs);
    networkItems = importLines(held.network);
    pathItems = importLines(held.paths);
    guardItems = importLines(held.guards);
    return true;
}
