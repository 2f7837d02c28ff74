#pragma once

#include <QString>

// A label or name as the user meets it on a button, in a menu or in a tree: two
// texts that give the same here read alike to the user, so they are one handle.
// The mnemonic "&" is dropped ("&&" stays one "&"), white space at either end and
// a trailing "..." or "…" go, as a tool button draws an action's text, and each
// character is folded with the characters it is easily taken for (Cyrillic "і"
// and "о" for Latin "i" and "o", a zero for an "O"): ICU's confusable skeleton.
QString labelAsDrawn(const QString &label);
