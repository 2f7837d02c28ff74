#include "app/setting_holds.h"

#include "app/board_session.h"
#include "app/command_action.h"
#include "app/config.h"
#include "app/fields.h"
#include "app/json_text.h"
#include "app/session_credentials.h"
#include "app/session_target.h"
#include "app/setting_triggers_connect.h"
#include "app/setting_triggers.h"
#include "app/startup_tabs.h"
#include "terminal/keymap_rule.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Any text counts that is not empty: a lone "\r" presses Enter.
bool said(const QString &text)
{
    return !text.isEmpty();
}

bool insideOnly(unsigned effects)
{
    // What only moves which trigger reaches an act is judged by the triggers.
    return !(effects & ~unsigned(Effect::Inert | Effect::ThisComputer | Effect::State | Effect::Trigger));
}

// A value as the program reads it: a switch or a number of the wrong type is its default.
QJsonValue readAs(const Field &field, const QJsonValue &value)
{
    if (field.type == QLatin1String("bool"))
        return value.isBool() ? value : field.defaultValue;
    if (field.type == QLatin1String("int"))
        return value.isDouble() ? QJsonValue(value.toInteger()) : field.defaultValue;
    return jsonText(value);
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

// The lines of a multiline value that do something: every one not empty.
QStringList linesOf(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (said(line))
            lines << line;
    }
    return lines;
}

// The tables of one judgement, each built once.
class Tables {
public:
    const QList<Field> &of(const QString &kind)
    {
        auto found = tables.find(kind);
        if (found == tables.end())
            found = tables.insert(kind, fieldsOf(kind));
        return *found;
    }

    bool declares(const QString &kind, const QString &key)
    {
        auto found = keys.find(kind);
        if (found == keys.end()) {
            QSet<QString> names;
            for (const Field &field : of(kind))
                names.insert(field.key);
            found = keys.insert(kind, names);
        }
        return found->contains(key);
    }

private:
    QHash<QString, QList<Field>> tables;
    QHash<QString, QSet<QString>> keys;
};

// What of a line of records of `kind` acts: its columns whose keys do something.
QString actingColumns(Tables &tables, const QString &kind, const QString &line)
{
    if (kind.isEmpty())
        return line;
    const QList<Field> &columns = tables.of(kind);
    const QStringList cells = line.split(QLatin1Char('\t'));
    QStringList acting;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i >= columns.size() || !insideOnly(columns.at(i).effects))
            acting << cells.at(i);
    }
    return acting.join(QLatin1Char('\t'));
}

// A logon pair as a question shows it: the text it waits for, and what it answers
// when that is not a secret.
QString shownPair(const QString &line, bool masked)
{
    const QString expected = line.section(QLatin1Char('\t'), 0, 0);
    return (expected.isEmpty() ? QStringLiteral("at once") : quoted(expected)) + QStringLiteral(" → ")
        + (masked ? QStringLiteral("•••") : line.section(QLatin1Char('\t'), 1));
}

// What a local shell is answered goes to no host: it is typed into a shell here.
bool typedHere(const Field &field, const QString &protocol)
{
    return field.effects & Effect::Secret && field.effects & Effect::RunsHere
        && protocol == QLatin1String("Local Shell");
}

enum class Bucket { Programs, Network, Paths, Guards };

// One thing a document lets the program do, by what makes it the same thing in
// another document; the item says it in a question's words.
struct Capability {
    Bucket bucket;
    QString identity;
    ImportItem item;
    QString owner = {};  // the actor that can do it; empty: the document as a whole
};
using Capabilities = QList<Capability>;

// Something of a document that can act, resolved as the program resolves it.
struct Actor {
    QString id;     // the same across renames: the record's place and its identifying key
    QString label;  // how a question names it
    QString kind;   // the record kind of `record`
    QJsonObject record;
    QString beside = {};  // an actor whose items this one does not repeat
    // A connection the user types or dials from the defaults: a kind of trigger of
    // its own, asked about on its own line even where a saved session says the same.
    bool typed = false;
};

