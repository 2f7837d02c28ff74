#pragma once
// What the user sees of a terminal: the lines in its view, where the scroll bar
// puts them, and whether the cursor row is among them.

#include "terminal/terminal.h"

#include <QScrollBar>
#include <QStringList>

inline QStringList terminalVisibleLines(const Terminal &t)
{
    const int top = t.verticalScrollBar()->value();
    QStringList lines;
    for (int row = 0; row < t.rows(); ++row)
        lines << t.lineText(top + row, nullptr).trimmed();
    return lines;
}

inline bool terminalCursorVisible(const Terminal &t)
{
    const int top = t.verticalScrollBar()->value();
    const int cursor = t.historySize() + t.cursorRow();
    return cursor >= top && cursor < top + t.rows();
}

inline bool terminalAtBottom(const Terminal &t)
{
    return t.verticalScrollBar()->value() == t.verticalScrollBar()->maximum();
}

// The view after `seq 1 100` at a prompt: at the bottom, the cursor and the prompt in
// sight, the last number just above the prompt.
inline bool terminalShowsTheLiveEnd(const Terminal &t, const QString &prompt)
{
    const QStringList lines = terminalVisibleLines(t);
    const qsizetype at = lines.lastIndexOf(prompt);
    return terminalAtBottom(t) && terminalCursorVisible(t) && at > 0 && lines.at(at - 1) == QLatin1String("100");
}
