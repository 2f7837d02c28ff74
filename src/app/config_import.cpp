/*
 * Merges an import object into root as an all-or-nothing step. importFile reads the file and
 * passes its object to importObject, which checks schema and values, keeps a copy of root, merges
 * one category after another through mergeCategory and then validates commands and button bars. A
 * refusal from the merge onwards puts the copy back. On success settingsGate gets the old and the
 * new root, its findings fill the item lists, and noteChanges receives the old root. Callers read
 * the reason for a false result from error.
 */
#include "app/config.h"

#include "app/commands.h"
#include "app/config_import.h"
#include "app/field_values.h"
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

} // namespace

// Replaces the first stored element with the same key text, else appends; an
// element without one is always appended.
QJsonArray mergeByKey(QJsonArray stored, const QJsonArray &imported, QLatin1String key)
{
    // The search covers elements this loop has already added, so a key repeated within the import
    // ends up once with its last value: stored [A] and imported [B1, B2], both keyed B, give [A,
    // B2].
    for (const QJsonValue &element : imported) {
        const QString text = jsonText(element.toObject().value(key));
        qsizetype found = -1;
        // An empty key text skips the search, leaving found at -1, so the element is appended.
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

namespace {

// Merges one level deep: {a:1, b:2} with {b:3} gives {a:1, b:3}, but a nested object is replaced
// whole rather than merged.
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
        // Checks ids among the imported commands only. Matching a stored command's id is no error
        // here, since mergeByKey treats that as a replacement.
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
        // Names are compared trimmed and without regard to case, so "Main" and " main " count as
        // duplicates.
        const QString name = jsonText(bar.value("name")).trimmed().toCaseFolded();
        bool ok = value.isObject() && !id.isEmpty() && id != QLatin1String("none") && !ids.contains(id)
            && !name.isEmpty() && !names.contains(name) && bar.value("buttons").isArray();
        // Each button must be the id of a command the library can find, so the commands have to be
        // merged before this runs.
        for (const QJsonValue &button : bar.value("buttons").toArray())
            ok = ok && button.isString() && !library.command(button.toString()).isEmpty();
        ids.insert(id);
        names.insert(name);
        valid = valid && ok;
    }
    return valid;
}

// Imports one session; false with the store's error set.
bool importSession(Config &config, const QJsonValue &element, bool replace)
{
    QJsonObject record = element.toObject();
    if (record.isEmpty() || jsonText(record.value("name")).trimmed().isEmpty()) {
        config.error = QStringLiteral("Invalid imported session.");
        return false;
    }
    // A session is recognised by name and folder together; a missing folder equals a null one, but
    // not an empty string.
    const QJsonValue name = orNull(record.value("name"));
    const QJsonValue folder = orNull(record.value("folder"));
    QJsonValue matchedId(QJsonValue::Undefined);
    // The sessions are fetched anew for each imported element. With several matches the id of the
    // last one is used.
    for (const QJsonValue &value : config.sessions()) {
        const QJsonObject stored = value.toObject();
        if (orNull(stored.value("name")) != name || orNull(stored.value("folder")) != folder)
            continue;
        if (!replace) {
            config.error = QStringLiteral("Duplicate session: ") + jsonText(record.value("name"));
            return false;
        }
        matchedId = stored.value("id");
    }
    if (!matchedId.isUndefined()) {
        // Taking over the stored id makes the imported record stand for the existing session,
        // whatever id the import gave it.
        record.insert("id", matchedId);
    } else {
        // An id that already belongs to another stored session must not overwrite it.
        const QString id = jsonText(record.value("id"));
        if (!id.isEmpty() && !config.session(id).isEmpty())
            record.insert("id", newId());
    }
    return config.putSession(record);
}

bool mergeCategory(Config &config, const QString &key, const QJsonValue &value, bool replace)
{
    QJsonObject &root = config.root;
    const auto wrongType = [&config, &key] {
        config.error = QStringLiteral("Invalid ") + key + QStringLiteral(" category.");
        return false;
    };
    // A key that none of the branches names leaves root as it is and still returns true, which is
    // how "schema" passes through.
    if (key == QLatin1String("sessions")) {
        if (!value.isArray())
            return wrongType();
        for (const QJsonValue &element : value.toArray()) {
            if (!importSession(config, element, replace))
                return false;
        }
    } else if (key == QLatin1String("global") || key == QLatin1String("defaults")) {
        if (!value.isObject())
            return wrongType();
        root.insert(key, mergeMembers(root.value(key).toObject(), value.toObject()));
    } else if (key == QLatin1String("commands") || key == QLatin1String("credentials")
               || key == QLatin1String("buttonBars") || key == QLatin1String("snapshots")) {
        if (!value.isArray())
            return wrongType();
        // Snapshots are stored as name and workspace without an id, so the name is their key.
        const QLatin1String field(key == QLatin1String("snapshots") ? "name" : "id");
        root.insert(key, mergeByKey(root.value(key).toArray(), value.toArray(), field));
    } else if (key == QLatin1String("folders") || key == QLatin1String("sessionOrder")
               || key == QLatin1String("expandedFolders")) {
        QJsonArray stored = root.value(key).toArray();
        bool added = false;
        // For these three lists a value that is not an array reads as an empty one and adds
        // nothing. Stored order is kept and new strings follow it: ["a"] with ["b", "a", "b"]
        // gives ["a", "b"].
        for (const QJsonValue &element : value.toArray()) {
            if (element.isString() && !stored.contains(element)) {
                stored.append(element);
                added = true;
            }
        }
        if (added)
            root.insert(key, stored);
    }
    return true;
}

} // namespace

