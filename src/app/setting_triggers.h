#pragma once

#include "app/config_import.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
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
    ImportItems items;  // every capability, as a question shows it
};
using SessionDoesOf = std::function<SessionDoes(const QJsonObject &session)>;

// What every trigger of one settings document does, resolved once to judge
// others against.
struct TriggerBaseline {
    QHash<QString, QSet<QString>> acts;  // each trigger's acts
    QHash<QString, QString> shown;       // a trigger of one act: that act as a question shows it
    QHash<QString, QString> keys;        // each session's keys and what they do, as one text
    QHash<QString, QString> bars;        // the bar each session shows
    // The document itself, for the names and ids another one brings: what each
    // of those opened here is resolved when it is met.
    QJsonObject root;
    SessionDoesOf does;
};
TriggerBaseline triggerBaseline(const Config &view, const QList<KeyedSession> &keyed, const SessionDoesOf &does);

// Adds to `held` each trigger of the document `view` whose act is new or changed
// from `before` and can do something, once, unless `held` already says the same.
void heldTriggers(const TriggerBaseline &before, const Config &view, const QList<KeyedSession> &keyed,
                  const SessionDoesOf &does, HeldItems &held);
