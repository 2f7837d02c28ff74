// Terminal: finding text in the history and on the screen.

#include "terminal/terminal.h"
#include "terminal/terminal_search.h"

#include <QScrollBar>

#include <algorithm>

// Looks for text row by row through the history and then the screen, wrapping past the end. A
// match has to lie within one row, since each row's text is searched alone. The hit becomes the
// selection and is kept in findRow and findColumn, where the next call goes on. When nothing
// matches, both stay as they were.
bool Terminal::findText(const QString &text, bool forward, bool regex, bool caseSensitive, bool wholeWord)
{
    if (inputLocked || text.isEmpty())
        return false;
    const QRegularExpression expression = terminalSearchExpression(text, regex, caseSensitive, wholeWord);
    if (!expression.isValid())
        return false;

    const int total = historySize() + gridRows;
    const int start = findRow >= 0 ? findRow : (forward ? 0 : total - 1);
    QList<int> map;
    // total + 1 steps: the start row comes round again without the column
    // condition, so a lone match is found on every further find.
    for (int i = 0; i <= total; ++i) {
        // The remainder of a negative number is negative, hence the second modulo: with total 10,
        // start 2 and i 5, -3 becomes 7.
        const int row = forward ? (start + i) % total : ((start - i) % total + total) % total;
        const QString line = lineText(row, &map);
        // columnAt() below clamps to the last map entry, so it needs at least one.
        if (map.isEmpty())
            continue;
        QList<QRegularExpressionMatch> matches;
        for (auto it = expression.globalMatch(line); it.hasNext();)
            matches.append(it.next());
        if (!forward)
            std::reverse(matches.begin(), matches.end());
        const auto columnAt = [&map](qsizetype index) { return map.at(qBound<qsizetype>(0, index, map.size() - 1)); };
        const bool afterLast = i == 0 && row == findRow;
        for (const QRegularExpressionMatch &match : std::as_const(matches)) {
            const int startColumn = columnAt(match.capturedStart());
            if (afterLast && (forward ? startColumn <= findColumn : startColumn >= findColumn))
                continue;
            // An empty match ends before it starts; qMax still selects one cell.
            const int endColumn = qMax(startColumn, columnAt(match.capturedEnd() - 1));
            selectionAnchor = QPoint(startColumn, row);
            selectionExtent = QPoint(endColumn, row);
            findColumn = startColumn;
            findRow = row;
            QScrollBar *bar = verticalScrollBar();
            bar->setValue(qMin(row, bar->maximum()));
            viewport()->update();
            return true;
        }
    }
    return false;
}