bool Config::importFile(const QString &path, bool replace)
{
    QJsonObject imported;
    // A failed read stops here, before importObject can clear the results of an earlier import.
    return importReadFile(path, imported, error) && importObject(imported, replace);
}

bool Config::importObject(const QJsonObject &imported, bool replace)
{
    const QJsonValue schema = imported.value("schema");
    // The number must be exactly 1: the string "1" fails isDouble, and 1.5 makes toInteger return
    // its default of 0.
    if (!schema.isDouble() || schema.toInteger() != 1) {
        error = QStringLiteral("Unsupported import schema.");
        return false;
    }
    // A value no form could set here is refused whole, before anything is merged.
    if (const QStringList refused = disallowedInDocument(imported); !refused.isEmpty()) {
        error = QStringLiteral("The import holds values these settings do not allow:\n") + refused.join(QLatin1Char('\n'));
        return false;
    }

    // Taken before the first merge; it serves the rollback, the settingsGate comparison and
    // noteChanges alike.
    const QJsonObject before = root;
    leftOutKeys.clear();
    const QJsonObject declared = declaredOnly(imported, &leftOutKeys);
    programItems.clear();
    networkItems.clear();
    pathItems.clear();
    guardItems.clear();
    // Restores root only. The item lists were emptied above and are filled after the last check,
    // while leftOutKeys keeps what declaredOnly put there.
    const auto fail = [this, &before] {
        root = before;
        return false;
    };
    // QJsonObject iterates in key order, which fixes the order of the merge and
    // of the program items.
    for (auto it = declared.begin(); it != declared.end(); ++it) {
        if (!mergeCategory(*this, it.key(), it.value(), replace))
            return fail();
    }

    CommandLibrary library{this};
    if (declared.contains("commands")) {
        if (!importCommandsValid(declared.value("commands").toArray(), error))
            return fail();
        // Runs only if neither the stored settings nor the import brought a "buttonBars" key.
        if (!root.contains("buttonBars"))
            library.migrate();
    }
    // Checks the merged list, so an imported bar may not share its name with a different stored
    // bar. It has to wait until the loop is done: "buttonBars" sorts before "commands", and a bar
    // may use a command from the same import.
    if (declared.contains("buttonBars") && !importBarsValid(library, root.value("buttonBars").toArray())) {
        error = QStringLiteral("Button bars require unique names/IDs and valid command references.");
        return fail();
    }
    // Judged by what the whole result would do here, whichever category brought it.
    const HeldItems held = settingsGate(before, root);
    programItems = importLines(held.programs);
    networkItems = importLines(held.network);
    pathItems = importLines(held.paths);
    guardItems = importLines(held.guards);
    noteChanges(before);
    return true;
}