// What a session of earlier results resolved to and could do, kept while a way
// in judges one result after another against the same settings: a session that
// is the same as before is not resolved and judged again.
struct Remembered {
    QJsonObject record;     // as walked
    QJsonObject effective;
    bool judged = false;
    QJsonObject credential; // the record its reference resolved to when judged
    Capabilities found;     // what it can do
    Capabilities lowered;   // the safeguards it lowered
};

struct Memory {
    QJsonObject base;  // a new session of the documents remembered, but for its fresh id
    QHash<QString, Remembered> actors;
};

// One settings document, resolved.
struct Resolved {
    Config view;
    mutable Tables tables;
    QList<Actor> actors;
    QHash<QString, qsizetype> byId;
    Capabilities undeclared;
    Memory *memory = nullptr;
    QJsonArray boards;  // the user's own BBS directory entries beside the document
    // The name each credential had in the document judged against, by identity.
    QHash<QString, QString> credentialNamesBefore;

    explicit Resolved(const QJsonObject &root, const QJsonArray &ownBoards = {}, Memory *remembered = nullptr)
        : memory(remembered), boards(ownBoards)
    {
        view.root = root;
        if (!memory)
            return;
        // Every session starts from the defaults: other defaults, nothing remembered holds.
        QJsonObject base = view.effective({});
        for (const Field &field : tables.of(QStringLiteral("session"))) {
            if (field.identifies)
                base.remove(field.key);
        }
        if (base != memory->base)
            *memory = Memory{base, {}};
    }

    // The session `record` opens as, remembered under `id`.
    QJsonObject effective(const QString &id, const QJsonObject &record)
    {
        if (!memory)
            return view.effective(record);
        auto found = memory->actors.find(id);
        if (found != memory->actors.end() && found->record == record)
            return found->effective;
        const QJsonObject effective = view.effective(record);
        Remembered remembered;
        remembered.record = record;
        remembered.effective = effective;
        memory->actors.insert(id, remembered);
        return effective;
    }

    // Two things of one document never share an identity: one that arrives under an
    // identity already taken gets one of its own, and so is judged as new.
    void add(Actor actor)
    {
        const QString taken = actor.id;
        for (int n = 2; byId.contains(actor.id); ++n)
            actor.id = taken + QStringLiteral("#") + QString::number(n);
        byId.insert(actor.id, actors.size());
        actors.append(actor);
    }
};

QString compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return shownValue(value);
}

QString identityOf(const QList<Field> &fields, const QJsonObject &record, qsizetype index)
{
    for (const Field &field : fields) {
        if (field.identifies && said(jsonText(record.value(field.key))))
            return jsonText(record.value(field.key));
    }
    return QLatin1Char('#') + QString::number(index);
}

// Only the keys of a record that do something reach what resolves it.
QJsonObject actingPart(const QList<Field> &fields, const QJsonObject &record)
{
    QJsonObject acting;
    for (const Field &field : fields) {
        if (!insideOnly(field.effects) && record.contains(field.key))
            acting.insert(field.key, record.value(field.key));
    }
    return acting;
}

void walk(Resolved &doc, const QString &kind, const QJsonObject &record, const QString &id, const QString &label);

// A session that an action opens at the click, judged as the session it is. A
// saved session opens as itself and is judged as such.
void addOpened(Resolved &doc, const QString &id, const QString &label, const CommandAction &action)
{
    if (action.does == CommandAction::Does::Opens && !action.saved)
        doc.add(Actor{id, label, QStringLiteral("session"), doc.effective(id, action.session)});
}

// A session with what its key-map rules would do: a rule that opens a session
// opens it as a command of that type does, from the defaults as they are then and
// whichever tab the key is pressed in, so every session whose key map holds the
// rule opens the same one, judged once.
void addSession(Resolved &doc, const Actor &session)
{
    doc.add(session);
    const QString keymap = jsonText(session.record.value("keymap"));
    for (const QString &key : keymapKeys(keymap)) {
        const KeymapRule rule = keymapRule(keymap, key);
        if (!rule.found)
            continue;
        const QString id = QStringLiteral("keymap/") + rule.action + QLatin1Char('\t') + rule.argument;
        if (!doc.byId.contains(id))
            addOpened(doc, id, QStringLiteral("Key ") + quoted(key) + QStringLiteral(" of ") + session.label,
                      commandAction(doc.view, rule.action, rule.argument, QString()));
    }
}

