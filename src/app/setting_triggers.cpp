#include "app/setting_triggers.h"

#include "app/command_action.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/json_text.h"
#include "app/session_lookup.h"
#include "app/session_target.h"
#include "app/setting_labels.h"
#include "app/setting_triggers_names.h"
#include "app/setting_holds.h"
#include "app/startup_tabs.h"
#include "terminal/keymap_rule.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

namespace {

// What one trigger does in one document.
struct TriggerAct {
    enum class Heading { Programs, Guards };
    QString trigger;
    QString act;         // the same act in two documents is the same text
    bool acts = false;   // connects, types, runs, sends a secret or lowers a guard
    // A trigger every document has (a key, the next start): missing, it does
    // nothing of note. Other triggers (a label) missing before are new, and what
    // they run is judged as a new text is.
    bool always = false;
    Heading heading = Heading::Programs;
    ImportItem item;
};
using TriggerActs = QList<TriggerAct>;

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

struct Act {
    QString act;
    bool acts = false;
    QString what;
    QString shown;
};

// What a command action does, as one text: a saved session a connection text
// reaches is that session, whatever it holds (its own edits are judged with it);
// any other opens where it connects. A question says what that session does.
Act actOf(const Config &view, const SessionDoesOf &does, const CommandAction &action, const QString &type,
          const QString &value)
{
    using Does = CommandAction::Does;
    const QString what = type.toLower();
    switch (action.does) {
    case Does::Types:
        return {QStringLiteral("types|") + action.text, !action.text.isEmpty(), what, action.text};
    case Does::RunsScript:
    case Does::Launches:
        return {QStringLiteral("runs|") + action.text, true, what, action.text};
    case Does::Opens: {
        const QString destination = sessionDestination(action.session);
        const QString target = action.saved
            ? savedSessionText(sessionPath(action.session), destination, does(view.effective(action.session)).items)
            : destination;
        return {(action.saved ? QStringLiteral("opens saved|") + jsonText(action.session.value("id"))
                              : QStringLiteral("opens|") + destination),
                true, what, value + QStringLiteral(" → ") + target};
    }
    case Does::TabMenu:
        // A verb of the tab may reconnect it or paste into it.
        return {QStringLiteral("menu|") + value.toLower(), true, what, value};
    case Does::Refused:
    case Does::Nothing:
        break;
    }
    return {QStringLiteral("nothing"), false, what, value};
}

// A line of what a key or a command opens begins with its own text: cut to what
// changed, it would no longer say which key or which name it is.
bool opensWhole(const Act &act)
{
    return act.act.startsWith(QLatin1String("opens"));
}

// What each key of a key map does, and the rule as a question shows it.
struct KeyAct {
    QString key;
    Act act;
    QString line;
};

QList<KeyAct> keyActsOf(const Config &view, const SessionDoesOf &does, const QString &keymap,
                        QHash<QString, Act> &rules)
{
    QList<KeyAct> acts;
    for (const QString &key : keymapKeys(keymap)) {
        const KeymapRule rule = keymapRule(keymap, key);
        // A key without a rule, or with "Disable", does what it does anyway.
        Act act{rule.found ? QStringLiteral("disabled") : QStringLiteral("key"), false, {}, {}};
        if (rule.found && rule.action != QLatin1String("Disable")) {
            const QString text = rule.action + QLatin1Char('\t') + rule.argument;
            auto known = rules.find(text);
            if (known == rules.end())
                known = rules.insert(text, actOf(view, does,
                                                 commandAction(view, rule.action, rule.argument, QString()),
                                                 rule.action, rule.argument));
            act = *known;
        }
        QString line = key + QLatin1Char('\t') + rule.action;
        if (!rule.argument.isEmpty())
            line += QLatin1Char('\t') + rule.argument;
        // Where a connection text goes is said with it.
        if (act.act.startsWith(QLatin1String("opens")))
            line += act.shown.mid(rule.argument.size());
        acts.append(KeyAct{key, act, line});
    }
    return acts;
}

// What a session's keys do, as one text: two sessions whose keys all do the same
// have the same.
QString keysSignature(const QList<KeyAct> &acts)
{
    QString signature;
    for (const KeyAct &each : acts)
        signature += each.key + QLatin1Char('\x1f') + each.act.act + QLatin1Char('\x1e');
    return signature;
}

// Each session's keys; most sessions share the defaults' key map, resolved once.
// A session whose keys all do what they did in `unchanged` adds nothing.
void keyActs(const Config &view, const QList<KeyedSession> &keyed, const SessionDoesOf &does,
             const TriggerBaseline *unchanged, TriggerActs &out, TriggerBaseline *baseline)
{
    QHash<QString, Act> rules;
    QHash<QString, QPair<QList<KeyAct>, QString>> keymaps;
    for (const KeyedSession &owner : keyed) {
        const QString keymap = jsonText(owner.session.value("keymap"));
        auto resolved = keymaps.find(keymap);
        if (resolved == keymaps.end()) {
            const QList<KeyAct> acts = keyActsOf(view, does, keymap, rules);
            resolved = keymaps.insert(keymap, {acts, keysSignature(acts)});
        }
        if (baseline)
            baseline->keys.insert(owner.id, resolved->second);
        if (unchanged && unchanged->keys.value(owner.id) == resolved->second)
            continue;
        for (const KeyAct &each : std::as_const(resolved->first))
            out.append(TriggerAct{QStringLiteral("key|") + owner.id + QLatin1Char('|') + each.key, each.act.act,
                                  each.act.acts, true,
                                  each.act.act.startsWith(QLatin1String("opens")) ? TriggerAct::Heading::Guards
                                                                                   : TriggerAct::Heading::Programs,
                                  ImportItem{owner.label, QStringLiteral("key map rule"), each.line,
                                             opensWhole(each.act)}});
    }
}

// A button or tree entry is told apart by what the user sees: where it is (the
// tree's folder as drawn, a bar, the bar a session shows) and its label as drawn there.
// Entries whose labels read alike are one handle: each does what any of them did.
void commandActs(const Config &view, const QList<KeyedSession> &keyed, const SessionDoesOf &does,
                 const TriggerBaseline *unchanged, TriggerActs &out, TriggerBaseline *baseline)
{
    Config bars;
    bars.root = view.root;
    migrateButtonBars(bars.root);
    QHash<QString, QJsonObject> byId;
    QHash<QString, Act> acts;
    const auto add = [&](const QString &where, const QString &id) {
        const QJsonObject command = byId.value(id);
        const QString label = jsonText(command.value("label"));
        const QString type = jsonText(command.value("type"));
        const QString value = jsonText(command.value("value"));
        auto act = acts.find(id);
        if (act == acts.end())
            act = acts.insert(id, actOf(view, does,
                                        commandAction(view, type, value, jsonText(command.value("arguments"))), type,
                                        value));
        const bool inTree = where == QLatin1String("tree");
        for (const QString &drawn : inTree ? entryHandles(label, jsonText(command.value("folder")))
                                           : labelHandles(label, DrawnIn::BarButton))
            out.append(TriggerAct{where + QLatin1Char('|') + drawn, act->act, act->acts, false,
                                  act->act.startsWith(QLatin1String("opens")) ? TriggerAct::Heading::Guards
                                                                               : TriggerAct::Heading::Programs,
                                  ImportItem{QStringLiteral("Command ") + quoted(label), act->what, act->shown,
                                             opensWhole(*act)}});
    };
    for (const QJsonValue &value : bars.root.value("commands").toArray()) {
        const QJsonObject command = value.toObject();
        const QString id = jsonText(command.value("id"));
        byId.insert(id, command);
        add(QStringLiteral("tree"), id);
    }
    const CommandLibrary library{&bars};
    QHash<QString, QStringList> buttons;
    for (const QJsonValue &value : bars.root.value("buttonBars").toArray()) {
        const QString barId = jsonText(value.toObject().value("id"));
        buttons.insert(barId, library.buttons(barId));
        for (const QString &id : buttons.value(barId))
            add(QStringLiteral("bar|") + barId, id);
        // The user picks a bar by its name, in the bar selector and the settings
        // forms' drop-downs and in the Commands tree's "Add to button bar" menu:
        // bars whose names one of them draws alike are one bar to the user.
        const QString name = jsonText(value.toObject().value("name"));
        for (const DrawnIn where : {DrawnIn::DropDown, DrawnIn::MenuItem}) {
            const QString named = QStringLiteral("named|%1|").arg(int(where));
            for (const QString &drawn : labelHandles(name, where)) {
                for (const QString &id : buttons.value(barId))
                    add(named + drawn, id);
            }
        }
    }
    // Which bar a tab shows is the session's choice, else the global one; what a
    // bar's buttons do is judged with the bar.
    for (const KeyedSession &owner : keyed) {
        const QString shown = library.activeBar(owner.session);
        if (baseline)
            baseline->bars.insert(owner.id, shown);
        if (unchanged && unchanged->bars.value(owner.id) == shown)
            continue;
        for (const QString &id : buttons.value(shown))
            add(QStringLiteral("shown|") + owner.id, id);
    }
}

// The command window sends to the tabs of its scope, a Commands-tree
// double-click of a text as well; which Enter sends is the user's habit, and so is
// which tab Alt+1…9 leave it sending to.
void commandWindowActs(const Config &view, TriggerActs &out)
{
    const QJsonObject global = view.globals();
    const QString scope = global.value("commandScope").toString(QStringLiteral("Active session"));
    const QString label = QStringLiteral("Global settings");
    out.append(TriggerAct{QStringLiteral("command window send"), scope, scope != QLatin1String("Active session"), true,
                          TriggerAct::Heading::Programs,
                          ImportItem{label, QStringLiteral("command window and Commands tree send to"), scope}});
    const bool swap = global.value("commandSwap").toBool(false);
    for (const bool ctrl : {false, true}) {
        const bool sends = ctrl == swap;
        const QString key = ctrl ? QStringLiteral("Ctrl+Enter") : QStringLiteral("Enter");
        out.append(TriggerAct{QStringLiteral("command window ") + key,
                              sends ? QStringLiteral("sends") : QStringLiteral("line break"), sends, true,
                              TriggerAct::Heading::Programs,
                              ImportItem{label, key + QStringLiteral(" in the command window"),
                                         QStringLiteral("sends the text typed so far")}});
    }
    // Taken from the terminal, Alt+1…9 make another tab the one the command window
    // and the keys that follow go to.
    const bool altNumbers = global.value("altNumbers").toBool(false);
    out.append(TriggerAct{QStringLiteral("Alt+number"), altNumbers ? QStringLiteral("changes tab") : QStringLiteral("key"),
                          altNumbers, true, TriggerAct::Heading::Programs,
                          ImportItem{label, QStringLiteral("Alt+1…9"),
                                     QStringLiteral("change tab, so what is typed next goes to another tab")}});
}

// What a tab that opens `session` and connects does, under `trigger`: where it
// connects and what that session does there, or what a local shell runs.
void tabActs(const QString &trigger, bool always, const QString &label, const QJsonObject &session,
             const QString &tab, const SessionDoesOf &does, TriggerActs &out)
{
    const QString protocol = sessionProtocol(session);
    const QString destination = sessionDestination(session);
    const SessionDoes done = does(session);
    const QString act =
        protocol + QLatin1Char('|') + destination + QLatin1Char('|') + done.identities.join(QLatin1Char('\n'));
    if (protocol != QLatin1String("Local Shell")) {
        out.append(TriggerAct{trigger, act, true, always, TriggerAct::Heading::Guards,
                              ImportItem{label, QStringLiteral("connected tab ") + quoted(sessionName(session)),
                                         destination}});
        return;
    }
    // A local shell that runs only the user's own shell does nothing of note.
    if (done.runs.isEmpty())
        out.append(TriggerAct{trigger, act, false, always, TriggerAct::Heading::Programs, {}});
    for (const ImportItem &run : done.runs)
        out.append(TriggerAct{trigger, act, true, always, TriggerAct::Heading::Programs,
                              ImportItem{label, tab + run.what, run.value}});
}

// The tabs of a workspace that connect when it opens. `bySaved`: a tab of a saved
// session acts as that session, whose own edits are judged with it.
void workspaceActs(const Config &view, const QJsonObject &workspace, const QString &trigger, bool always,
                   bool bySaved, const QString &label, const SessionDoesOf &does, TriggerActs &out)
{
    for (const QJsonObject &tab : workspaceTabRecords(workspace)) {
        if (!workspaceTabConnects(tab))
            continue;
        bool saved = false;
        const QJsonObject session = view.effective(workspaceTabSession(view, tab, &saved));
        const qsizetype first = out.size();
        tabActs(trigger, always, label, session,
                QStringLiteral("local shell tab ") + quoted(sessionName(session)) + QStringLiteral(", "), does, out);
        for (qsizetype i = first; bySaved && saved && i < out.size(); ++i)
            out[i].act = QStringLiteral("saved|") + jsonText(session.value("id"));
    }
}

// Every tab the next start opens and connects, the local shell included: what
// it opens and what that session does.
void startActs(const Config &view, const SessionDoesOf &does, TriggerActs &out)
{
    const QString label = startupDescription(view);
    const QString start = QStringLiteral("start");
    if (startupOpensLocalShell(view))
        tabActs(start, true, label, localShellRecord(view), QString(), does, out);
    for (const QJsonObject &workspace : startupWorkspaces(view))
        workspaceActs(view, workspace, start, true, false, label, does, out);
}

// Each snapshot File → Manage snapshots opens, by its name as the list draws it:
// what each tab it connects does. A snapshot of a name new to the list is the
// user's to open, and what its tabs run is judged as a new text is.
void snapshotActs(const Config &view, const SessionDoesOf &does, TriggerActs &out)
{
    for (const QJsonValue &value : view.root.value("snapshots").toArray()) {
        const QJsonObject snapshot = value.toObject();
        const QString name = jsonText(snapshot.value("name"));
        const QString trigger = QStringLiteral("snapshot|") + labelAsDrawn(name, DrawnIn::Chooser);
        // A snapshot whose tabs connect nowhere is there all the same.
        out.append(TriggerAct{trigger, QStringLiteral("snapshot"), false, false, TriggerAct::Heading::Guards, {}});
        workspaceActs(view, snapshot.value("workspace").toObject(), trigger, false, true,
                      QStringLiteral("Snapshot ") + quoted(name), does, out);
    }
}

} // namespace

