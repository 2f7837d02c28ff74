#pragma once

#include <QJsonObject>
#include <QString>

// A label or name as the user meets it on a button, in a menu or in a tree: two
// texts that draw the same there read alike to the user, so they are one handle.
// What the widget drops goes ("..." anywhere, the mnemonic "&", "&&" staying one
// "&"), and so does what draws nothing: zero-width characters and joiners, soft
// hyphens, direction marks and controls, variation selectors, fillers, format and
// control characters, and marks drawn over the letter before them. Compatibility
// forms are taken as the letters they stand for, the text is put in the order the
// screen draws it, blanks are folded as drawn, dots and blanks at the end go, and
// each character is folded with the characters it is easily taken for (Cyrillic
// "і" and "о" for Latin "i" and "o", a zero for an "O"): ICU's confusable skeleton.
QString labelAsDrawn(const QString &label);

// A folder path as the session tree and the Commands tree draw it: one level per
// "/"-separated part, empty parts (a "/" at either end, or doubled) drawing no
// level, and each level as drawn.
QString folderAsDrawn(const QString &folder);

// A saved session's place in the session tree as drawn: its folder, then its name.
QString sessionPathAsDrawn(const QJsonObject &session);

// Whether a character draws nothing where it stands.
bool drawsNothing(char32_t c);
