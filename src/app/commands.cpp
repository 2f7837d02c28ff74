/*
 * Looks up, checks and edits the commands and button bars in the settings document that config
 * points to. Lookups return copies, so put() and remove() edit a copied list and hand it back
 * whole through setCommands() or setButtonBars(). paste() stores its copies through put(), so both
 * apply the same validation. A bar holds only command ids, which buttons() resolves against the
 * command list and remove() clears of deleted commands.
 */
#include "app/commands.h"

#include "app/config.h"
#include "app/json_text.h"

#include <QColor>

namespace {

const QStringList actionTypes = {
    QStringLiteral("Send String"), QStringLiteral("Run Script"), QStringLiteral("Launch Application"),
    QStringLiteral("Connect Session"), QStringLiteral("Menu"),
};

// The first match wins, and -1 means that no record has the id.
qsizetype indexById(const QJsonArray &list, const QString &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (jsonText(list.at(i).toObject().value("id")) == id)
            return i;
    }
    return -1;
}

} // namespace

// An unknown id gives an empty object, which callers test with isEmpty().
QJsonObject CommandLibrary::command(const QString &id) const
{
    const QJsonArray list = config->root.value("commands").toArray();
    const qsizetype i = indexById(list, id);
    return i < 0 ? QJsonObject() : list.at(i).toObject();
}

QJsonObject CommandLibrary::bar(const QString &id) const
{
    const QJsonArray list = config->root.value("buttonBars").toArray();
    const qsizetype i = indexById(list, id);
    return i < 0 ? QJsonObject() : list.at(i).toObject();
}

// With x deleted, a bar holding a, b, a, x gives a, b. An unknown bar gives an empty list.
QStringList CommandLibrary::buttons(const QString &barId) const
{
    QStringList ids;
    for (const QJsonValue &value : bar(barId).value("buttons").toArray()) {
        const QString id = jsonText(value);
        if (!ids.contains(id) && !command(id).isEmpty())
            ids.append(id);
    }
    return ids;
}

// The session's own choice comes first, then the global one, then "default" when the global value
// is not text.
QString CommandLibrary::activeBar(const QJsonObject &session) const
{
    QString selection = jsonText(session.value("buttonBar"));
    if (selection.isEmpty()) {
        const QJsonValue global = config->root.value("global").toObject().value("buttonBar");
        selection = global.isString() ? global.toString() : QStringLiteral("default");
    }
    // Tested before the lookup, since "none" as an unknown bar id would fall through to the first
    // bar.
    if (selection == QLatin1String("none"))
        return selection;
    if (!bar(selection).isEmpty())
        return selection;
    // A selection whose bar no longer exists falls back to the first bar in the list.
    const QJsonArray bars = config->root.value("buttonBars").toArray();
    return bars.isEmpty() ? QStringLiteral("none") : jsonText(bars.first().toObject().value("id"));
}

// Writes error only when it refuses. The type must match an entry of actionTypes exactly,
// including case.
bool CommandLibrary::validate(const QJsonObject &command, QString &error)
{
    const QJsonValue label = command.value("label");
    const QJsonValue type = command.value("type");
    if (!label.isString() || label.toString().trimmed().isEmpty() || !type.isString()
        || !actionTypes.contains(type.toString()) || !command.value("value").isString()) {
        error = QStringLiteral("Each command needs a label, a supported action type and a text value.");
        return false;
    }
    // These fields may be absent, but one that is present must hold text.
    for (const char *key : {"folder", "description", "arguments", "color"}) {
        const QLatin1String name(key);
        if (command.contains(name) && !command.value(name).isString()) {
            error = QStringLiteral("Invalid command field: ") + name;
            return false;
        }
    }
    if (command.contains("color") && !QColor::fromString(command.value("color").toString()).isValid()) {
        error = QStringLiteral("Command colour is invalid.");
        return false;
    }
    return true;
}

// The command is taken by value, so an id made here does not reach the caller. Code that needs the
// id sets it first, as paste() does.
bool CommandLibrary::put(QJsonObject command, QString &error)
{
    if (!validate(command, error))
        return false;
    if (jsonText(command.value("id")).isEmpty())
        command.insert("id", newId());
    QJsonArray list = config->root.value("commands").toArray();
    // A known id is replaced in place, which keeps the order of the list; an unknown one goes to
    // the end.
    const qsizetype i = indexById(list, command.value("id").toString());
    if (i < 0)
        list.append(command);
    else
        list.replace(i, command);
    config->setCommands(list);
    return true;
}

QStringList CommandLibrary::paste(const QJsonArray &items, const QString &folder, QString &error)
{
    if (items.isEmpty() || items.size() > 1000) {
        error = QStringLiteral("Copy between 1 and 1000 commands.");
        return {};
    }
    // All or nothing: every item is checked before the first one is stored.
    for (const QJsonValue &item : items) {
        if (!item.isObject() || !validate(item.toObject(), error))
            return {};
    }
    // Only these keys are carried over; anything else in a pasted item is dropped.
    static const char *const kept[] = {"id", "label", "folder", "description", "type",
                                       "value", "arguments", "color", "button"};
    QStringList ids;
    for (const QJsonValue &item : items) {
        QJsonObject copy = item.toObject();
        // The new id makes put() append the copy instead of overwriting the command it was copied
        // from.
        copy.insert("id", newId());
        copy.insert("folder", folder);
        copy.insert("button", false);
        QJsonObject record;
        for (const char *key : kept) {
            const QLatin1String name(key);
            if (copy.contains(name))
                record.insert(name, copy.value(name));
        }
        if (!put(record, error))
            return ids;
        ids.append(record.value("id").toString());
    }
    return ids;
}

void CommandLibrary::remove(const QStringList &ids)
{
    QJsonArray commands;
    for (const QJsonValue &value : config->root.value("commands").toArray()) {
        if (!ids.contains(jsonText(value.toObject().value("id"))))
            commands.append(value);
    }
    config->setCommands(commands);
    // Writing an empty "buttonBars" here would keep migrateButtonBars() from making the default
    // bar, as it acts only when the key is absent.
    if (!config->root.contains("buttonBars"))
        return;
    QJsonArray bars = config->root.value("buttonBars").toArray();
    for (qsizetype i = 0; i < bars.size(); ++i) {
        QJsonObject record = bars.at(i).toObject();
        if (!record.contains("buttons"))
            continue;
        QJsonArray kept;
        for (const QJsonValue &button : record.value("buttons").toArray()) {
            if (!ids.contains(jsonText(button)))
                kept.append(button);
        }
        record.insert("buttons", kept);
        // The record is a copy, so the change reaches the array only through replace().
        bars.replace(i, record);
    }
    config->setButtonBars(bars);
}

void CommandLibrary::migrate()
{
    migrateButtonBars(config->root);
}
