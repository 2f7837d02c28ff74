// Terminal: keyword rules, the highlight phrase and the colours of painted lines.

#include "terminal/terminal.h"
#include "terminal/terminal_search.h"
#include "terminal/terminal_settings.h"

namespace {

// Builds the search expressions and works out one colour per column for a line about to be
// painted. rebuildHighlights() turns the keyword settings into rules, and highlightColours()
// applies the phrase first and then the rules in order, where the first valid colour to reach a
// column stays. Results are cached by the line's text, so rows with equal text share an entry, and
// a change of rules or phrase empties the cache.
constexpr int maxCachedLines = 4000;
constexpr int maxMatchesPerRule = 1000;  // an expression matching empty text cannot stall a paint
const QColor phraseColour(0xff, 0xbf, 0x69);

}  // namespace

QRegularExpression terminalSearchExpression(const QString &text, bool regex, bool caseSensitive,
                                            bool wholeWord)
{
    QString pattern = regex ? text : QRegularExpression::escape(text);
    // The group keeps alternatives together: a|b becomes \b(?:a|b)\b, while without it each \b
    // would bind to one side only.
    if (wholeWord)
        pattern = QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b");
    return QRegularExpression(pattern, caseSensitive ? QRegularExpression::NoPatternOption
                                                     : QRegularExpression::CaseInsensitiveOption);
}

void Terminal::rebuildHighlights()
{
    const QString keywords = settingString(settings, "keywords", QString());
    const bool caseSensitive = settingBool(settings, "keywordCase", false);
    const bool wholeWord = settingBool(settings, "keywordWhole", false);
    const QString key = keywords + QChar(0x1f) + (caseSensitive ? u'1' : u'0') + (wholeWord ? u'1' : u'0');
    if (key == highlightKey)
        return;
    highlightKey = key;
    highlightRules.clear();
    highlightCache.clear();
    for (const QString &line : keywords.split(u'\n', Qt::SkipEmptyParts)) {
        // A rule is the text, a tab and the colour, then optionally a tab and 1 for a regular
        // expression.
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 2)
            continue;
        const bool regex = fields.size() > 2 && fields.at(2) == QLatin1String("1");
        QRegularExpression expression = terminalSearchExpression(fields.at(0), regex, caseSensitive, wholeWord);
        // A broken expression costs only its own rule.
        if (!expression.isValid())
            continue;
        expression.optimize();
        highlightRules.append({expression, QColor::fromString(fields.at(1))});
    }
}

QList<QColor> Terminal::highlightColours(int row)
{
    // The size is checked before inserting, and the cache is emptied whole rather than trimmed.
    if (highlightPhrase != highlightCachePhrase || highlightCache.size() > maxCachedLines) {
        highlightCache.clear();
        highlightCachePhrase = highlightPhrase;
    }
    QList<int> map;
    const QString text = lineText(row, &map);
    const auto cached = highlightCache.constFind(text);
    // An entry made at another grid width does not fit and is computed again, replacing the old
    // one.
    if (cached != highlightCache.constEnd() && cached->size() == gridColumns)
        return *cached;

    QList<QColor> colours(gridColumns);
    auto paint = [&](qsizetype start, qsizetype length, const QColor &colour) {
        // Matches count in text positions, which map turns into columns.
        for (qsizetype i = start; i < start + length && i < map.size(); ++i) {
            const int column = map.at(i);
            if (column < gridColumns && !colours.at(column).isValid())
                colours[column] = colour;
        }
    };
    if (!highlightPhrase.isEmpty()) {
        // Matches do not overlap: "aa" in "aaaa" is found at 0 and 2.
        const qsizetype step = qMax<qsizetype>(1, highlightPhrase.size());
        for (qsizetype at = text.indexOf(highlightPhrase, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(highlightPhrase, at + step, Qt::CaseInsensitive))
            paint(at, highlightPhrase.size(), phraseColour);
    }
    for (const auto &[expression, colour] : std::as_const(highlightRules)) {
        auto matches = expression.globalMatch(text);
        for (int count = 0; count < maxMatchesPerRule && matches.hasNext(); ++count) {
            const QRegularExpressionMatch match = matches.next();
            paint(match.capturedStart(), match.capturedLength(), colour);
        }
    }
    highlightCache.insert(text, colours);
    return colours;
}
