#pragma once

#include "app/drawn_places.h"

#include <QJsonObject>
#include <QString>

// A label or name as the user meets it on a button, in a menu, in a tree or in a
// chooser: two texts are one handle when the widget that shows them draws them the
// same with this computer's fonts. Each is drawn once as that widget draws it (on one
// line, the button's mnemonic and "..." dropped as the button drops them), and the
// drawing is what is compared; a letter ICU's confusable skeleton takes for another
// is drawn as that other only where the two draw a pixel or two apart. The result
// is the same text for labels drawn alike, and meant only for comparing.
QString labelAsDrawn(const QString &label, DrawnIn where);

// Every handle a label is to the user: its whole drawing, and where the widget cuts
// it with "…" at the width it has now, also its drawing as cut. A width is the
// layout of the moment (a dock resized, a window still being laid out), so a cut
// only adds what reads alike to what the whole text tells apart.
QStringList labelHandles(const QString &label, DrawnIn where);

// A folder path as the session tree and the Commands tree draw it, each level at its
// depth: one level per "/"-separated part, empty parts (a "/" at either end, or
// doubled) drawing no level; whole, and as cut where the tree cuts a level now.
QStringList folderHandles(const QString &folder);

// An entry's label as the tree draws it in `folder`, after the folder's levels.
QStringList entryHandles(const QString &label, const QString &folder);

// A saved session's place in the session tree as drawn: its folder, then its name.
QStringList sessionPathHandles(const QJsonObject &session);

// Whether a character draws nothing where it stands, as a question spells it out.
bool drawsNothing(char32_t c);
