#pragma once

#include "app/config_import.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct Config;
struct HeldItems;

// What the user presses, or the program does by itself, and what each does in one
// settings document: each key of each key map, each button and Commands-tree
// entry by what the user sees, the command window's send, and the next start.
// Two documents are compared trigger by trigger, so a setting that only moves
// what a key, a label or the start reaches is caught as well as a new text.

// A session keys can be pressed in; `id` names the same session in the other
// document, or a session that is not there yet in the form a new one would have.
struct KeyedSession {
    QString id;
    QString label;
    QJsonObject session;  // as it opens: the defaults laid under it
};

// What a session does when its tab opens: each capability by what tells it apart,
// and what it runs here or types, as a question shows it.
struct SessionDoes {
    QStringList identities;
    ImportItems runs;
};
using SessionDoesOf = std::function<SessionDoes(const QJsonObject &session)>;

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

TriggerActs triggerActs(const Config &view, const QList<KeyedSession> &keyed, const SessionDoesOf &does);

// Adds to `held` each trigger of `after` whose act is new or changed from
// `before` and can do something, once, unless `held` already says the same.
void heldTriggers(const TriggerActs &before, const TriggerActs &after, HeldItems &held);
