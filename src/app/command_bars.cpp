/*
 * Creates, renames, fills and removes the button bars kept under "buttonBars" in the settings
 * root, and offers them as choices of a settings field. Bars refer to commands by id, and the
 * global settings, defaults and sessions refer to bars by id. The first three edits check their
 * input, then store the whole array through setButtonBars. Removal also has to mend the references
 * to the bar, so it edits the root directly and reports everything in one noteChanges call.
 */
#include "app/commands.h"

#include "app/config.h"
#include "app/json_text.h"

namespace {

// Bar names are unique without regard to letter case; exceptId is a bar that
// may keep its own name in another case.
bool barNameTaken(const QJsonArray &bars, const QString &name, const QString *exceptId)
{
    const QString folded = name.toCaseFolded();
    for (const QJsonValue &value : bars) {
        const QJsonObject record = value.toObject();
        // A new bar is checked against all the others with a null exceptId, while a rename passes
        // the bar's own id, so "Main" can become "MAIN".
        if (exceptId && jsonText(record.value("id")) == *exceptId)
            continue;
        if (jsonText(record.value("name")).toCaseFolded() == folded)
            return true;
    }
    return false;
}

// Sets one member of the bar with that id; false when no bar has it.
bool setBarMember(Config &config, const QString &id, QLatin1String key, const QJsonValue &value, QString &error)
{
    // JSON arrays and objects are values, so this is a copy: the changed record has to go back
    // into the array, and the array back into the settings.
    QJsonArray bars = config.root.value("buttonBars").toArray();
    for (qsizetype i = 0; i < bars.size(); ++i) {
        QJsonObject record = bars.at(i).toObject();
        if (jsonText(record.value("id")) != id)
            continue;
        record.insert(key, value);
        bars.replace(i, record);
        config.setButtonBars(bars);
        return true;
    }
    error = QStringLiteral("The selected button bar no longer exists.");
    return false;
}

} // namespace

QString CommandLibrary::createBar(const QString &name, const QString &copyFromId, QString &error)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        error = QStringLiteral("A button bar needs a name.");
        return QString();
    }
    QJsonArray bars = config->root.value("buttonBars").toArray();
    if (barNameTaken(bars, trimmed, nullptr)) {
        error = QStringLiteral("A button bar with this name already exists.");
        return QString();
    }
    const QJsonObject source = bar(copyFromId);
    // An empty or unknown copyFromId gives a bar without buttons. Otherwise the list of command
    // ids is copied, so both bars show the same commands but can be rearranged separately.
    const QJsonValue buttons = source.isEmpty() ? QJsonValue(QJsonArray()) : source.value("buttons");
    const QString id = newId();
    bars.append(QJsonObject{{"id", id}, {"name", trimmed}, {"buttons", buttons}});
    config->setButtonBars(bars);
    return id;
}

bool CommandLibrary::renameBar(const QString &id, const QString &name, QString &error)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        error = QStringLiteral("A button bar needs a name.");
        return false;
    }
    if (barNameTaken(config->root.value("buttonBars").toArray(), trimmed, &id)) {
        error = QStringLiteral("A button bar with this name already exists.");
        return false;
    }
    // A bar that has vanished in the meantime passes the name check and is reported here.
    return setBarMember(*config, id, QLatin1String("name"), trimmed, error);
}