namespace {

TriggerActs collect(const Config &view, const QList<KeyedSession> &keyed, const SessionDoesOf &does,
                    const TriggerBaseline *unchanged, TriggerBaseline *baseline)
{
    TriggerActs acts;
    keyActs(view, keyed, does, unchanged, acts, baseline);
    commandActs(view, keyed, does, unchanged, acts, baseline);
    commandWindowActs(view, acts);
    startActs(view, does, acts);
    snapshotActs(view, does, acts);
    return acts;
}

} // namespace

TriggerBaseline triggerBaseline(const Config &view, const QList<KeyedSession> &keyed, const SessionDoesOf &does)
{
    TriggerBaseline baseline;
    baseline.root = view.root;
    baseline.does = does;
    for (const TriggerAct &trigger : collect(view, keyed, does, nullptr, &baseline)) {
        QSet<QString> &acts = baseline.acts[trigger.trigger];
        acts.insert(trigger.act);
        if (acts.size() == 1 && trigger.acts)
            baseline.shown.insert(trigger.trigger, trigger.item.value);
        else
            baseline.shown.remove(trigger.trigger);
    }
    return baseline;
}

void heldTriggers(const TriggerBaseline &before, const Config &view, const QList<KeyedSession> &keyed,
                  const SessionDoesOf &does, HeldItems &held)
{
    const TriggerActs after = collect(view, keyed, does, &before, nullptr);
    const QHash<QString, QSet<QString>> &was = before.acts;
    const QHash<QString, QString> &shown = before.shown;
    // The same change is asked about once, under whichever shows it first.
    QSet<QString> said;
    for (const ImportItem &item : held.all())
        said.insert(item.what + QLatin1Char('\n') + item.value);
    for (const TriggerAct &trigger : after) {
        if (!trigger.acts)
            continue;
        const auto earlier = was.constFind(trigger.trigger);
        if (earlier == was.constEnd() ? !trigger.always : earlier->contains(trigger.act))
            continue;
        ImportItem item = trigger.item;
        if (said.contains(item.what + QLatin1Char('\n') + item.value))
            continue;
        said.insert(item.what + QLatin1Char('\n') + item.value);
        item.was = shown.value(trigger.trigger);
        (trigger.heading == TriggerAct::Heading::Programs ? held.programs : held.guards).append(item);
    }
    Config document;
    document.root = before.root;
    heldHandles(document, before.does, view, does, held);
}