// The records a key of a record holds, walked with their own declarations.
void walkNested(Resolved &doc, const Field &field, const QJsonValue &value, const QString &id, const QString &label)
{
    const QString place = id + QLatin1Char('/') + field.key;
    if (value.isObject()) {
        walk(doc, field.records, value.toObject(), place, field.what.isEmpty() ? label : field.what);
        return;
    }
    const QList<Field> &fields = doc.tables.of(field.records);
    const QJsonArray elements = value.toArray();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QJsonObject element = elements.at(i).toObject();
        const QString title = recordTitle(fields, element);
        QString named = label;
        if (!field.what.isEmpty())
            named = field.what + QLatin1Char(' ') + quoted(title) + (label.isEmpty() ? QString() : QStringLiteral(" of ") + label);
        walk(doc, field.records, element, place + QLatin1Char('[') + identityOf(fields, element, i) + QLatin1Char(']'),
             named);
    }
}

// Keys of a record that no table declares: this program does not know what they do.
void undeclaredKeys(Resolved &doc, const QString &kind, const QJsonObject &record, const QString &id,
                    const QString &label)
{
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (doc.tables.declares(kind, it.key()))
            continue;
        doc.undeclared.append(Capability{
            Bucket::Guards, QStringLiteral("undeclared|") + id + QLatin1Char('|') + it.key() + QLatin1Char('|')
                + compactJson(it.value()),
            ImportItem{label.isEmpty() ? QStringLiteral("Settings") : label,
                       QStringLiteral("setting unknown to this program ") + quoted(it.key()), compactJson(it.value())}});
    }
}

// Every record is walked by its kind's declarations. Saved sessions and the
// defaults resolve as a tab opens them, workspace tabs as a restore opens them;
// the global settings and commands act as stored; the rest hold records.
void walk(Resolved &doc, const QString &kind, const QJsonObject &record, const QString &id, const QString &label)
{
    const QList<Field> &fields = doc.tables.of(kind);
    undeclaredKeys(doc, kind, record, id, label);
    if (kind == QLatin1String("session")) {
        addSession(doc, Actor{id, label, kind, doc.effective(id, record)});
        return;
    }
    if (kind == QLatin1String("tab")) {
        bool saved = false;
        const QJsonObject session = workspaceTabSession(doc.view, actingPart(fields, record), &saved);
        // A tab of a saved session opens that session, which is walked as itself.
        if (!saved) {
            const QJsonObject effective = doc.effective(id, session);
            addSession(doc, Actor{id, QStringLiteral("Tab ") + quoted(sessionName(effective)) + QStringLiteral(" of ")
                                          + label,
                                  QStringLiteral("session"), effective});
        }
        return;
    }
    if (kind == QLatin1String("global") || kind == QLatin1String("command") || kind == QLatin1String("credential")) {
        QJsonObject stored = record;
        for (const Field &field : fields) {
            if (!stored.contains(field.key))
                stored.insert(field.key, field.defaultValue);
        }
        doc.add(Actor{id, label, kind, stored});
        if (kind == QLatin1String("command"))
            addOpened(doc, id + QStringLiteral("/opens"), label,
                      commandAction(doc.view, jsonText(stored.value("type")), jsonText(stored.value("value")),
                                    jsonText(stored.value("arguments"))));
        return;
    }
    for (const Field &field : fields) {
        if (!field.records.isEmpty() && !insideOnly(field.effects) && record.contains(field.key))
            walkNested(doc, field, record.value(field.key), id, label);
    }
}

