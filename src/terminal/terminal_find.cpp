// Terminal: find and highlight colours of painted lines.

#include "terminal/terminal.h"

QList<QColor> Terminal::highlightColours(int row)
{
    if (highlightPhrase != highlightCachePhrase || highlightCache.size() > 4000) {
        highlightCache.clear();
        highlightCachePhrase = highlightPhrase;
    }
    QList<int> map;
    const QString text = lineText(row, &map);
    const auto cached = highlightCache.constFind(text);
    if (cached != highlightCache.constEnd() && cached->size() == columns)
        return *cached;

    QList<QColor> colours(columns);
    auto paint = [&](qsizetype start, qsizetype length, const QColor &colour) {
        for (qsizetype i = start; i < start + length && i < map.size(); ++i) {
            const int column = map.at(i);
            if (column < columns && !colours.at(column).isValid())
                colours[column] = colour;
        }
    };
    if (!highlightPhrase.isEmpty()) {
        const QColor phraseColour(0xff, 0xbf, 0x69);
        for (qsizetype at = text.indexOf(highlightPhrase, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(highlightPhrase, at + qMax<qsizetype>(1, highlightPhrase.size()), Qt::CaseInsensitive))
            paint(at, highlightPhrase.size(), phraseColour);
    }
    for (const auto &[expression, colour] : std::as_const(highlightRules)) {
        auto matches = expression.globalMatch(text);
        for (int count = 0; count < 1000 && matches.hasNext(); ++count) {
            const QRegularExpressionMatch match = matches.next();
            paint(match.capturedStart(), match.capturedLength(), colour);
        }
    }
    highlightCache.insert(text, colours);
    return colours;
}

// Keyword rules from the session's settings are not built yet: the rule list
// stays empty and only the highlight phrase colours lines.
void Terminal::rebuildHighlights() {}

// Searching the buffer is not available yet; nothing is ever found.
bool Terminal::findText(const QString &, bool, bool, bool, bool)
{
    return false;
}
