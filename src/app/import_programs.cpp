#include "app/config_import.h"
#include "app/setting_labels.h"
#include "app/value_changes.h"

namespace {

const QString dash = QStringLiteral(" — ");

// A value this long or shorter is always shown whole.
constexpr qsizetype shownLength = 120;
// Unchanged characters shown on either side of a change, so that it reads in place.
constexpr qsizetype shownAround = 20;
// An unchanged stretch shorter than this is shown: its mark would say no less.
constexpr qsizetype shortestCut = 40;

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
    // A filler or a format character shows nothing; a mark (a variation selector
    // among them) changes how the character before it shows, and stays.
    const bool hidden = (c >= 0x80 && c < 0xa0) || (c != U' ' && QChar::isSpace(c))
        || (drawsNothing(c) && !QChar::isMark(c));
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
    return QStringLiteral("…[%1 unchanged characters cut]…").arg(count);
}

// A value as a question's line shows it. A value with nothing to compare with is
// new in full and shown whole; one that had a value before shows every character
// it changed and every place it took characters out, each with what stands around
// it, and cuts only long unchanged stretches, each mark saying how much it cut. So
// what a value adds is never hidden, wherever it is and however long the value is.
QString shown(const QString &value, const QString &was)
{
    const QStringList characters = visibleCharacters(value);
    if (characters.size() <= shownLength || was.isEmpty() || was == value)
        return characters.join(QString());
    const ValueChanges changes = valueChanges(was.toUcs4(), value.toUcs4());
    const qsizetype size = characters.size();
    QList<bool> kept(size, false);
    const auto keep = [&kept, size](qsizetype from, qsizetype to) {
        for (qsizetype i = qMax<qsizetype>(0, from); i < qMin(size, to); ++i)
            kept[i] = true;
    };
    for (qsizetype i = 0; i < size; ++i) {
        if (changes.added.at(i))
            keep(i - shownAround, i + 1 + shownAround);
    }
    for (qsizetype gap = 0; gap <= size; ++gap) {
        if (changes.removed.at(gap) > 0)
            keep(gap - shownAround, gap + shownAround);
    }
    QString line;
    for (qsizetype i = 0; i < size;) {
        qsizetype end = i;
        while (end < size && kept.at(end) == kept.at(i))
            ++end;
        if (!kept.at(i) && end - i >= shortestCut)
            line += cutMark(end - i);
        else
            line += characters.mid(i, end - i).join(QString());
        i = end;
    }
    return line;
}

} // namespace

QString ImportItem::line() const
{
    // Names and labels come from the file as much as values do: a line break in
    // one must not start a line of its own in the question.
    const auto visible = [](const QString &text) {
        QString shown;
        for (const uint c : text.toUcs4())
            shown += visibleCharacter(c);
        return shown;
    };
    return visible(label) + QStringLiteral(": ") + visible(what) + dash
        + (verbatim ? visibleCharacters(value).join(QString()) : shown(value, was));
}

QStringList importLines(const ImportItems &items)
{
    QStringList lines;
    for (const ImportItem &item : items)
        lines << item.line();
    return lines;
}