bool CommandLibrary::setButtons(const QString &barId, const QStringList &commandIds, QString &error)
{
    QStringList shown;
    for (const QString &id : commandIds) {
        // One unknown id refuses the whole edit before anything is written.
        if (command(id).isEmpty()) {
            error = QStringLiteral("The selected command no longer exists.");
            return false;
        }
        // A command given twice keeps its first place only.
        if (!shown.contains(id))
            shown.append(id);
    }
    // A button whose command this computer does not hold (one the user refused from
    // the sync) is no edit's business here: it keeps its place, and the buttons the
    // user sees take the places of those shown before, the new ones at the end.
    QJsonArray buttons;
    // Index of the next id from `shown` to place. With [a, x, b] stored, x unknown here and [b, c,
    // d] given, b takes the place of a, x stays, c takes the place of b and d goes to the end: [b,
    // x, c, d]. When only [b] is given the result is [b, x], as the last place has nothing to fill
    // it.
    qsizetype next = 0;
    for (const QJsonValue &value : bar(barId).value("buttons").toArray()) {
        if (command(jsonText(value)).isEmpty())
            buttons.append(value);
        else if (next < shown.size())
            buttons.append(shown.at(next++));
    }
    for (; next < shown.size(); ++next)
        buttons.append(shown.at(next));
    return setBarMember(*config, barId, QLatin1String("buttons"), buttons, error);
}

void CommandLibrary::removeBar(const QString &id)
{
    QJsonObject &root = config->root;
    // Has to be taken before the first change, since noteChanges is given this earlier state at
    // the end.
    const QJsonObject before = root;
    QJsonArray bars;
    for (const QJsonValue &value : root.value("buttonBars").toArray()) {
        if (jsonText(value.toObject().value("id")) != id)
            bars.append(value);
    }
    // Settings that never had the key do not gain an empty array.
    if (root.contains("buttonBars"))
        root.insert("buttonBars", bars);
    // The global selection moves to the first bar left, or to "none" when the last one goes.
    const QString fallback = bars.isEmpty() ? QStringLiteral("none") : jsonText(bars.first().toObject().value("id"));

    // A global without "buttonBar" means the migrated bar, so it follows that bar too.
    QJsonObject global = root.value("global").toObject();
    if (global.value("buttonBar") == QJsonValue(id)
        || (id == QLatin1String("default") && !global.contains("buttonBar"))) {
        global.insert("buttonBar", fallback);
        root.insert("global", global);
    }

    // An empty selection means the global one, so the defaults and sessions that used this bar now
    // follow whatever the global setting names.
    if (root.value("defaults").toObject().value("buttonBar") == QJsonValue(id)) {
        QJsonObject defaults = root.value("defaults").toObject();
        defaults.insert("buttonBar", QString());
        root.insert("defaults", defaults);
    }
    QJsonArray sessions = root.value("sessions").toArray();
    bool sessionsChanged = false;
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        QJsonObject session = sessions.at(i).toObject();
        if (session.value("buttonBar") != QJsonValue(id))
            continue;
        session.insert("buttonBar", QString());
        sessions.replace(i, session);
        sessionsChanged = true;
    }
    // The array is written back only when some session used the bar.
    if (sessionsChanged)
        root.insert("sessions", sessions);
    config->noteChanges(before);
}

// Takes the list by value and returns it with one row added, so the caller's own list stays as it
// was.
QList<Field> fieldsWithBars(QList<Field> fields, const Config &config, bool global)
{
    Field row = f(QStringLiteral("buttonBar"), QStringLiteral("Button bar"), QStringLiteral("enum"),
                  QStringLiteral("Terminal/Buttons"), global ? QStringLiteral("default") : QString());
    // Only a session can defer to the global selection; the global row has nothing above it to
    // fall back on.
    if (!global) {
        row.choices.append(QStringLiteral("Use global selection"));
        row.choiceValues.append(QString());
    }
    row.choices.append(QStringLiteral("No button bar"));
    row.choiceValues.append(QStringLiteral("none"));
    for (const QJsonValue &value : config.root.value("buttonBars").toArray()) {
        const QJsonObject record = value.toObject();
        // `choices` and `choiceValues` are matched by position, so each name needs its id added in
        // the same step. The id is what gets stored, which is why renaming a bar leaves selections
        // intact.
        row.choices.append(jsonText(record.value("name")));
        row.choiceValues.append(jsonText(record.value("id")));
    }
    fields.append(row);
    return fields;
}
