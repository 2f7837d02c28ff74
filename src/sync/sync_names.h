#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>

// One record of a merge as the name settling sees it, by its sync key ("session:<id>").
struct SyncNamed {
    qint64 since = 0;    // its latest stamp, as the merge holds it
    QJsonObject data;    // its shareable form
    QJsonObject stamps;  // each field's, as the merge holds them
};
using SyncNamedRecords = std::map<QString, SyncNamed>;

// The program finds sessions and credentials by name (a Connect Session command or
// key, a session's credential): two records the merge leaves with one name in one
// folder must be told apart, alike on every computer, and what reached each by
// that name must still reach it.
//
// The record whose name was set first (then the lesser key) keeps the name; the
// others take the next free "Name (n)" of the name without its own number, whichever
// computer settles it. References to a renamed record are rewritten to its new name,
// and a bare name that the merge leaves answering to more than one record (say one
// Gamma in each of two folders) becomes the folder and name (a credential's id), so
// that every computer reaches the record its maker meant: each is read in the
// namespace it was written in, this computer's (`local`, `localRoot` for the order
// of its lists) or the folder's (`fileItems`, as read). A record of
// this computer that arrives renamed because another computer settled such a clash
// has this computer's own references to it rewritten too. A clash on one side alone
// (the other computer's two commands of one label) is that side's own and stays.
//
// Returns the keys whose content it changed; `told` gets one line for the user per
// rename and per rewritten reference. `own` gets this computer's records as they are
// with the same renames and rewrites alone: they reach what they reached, so they
// are the sync's own doing, told, not asked about.
QStringList syncSettleNames(SyncNamedRecords &merged, const SyncNamedRecords &local, const QJsonObject &localRoot,
                            const SyncNamedRecords &fileItems, QStringList &told, SyncNamedRecords &own);
