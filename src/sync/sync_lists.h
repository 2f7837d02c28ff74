#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

// How a synced field holds a list, as the field tables declare it: a multiline text
// one item a line (a key map's rules told apart by their key, the text before the
// first TAB, as the terminal finds them), a text with a separator (algorithm
// lists), or a JSON array (a bar's buttons, by command id).
struct SyncListShape {
    enum class Kind { None, Lines, Separated, Array };
    Kind kind = Kind::None;
    QString separator;
    bool keyed = false;  // items are told apart by their first column, not their whole text
};

// The record kind of the field tables that declares the keys of a sync kind
// ("bar" → "buttonBar", "defaults" → "session").
QString syncRecordKind(const QString &syncKind);

// A list item or a value as a question shows it: a text as it is, anything else as JSON.
QString syncValueText(const QJsonValue &value);

// The shape of `key` in a record of the sync kind ("session", "defaults", "bar", ...);
// `value`, a version of it, is a list of its elements when it is an array.
SyncListShape syncListShape(const QString &syncKind, const QString &key, const QJsonValue &value);

// One list as both computers left it, against `base`: an item added on one side is
// kept, one removed on one side is removed, one changed on both sides takes the
// `remoteWins` side's version. Each side's order is kept where it can be: the order
// of the items both hold follows the side that reordered them, and the other side's
// additions come after this side's own at the same place.
QJsonValue syncMergeList(const SyncListShape &shape, const QJsonValue &base, const QJsonValue &local,
                         const QJsonValue &remote, bool remoteWins);

// The items of `local` that `merged` no longer holds as they were: what of this
// computer's own list would go.
QStringList syncListLosses(const SyncListShape &shape, const QJsonValue &local, const QJsonValue &merged);

// The items `local` and `remote` both hold alike, in `local`'s order, written as the
// field writes them.
QJsonValue syncCommonItems(const SyncListShape &shape, const QJsonValue &local, const QJsonValue &remote);
