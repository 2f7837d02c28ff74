#pragma once

#include <QList>

// Where a value differs from what it was, character by character: the characters
// of the new value that are not kept from the old one, and the places where old
// characters were taken out.
struct ValueChanges {
    QList<bool> added;    // per character of the new value: true when it is new
    QList<qsizetype> removed;  // per gap of the new value (size + 1): how many old characters were taken out there
};

// The smallest set of changes that turns `was` into `is`. A pair too different to
// compare cheaply counts as changed in full between what both begin and end with.
ValueChanges valueChanges(const QList<uint> &was, const QList<uint> &is);
