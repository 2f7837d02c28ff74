#pragma once

#include "app/fields.h"
#include "app/list_items.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// The shape of `field` as a form edits it (a multiline row that acts, not a note);
// a field the tables do not declare a list is one when `value` is an array.
ListShape listShape(const Field *field, const QJsonValue &value = QJsonValue());

// What the user did to a list, from `shown` (what a form or a tab held) to `edited`,
// laid onto the list as it is `now`: the items the user removed go, the ones changed or
// added are written, everything else `now` holds stays as it is, whoever put it there.
// Items are found by what they hold, a key-map rule by its key, and a repeated item by
// which occurrence it is, so an item that moved elsewhere meanwhile is still found.
QJsonValue listWithEdits(const ListShape &shape, const QJsonValue &shown, const QJsonValue &edited,
                         const QJsonValue &now);

// What a form closed with OK writes onto a record: each value of `changes` (the keys
// whose value the user changed from the one `shown`), a list as `now`'s list (the
// record's values in force at OK) with the user's item changes; a key that `now` lacks
// counts as its row's default there.
QJsonObject editsOnto(const QList<Field> &fields, const QJsonObject &shown, const QJsonObject &changes,
                      const QJsonObject &now);
