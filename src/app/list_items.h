#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

// How a stored field holds a list, as the field tables declare it: a multiline text
// one item a line (a key map's rules told apart by their key, the text before the
// first TAB, as the terminal finds them), a text with a separator (algorithm
// lists), or a JSON array (a bar's buttons, by command id).
struct ListShape {
    enum class Kind { None, Lines, Separated, Array };
    Kind kind = Kind::None;
    QString separator;
    bool keyed = false;  // items are told apart by their first column, not their whole text
};

// One item of a list: what tells it apart from the others (its key, or its whole
// text; repeats share it) and the line or element as written.
struct ListItem {
    QString key;
    QJsonValue value;
};

// The shape of `key` in a record of `recordKind` ("session", "command", "buttonBar",
// ...); `value`, a version of it, is a list of its elements when it is an array.
ListShape listShape(const QString &recordKind, const QString &key, const QJsonValue &value);

// The items of a list value in their order; blank items say nothing and are left out.
QList<ListItem> listItems(const ListShape &shape, const QJsonValue &value);

// The list written as the field writes it.
QJsonValue listValue(const ListShape &shape, const QList<ListItem> &items);

// A list item or a value as a question shows it: a text as it is, anything else as JSON.
QString listValueText(const QJsonValue &value);