// What a session sends where it connects: each secret with what tells it apart.
void secretCapabilities(const Resolved &doc, const Actor &actor, const QList<Field> &fields, Capabilities &out)
{
    const QJsonObject &session = actor.record;
    const QString protocol = sessionProtocol(session);
    const QString destination = sessionDestination(session);
    const QJsonObject credential = credentialRecord(doc.view, sessionCredentialReference(session));
    if (!credential.isEmpty()) {
        const QList<Field> &credentialFields = doc.tables.of(QStringLiteral("credential"));
        const QString name = recordTitle(credentialFields, credential);
        const QString user = credentialUserName(credential);
        const QString identity = identityOf(credentialFields, credential, 0);
        // The secret is the one stored under the record's id: say the name the user
        // knew it by when the record had another.
        const QString known = doc.credentialNamesBefore.value(identity, name);
        const QString which = known == name
            ? QStringLiteral("stored credential ") + quoted(name)
            : QStringLiteral("the secret stored as ") + quoted(known) + QStringLiteral(", now named ") + quoted(name)
                + QLatin1Char(',');
        out.append(Capability{Bucket::Guards,
                              QStringLiteral("secret|credential|") + identity + QLatin1Char('|') + user
                                  + QLatin1Char('|') + destination,
                              ImportItem{actor.label,
                                         which + (user.isEmpty() ? QString() : QStringLiteral(" of user ") + quoted(user))
                                             + QStringLiteral(" sent to"),
                                         destination}});
    }
    for (const Field &field : fields) {
        if (!(field.effects & Effect::Secret) || !field.refersTo.isEmpty() || !fieldActsOn(field, protocol)
            || typedHere(field, protocol))
            continue;
        const QString value = jsonText(session.value(field.key));
        const QStringList secrets = field.type == QLatin1String("multiline") ? linesOf(value)
                                    : said(value)                            ? QStringList{value}
                                                                             : QStringList();
        for (const QString &secret : secrets) {
            const QString shown = field.type == QLatin1String("multiline") ? shownPair(secret, true) : QStringLiteral("•••");
            out.append(Capability{Bucket::Guards,
                                  QStringLiteral("secret|") + field.key + QLatin1Char('|') + secret + QLatin1Char('|')
                                      + destination,
                                  ImportItem{actor.label, field.what + QStringLiteral(" sent to ") + destination, shown,
                                             true}});
        }
    }
}

// Everything a document's session (saved, the defaults or a tab's own copy) can do,
// but its safeguards, which are judged against what the same one had before.
void sessionCapabilities(const Resolved &doc, const Actor &actor, Capabilities &out)
{
    const QList<Field> &fields = doc.tables.of(QStringLiteral("session"));
    const QJsonObject &session = actor.record;
    const QString protocol = sessionProtocol(session);
    const QString destination = sessionDestination(session);
    // What is typed into this computer's own shell runs here.
    const QString into = protocol == QLatin1String("Local Shell") ? QStringLiteral("here") : QStringLiteral("there");
    for (const Field &field : fields) {
        if (!fieldActsOn(field, protocol) || (field.effects & Effect::Secret && !typedHere(field, protocol)))
            continue;
        const QJsonValue value = session.value(field.key);
        const QString text = jsonText(value);
        const bool multiline = field.type == QLatin1String("multiline");
        if (field.effects & Effect::RunsHere) {
            for (const QString &line : multiline ? linesOf(text) : (said(text) ? QStringList{text} : QStringList()))
                out.append(Capability{Bucket::Programs,
                                      QStringLiteral("runs|") + field.key + QLatin1Char('|') + into + QLatin1Char('|')
                                          + actingColumns(doc.tables, field.records, line),
                                      typedHere(field, protocol)
                                          ? ImportItem{actor.label, field.what + QStringLiteral(" typed into a shell here"),
                                                       shownPair(line, false)}
                                          : ImportItem{actor.label, field.what, line}});
        }
        if (field.effects & Effect::Opens) {
            if (multiline) {
                for (const QString &line : linesOf(text))
                    out.append(Capability{Bucket::Network,
                                          QStringLiteral("opens|") + field.key + QLatin1Char('|') + line
                                              + QLatin1Char('|') + destination,
                                          ImportItem{actor.label, field.what, line.trimmed()}});
            } else if (!isSafe(field, readAs(field, value))) {
                out.append(Capability{Bucket::Network,
                                      QStringLiteral("opens|") + field.key + QLatin1Char('|') + destination,
                                      ImportItem{actor.label, field.what, shownValue(readAs(field, value))}});
            }
        }
        if (field.effects & Effect::LocalPath && said(text.trimmed()) && text != field.defaultValue.toString())
            out.append(Capability{Bucket::Paths, QStringLiteral("path|") + field.key + QLatin1Char('|') + text,
                                  ImportItem{actor.label, field.what, text}});
    }
    secretCapabilities(doc, actor, fields, out);
}

