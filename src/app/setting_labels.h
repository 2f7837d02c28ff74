#pragma once

#include "app/drawn_places.h"

#include <QJsonObject>
#include <QString>

// A label or name as the user meets it on a button, in a menu, in a tree or in a
// chooser: two texts are one handle when the widget that shows them draws them the
// same with this computer's fonts. Each is drawn once as that widget draws it (on one
// line, the button's mnemonic and "..." dropped as the button drops them, cut with
// "…" where the widget cuts at its `depth`), and the drawing is what is compared;
// a letter ICU's confusable skeleton takes for another is drawn as that other only
// where the two draw a pixel or two apart. The result is the same text for labels
// drawn alike, and meant only for comparing.
QString labelAsDrawn(const QString &label, DrawnIn where, int depth = 0);

// A folder path as the session tree and the Commands tree draw it: one level per
// "/"-separated part, empty parts (a "/" at either end, or doubled) drawing no
// level, and each level as drawn at its depth.
QString folderAsDrawn(const QString &folder);

// An entry's label as the tree draws it in `folder`, one level below the folder's.
QString entryAsDrawn(const QString &label, const QString &folder);

// A saved session's place in the session tree as drawn: its folder, then its name.
QString sessionPathAsDrawn(const QJsonObject &session);

// Whether a character draws nothing where it stands, as a question spells it out.
bool drawsNothing(char32_t c);
