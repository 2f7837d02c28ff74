#pragma once

// Private to the terminal's own files: the expression that find and the
// keyword rules build from a text and their options.

#include <QRegularExpression>
#include <QString>

// A literal (escaped) or regular-expression pattern, optionally bounded to
// whole words; case-insensitive unless caseSensitive. May be invalid.
QRegularExpression terminalSearchExpression(const QString &text, bool regex, bool caseSensitive,
                                            bool wholeWord);