// What a global setting, a credential or a command can do as stored.
void storedCapabilities(const Resolved &doc, const Actor &actor, Capabilities &out)
{
    if (actor.kind == QLatin1String("command")) {
        // What the command would do when clicked; a session it opens is an actor of its own.
        const QString type = jsonText(actor.record.value("type"));
        const CommandAction action = commandAction(doc.view, type, jsonText(actor.record.value("value")),
                                                   jsonText(actor.record.value("arguments")));
        const bool acts = action.does == CommandAction::Does::Types || action.does == CommandAction::Does::RunsScript
            || action.does == CommandAction::Does::Launches;
        if (acts && said(action.text))
            out.append(Capability{Bucket::Programs, QStringLiteral("command|") + type + QLatin1Char('|') + action.text,
                                  ImportItem{actor.label, type.toLower(), action.text}});
        // Double-clicked in the Commands tree, the text goes through the command window,
        // which ends it with Enter: the question shows that text as well.
        if (action.does == CommandAction::Does::Types && commandLineSent(action.text) != action.text)
            out.append(Capability{Bucket::Programs, QStringLiteral("command|tree|") + commandLineSent(action.text),
                                  ImportItem{actor.label, type.toLower() + QStringLiteral(" double-clicked in the Commands tree"),
                                             commandLineSent(action.text)}});
        return;
    }
    for (const Field &field : doc.tables.of(actor.kind)) {
        const QString text = jsonText(actor.record.value(field.key));
        // The interpreter's path is shown as written: blanks around it are part of what runs.
        if (field.effects & Effect::RunsHere && said(text))
            out.append(Capability{Bucket::Programs, QStringLiteral("runs|") + field.key + QLatin1Char('|') + text,
                                  ImportItem{actor.label, field.what, text, true}});
        if (field.effects & Effect::LocalPath && said(text.trimmed()) && text != field.defaultValue.toString())
            out.append(Capability{Bucket::Paths, QStringLiteral("path|") + field.key + QLatin1Char('|') + text,
                                  ImportItem{actor.label, field.what, text}});
    }
}

// What a typed connection can do, told apart from the same of a saved session.
Capabilities ofTypedConnections(Capabilities capabilities)
{
    for (Capability &capability : capabilities)
        capability.identity += QStringLiteral("|typed");
    return capabilities;
}

// `capabilities` but those that say again what one of `shown` says.
Capabilities unrepeated(const Capabilities &capabilities, const Capabilities &shown)
{
    Capabilities kept;
    for (const Capability &capability : capabilities) {
        const bool repeated = std::any_of(shown.begin(), shown.end(), [&](const Capability &said) {
            return said.bucket == capability.bucket && said.item.what == capability.item.what
                && said.item.value == capability.item.value;
        });
        if (!repeated)
            kept.append(capability);
    }
    return kept;
}

// Whether a safeguard is off in `record`, computed from every key that switches
// it off; `why` names them.
bool guardOff(const QList<Field> &fields, const Field &guard, const QJsonObject &record, QString &why)
{
    bool off = !isSafe(guard, readAs(guard, record.value(guard.key)));
    if (off)
        why = shownValue(readAs(guard, record.value(guard.key)));
    for (const Field &field : fields) {
        if (field.lowers != guard.key || isSafe(field, readAs(field, record.value(field.key))))
            continue;
        why += (why.isEmpty() ? QString() : QStringLiteral(", ")) + field.what + QLatin1Char(' ')
            + shownValue(readAs(field, record.value(field.key)));
        off = true;
    }
    return off;
}

