#include "app/config_import.h"

namespace {

const QString dash = QStringLiteral(" — ");

// How much of a value a question's line shows before it cuts.
constexpr qsizetype shownLength = 120;
// Of a cut value without a version to compare with, this much of its beginning;
// the rest of the line shows its end, where a long value hides what it adds.
constexpr qsizetype shownHead = 40;
// Of a changed value, this much before the first character that differs.
constexpr qsizetype shownBeforeChange = 20;

// One character of a value as a question shows it: control characters and every
// character that shows as nothing or reorders the line (other blanks, zero-width
// and direction marks) as escapes, so a lone "\r" that presses Enter, a TAB or a
// hidden turn of the text can be seen.
QString visibleCharacter(char32_t c)
{
    switch (c) {
    case U'\r': return QStringLiteral("\\r");
    case U'\n': return QStringLiteral("\\n");
    case U'\t': return QStringLiteral("\\t");
    default: break;
    }
    if (c < 0x20 || c == 0x7f)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    const bool hidden = (c >= 0x80 && c < 0xa0) || (c != U' ' && QChar::isSpace(c))
        || QChar::category(c) == QChar::Other_Format;
    if (hidden)
        return QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
    return QString::fromUcs4(&c, 1);
}

// The value character by character as shown. A blank that says something (at
// either end, in a run, or all the value is) is shown as a mark.
QStringList visibleCharacters(const QString &value)
{
    const QList<uint> characters = value.toUcs4();
    QStringList shown;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters.at(i);
        const bool blankBefore = i == 0 || characters.at(i - 1) == U' ';
        const bool blankAfter = i + 1 == characters.size() || characters.at(i + 1) == U' ';
        shown << (c == U' ' && (blankBefore || blankAfter) ? QStringLiteral("␠") : visibleCharacter(c));
    }
    return shown;
}

QString cutMark(qsizetype count)
{
    return QStringLiteral("…[%1 characters cut]…").arg(count);
}

// `characters[from, to)` with a mark for what is cut at either end.
QString window(const QStringList &characters, qsizetype from, qsizetype to)
{
    return (from > 0 ? cutMark(from) : QString()) + characters.mid(from, to - from).join(QString())
        + (to < characters.size() ? cutMark(characters.size() - to) : QString());
}

// A value cut to what a line can show; the mark says how much is left out, and
// what is shown is where `value` differs from `was`, else its beginning and end.
QString shown(const QString &value, const QString &was)
{
    const QStringList characters = visibleCharacters(value);
    if (characters.size() <= shownLength)
        return characters.join(QString());
    if (!was.isEmpty() && was != value) {
        const QStringList old = visibleCharacters(was);
        qsizetype same = 0;
        while (same < characters.size() && same < old.size() && characters.at(same) == old.at(same))
            ++same;
        const qsizetype from = qMax<qsizetype>(0, same - shownBeforeChange);
        return window(characters, from, qMin(characters.size(), from + shownLength));
    }
    const qsizetype tail = shownLength - shownHead;
    return characters.mid(0, shownHead).join(QString()) + cutMark(characters.size() - shownLength)
        + characters.mid(characters.size() - tail).join(QString());
}

} // namespace

QString ImportItem::line() const
{
    return label + QStringLiteral(": ") + what + dash
        + (verbatim ? visibleCharacters(value).join(QString()) : shown(value, was));
}

QStringList importLines(const ImportItems &items)
{
    QStringList lines;
    for (const ImportItem &item : items)
        lines << item.line();
    return lines;
}