// The safeguards `after` has lowered from `before`, for one thing that acts.
void guardCapabilities(const Resolved &doc, const Actor &actor, const QJsonObject &before, Capabilities &out)
{
    const QList<Field> &fields = doc.tables.of(actor.kind);
    const QString protocol = actor.kind == QLatin1String("session") ? sessionProtocol(actor.record) : QString();
    for (const Field &guard : fields) {
        if (!(guard.effects & Effect::Guard) || !guard.lowers.isEmpty()
            || (!protocol.isEmpty() && !fieldActsOn(guard, protocol)))
            continue;
        const bool lowersOthers = [&] {
            for (const Field &field : fields) {
                if (field.lowers == guard.key)
                    return true;
            }
            return false;
        }();
        QString why;
        bool lowered = false;
        if (lowersOthers) {
            QString was;
            lowered = guardOff(fields, guard, actor.record, why) && !guardOff(fields, guard, before, was);
        } else {
            const QJsonValue is = readAs(guard, actor.record.value(guard.key));
            lowered = lessSafe(guard, readAs(guard, before.value(guard.key)), is);
            why = shownValue(is);
        }
        if (lowered)
            out.append(Capability{Bucket::Guards, QStringLiteral("guard|") + guard.key + QLatin1Char('|') + why,
                                  ImportItem{actor.label, guard.what, why}});
    }
}

void resolve(Resolved &doc)
{
    walk(doc, QStringLiteral("document"), doc.view.root, QString(), QString());
    // Each board as the session the directory dials, under an identity of its own,
    // and as well at the new address it offers, which one click takes over.
    for (const QJsonValue &value : std::as_const(doc.boards)) {
        QJsonObject board = value.toObject();
        const QString id = QStringLiteral("/bbsEntries[") + jsonText(board.value("id")) + QLatin1Char(']');
        const QString label =
            QStringLiteral("Session ") + quoted(jsonText(board.value("name")) + QStringLiteral(" (BBS directory)"));
        doc.add(Actor{id, label, QStringLiteral("session"), doc.effective(id, boardSession(board))});
        if (boardAtNewerAddress(board))
            doc.add(Actor{id + QStringLiteral("/newer"), label, QStringLiteral("session"),
                          doc.effective(id + QStringLiteral("/newer"), boardSession(board))});
    }
    // The local shell that a menu, the toolbar, --local or the start-up action opens
    // from the defaults alone: one session whichever opens it. Opened by a click, it
    // does not repeat what the defaults already show under their own name (the same
    // setting is asked about once); opened at start-up, it runs with no click and
    // says so under its own name.
    const QString shell = QStringLiteral("local shell");
    const bool atStartup = startupOpensLocalShell(doc.view);
    doc.add(Actor{shell, atStartup ? startupDescription(doc.view) : QStringLiteral("Local shell"),
                  QStringLiteral("session"), doc.effective(shell, localShellRecord()),
                  atStartup ? QString() : QStringLiteral("/defaults")});
    // What the defaults do under every protocol a connection to a typed or dialled
    // host can take, however their own protocol reads; beside the defaults' own.
    for (const ConnectTrigger &trigger : connectTriggers(doc.view))
        doc.add(Actor{trigger.id, trigger.label, QStringLiteral("session"), doc.effective(trigger.id, trigger.session),
                      QString(), true});
}

// The tabs the next start connects with no click.
void startupCapabilities(const Resolved &doc, Capabilities &out)
{
    for (const QJsonObject &workspace : startupWorkspaces(doc.view)) {
        for (const QJsonObject &tab : workspaceTabRecords(workspace)) {
            if (!workspaceTabConnects(tab))
                continue;
            const QJsonObject session = doc.view.effective(workspaceTabSession(doc.view, tab));
            if (sessionProtocol(session) == QLatin1String("Local Shell"))
                continue;
            const QString destination = sessionDestination(session);
            out.append(Capability{Bucket::Guards, QStringLiteral("startup|") + destination,
                                  ImportItem{startupDescription(doc.view),
                                             QStringLiteral("connected tab ") + quoted(sessionName(session)),
                                             destination}});
        }
    }
}

Capabilities ownedBy(const QString &owner, Capabilities capabilities)
{
    for (Capability &capability : capabilities)
        capability.owner = owner;
    return capabilities;
}

Capabilities capabilities(const Resolved &doc)
{
    Capabilities all = doc.undeclared;
    for (const Actor &actor : doc.actors) {
        Capabilities found;
        if (actor.kind != QLatin1String("session"))
            storedCapabilities(doc, actor, found);
        else
            sessionCapabilities(doc, actor, found);
        all << ownedBy(actor.id, actor.typed ? ofTypedConnections(found) : found);
    }
    startupCapabilities(doc, all);
    return all;
}

// The sessions of a document keys are pressed in, each under the identity
// `compared` gives it in the other document.
QList<KeyedSession> keyedSessions(const Resolved &doc, const std::function<QString(const QString &)> &compared)
{
    QList<KeyedSession> keyed;
    for (const Actor &actor : doc.actors) {
        if (actor.kind == QLatin1String("session"))
            keyed.append(KeyedSession{compared(actor.id), actor.label, actor.record});
    }
    return keyed;
}

SessionDoesOf sessionDoes(const Resolved &doc)
{
    return [&doc](const QJsonObject &session) {
        Capabilities found;
        sessionCapabilities(doc, Actor{QString(), QString(), QStringLiteral("session"), session}, found);
        SessionDoes does;
        for (const Capability &capability : std::as_const(found)) {
            does.identities << capability.identity;
            does.items << capability.item;
            if (capability.bucket == Bucket::Programs)
                does.runs << capability.item;
        }
        return does;
    };
}

const QString newKeyedSession = QStringLiteral("(a new session)");

} // namespace

struct SettingsJudge::Before {
    Resolved was;
    QSet<QString> known;
    // What each thing of the document could do, by its identity: its own edits are
    // judged against what it did, not against what any other one does.
    QHash<QString, QSet<QString>> own;
    // The value each setting had, by whose and which, for a question to show what
    // changed; a setting of several values (the lines of a list) has none.
    QHash<QString, std::optional<QString>> values;
    QJsonObject newSession;  // what a new session has here
    Memory memory;
    TriggerBaseline triggers;
    QHash<QString, QString> credentialNames;

    static QString settingOf(const ImportItem &item) { return item.label + QLatin1Char('\n') + item.what; }

    Before(const QJsonObject &root, const QJsonArray &boards) : was(root, boards) {}
};

SettingsJudge::SettingsJudge(const QJsonObject &before, const QJsonArray &boards)
    : before(std::make_unique<Before>(before, boards))
{
    resolve(this->before->was);
    for (const Capability &capability : capabilities(this->before->was)) {
        this->before->known.insert(capability.identity);
        this->before->own[capability.owner].insert(capability.identity);
        const QString setting = Before::settingOf(capability.item);
        if (this->before->values.contains(setting))
            this->before->values[setting].reset();
        else
            this->before->values.insert(setting, capability.item.value);
    }
    this->before->newSession = this->before->was.view.effective({});
    const QList<Field> &credentialFields = this->before->was.tables.of(QStringLiteral("credential"));
    const QJsonArray credentials = this->before->was.view.root.value("credentials").toArray();
    for (qsizetype i = 0; i < credentials.size(); ++i) {
        const QJsonObject credential = credentials.at(i).toObject();
        if (!said(jsonText(credential.value("id"))))
            continue;
        this->before->credentialNames.insert(identityOf(credentialFields, credential, i),
                                             recordTitle(credentialFields, credential));
    }
    QList<KeyedSession> keyed = keyedSessions(this->before->was, [](const QString &id) { return id; });
    keyed.append(KeyedSession{newKeyedSession, QString(), this->before->newSession});
    this->before->triggers = triggerBaseline(this->before->was.view, keyed, sessionDoes(this->before->was));
}

SettingsJudge::~SettingsJudge() = default;

HeldItems SettingsJudge::judge(const QJsonObject &after, const QJsonArray &boards) const
{
    Resolved is(after, boards, &before->memory);
    is.credentialNamesBefore = before->credentialNames;
    resolve(is);
    Capabilities found = is.undeclared;
    Capabilities lowered;
    for (const Actor &actor : std::as_const(is.actors)) {
        const auto earlier = before->was.byId.constFind(actor.id);
        const QJsonObject from = earlier != before->was.byId.constEnd() ? before->was.actors.at(*earlier).record
            : actor.kind == QLatin1String("session")                    ? before->newSession
                                                                        : QJsonObject();
        if (actor.kind != QLatin1String("session")) {
            Capabilities stored;
            storedCapabilities(is, actor, stored);
            found << ownedBy(actor.id, stored);
            guardCapabilities(is, actor, from, lowered);
            continue;
        }
        // A session judged before with the same settings and credential can do what it could then.
        Remembered &memo = before->memory.actors[actor.id];
        const QJsonObject credential = credentialRecord(is.view, sessionCredentialReference(actor.record));
        if (!memo.judged || memo.effective != actor.record || memo.credential != credential) {
            memo.effective = actor.record;
            memo.credential = credential;
            memo.found.clear();
            memo.lowered.clear();
            sessionCapabilities(is, actor, memo.found);
            guardCapabilities(is, actor, from, memo.lowered);
            if (actor.typed) {
                memo.found = ofTypedConnections(memo.found);
                memo.lowered = ofTypedConnections(memo.lowered);
            }
            memo.judged = true;
        }
        found << ownedBy(actor.id, actor.beside.isEmpty()
                                       ? memo.found
                                       : unrepeated(memo.found, before->memory.actors.value(actor.beside).found));
        lowered << memo.lowered;
    }
    startupCapabilities(is, found);
    found << lowered;
    // A thing that was there is judged by what it did itself: a logon another
    // session already sends to that host is still new to this one, and a name that
    // opened this one now does it. A thing new to the document is reached by a
    // handle new to the user, and is judged by what the document did; so is one
    // known only by its place in a list (a snapshot's own tab, "#"), which a
    // reordered list gives to another.
    QSet<QString> said;
    HeldItems held;
    for (const Capability &capability : std::as_const(found)) {
        const bool itself = !capability.owner.isEmpty() && !capability.owner.contains(QLatin1Char('#'))
            && before->was.byId.contains(capability.owner);
        const auto own = before->own.constFind(capability.owner);
        const bool was = itself ? own != before->own.constEnd() && own->contains(capability.identity)
                                : before->known.contains(capability.identity);
        if (was || said.contains(capability.identity))
            continue;
        said.insert(capability.identity);
        ImportItem item = capability.item;
        item.was = before->values.value(Before::settingOf(item)).value_or(QString());
        switch (capability.bucket) {
        case Bucket::Programs: held.programs.append(item); break;
        case Bucket::Network: held.network.append(item); break;
        case Bucket::Paths: held.paths.append(item); break;
        case Bucket::Guards: held.guards.append(item); break;
        }
    }
    const auto compared = [this](const QString &id) { return before->was.byId.contains(id) ? id : newKeyedSession; };
    heldTriggers(before->triggers, is.view, keyedSessions(is, compared), sessionDoes(is), held);
    return held;
}

HeldItems settingsGate(const QJsonObject &before, const QJsonObject &after)
{
    return SettingsJudge(before).judge(after);
}

HeldItems settingsGate(const QJsonObject &before, const QJsonArray &boardsBefore, const QJsonObject &after,
                       const QJsonArray &boardsAfter)
{
    return SettingsJudge(before, boardsBefore).judge(after, boardsAfter);
}
