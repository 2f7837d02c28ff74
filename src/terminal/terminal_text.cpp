// Terminal: the text of lines, the screen and the selection; copy and paste.

#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_vt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

QString trimmedRight(QString line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1) == u' ')
        --end;
    line.truncate(end);
    return line;
}

}  // namespace

// Row 0 is the oldest history line and historySize() the top row of the screen. An empty cell
// becomes a space, so text keeps its column position. When given, map receives one column per
// UTF-16 unit, so it stays as long as the text: a character beyond U+FFFF adds its column twice,
// and a combining mark repeats that of its base.
QString Terminal::lineText(int row, QList<int> *map) const
{
    QString text;
    if (map)
        map->clear();
    for (int c = 0; c < gridColumns; ++c) {
        const TerminalCell cell = absoluteCell(row, c);
        // A wide character at column 3 has its right half at 4: skipping that half makes map run
        // 3, 5 and keeps a false space out of the text.
        if (cell.chars[0] == TerminalCell::rightHalf)
            continue;
        const qsizetype before = text.size();
        if (cell.chars[0] == 0)
            text.append(u' ');
        else
            cell.forEachChar([&](char32_t ch) { text.append(QString::fromUcs4(&ch, 1)); });
        if (map)
            for (qsizetype i = before; i < text.size(); ++i)
                map->append(c);
    }
    return text;
}

// Both ends are inclusive and the rows between them count whole. From column 5 of row 2 to column
// 3 of row 4, that is row 2 from column 5, all of row 3, and row 4 up to column 3. A negative y at
// either end means there is no selection.
bool Terminal::selected(int row, int column) const
{
    if (selectionAnchor.y() < 0 || selectionExtent.y() < 0)
        return false;
    QPoint from = selectionAnchor, to = selectionExtent;
    // A selection made backwards has its extent before its anchor; the tests below need reading
    // order.
    if (to.y() < from.y() || (to.y() == from.y() && to.x() < from.x()))
        std::swap(from, to);
    if (row < from.y() || row > to.y())
        return false;
    if (row == from.y() && column < from.x())
        return false;
    if (row == to.y() && column > to.x())
        return false;
    return true;
}

void Terminal::selectAll()
{
    if (inputLocked)
        return;
    selectionAnchor = QPoint(0, 0);
    // The extent is inclusive, hence the -1: 80 columns, 24 rows and 100 history lines end at (79,
    // 123).
    selectionExtent = QPoint(gridColumns - 1, historySize() + gridRows - 1);
    viewport()->update();
}

QString Terminal::screenText(bool wholeHistory) const
{
    if (inputLocked)
        return QString();
    const int history = historySize();
    QStringList lines;
    for (int row = wholeHistory ? 0 : history; row < history + gridRows; ++row)
        lines.append(trimmedRight(lineText(row, nullptr)));
    return lines.join(u'\n');
}

QString Terminal::selectedText() const
{
    if (inputLocked || selectionAnchor.y() < 0 || selectionExtent.y() < 0)
        return QString();
    QPoint from = selectionAnchor, to = selectionExtent;
    if (to.y() < from.y() || (to.y() == from.y() && to.x() < from.x()))
        std::swap(from, to);
    QStringList lines;
    QList<int> map;
    for (int row = from.y(); row <= to.y(); ++row) {
        const QString text = lineText(row, &map);
        QString part;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Bounds are compared with columns, not string positions, which drift apart after wide
            // or combined characters. A wide character counts by its left half, so a selection
            // starting on its right half leaves it out.
            const int column = map.at(i);
            if ((row == from.y() && column < from.x()) || (row == to.y() && column > to.x()))
                continue;
            part.append(text.at(i));
        }
        // Blanks at the end of earlier rows are mostly empty cells and go; the last row keeps its
        // own up to the chosen end column.
        lines.append(row == to.y() ? part : trimmedRight(part));
    }
    return lines.join(u'\n');
}

void Terminal::copySelection()
{
    const QString text = selectedText();
    if (text.isEmpty())
        return;
    auto *mime = new QMimeData;
    mime->setText(text);
    // Escaping keeps < and & as text, and the pre element keeps runs of spaces and the line
    // breaks.
    mime->setHtml(QStringLiteral("<pre>") + text.toHtmlEscaped() + QStringLiteral("</pre>"));
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void Terminal::pasteText(const QString &text, bool bracketed)
{
    if (inputLocked)
        return;
    // Markers and text travel in one write, in order.
    sendToHost();
    const bool markers = bracketed && !settingBool(settings, "ignoreBracketed", false);
    // The emptiness test below takes anything in hostPending for the start marker, so earlier
    // output has to be sent before this call.
    if (markers)
        vterm_keyboard_start_paste(vt->term);
    QByteArray bytes = text.toUtf8();
    // libvterm wrote a start marker only if the application asked for
    // bracketed paste. An ESC inside the text could then end the bracket
    // early (ESC[201~) and have the rest run as typed, so none gets through.
    if (markers && !hostPending.isEmpty())
        bytes.replace('\x1b', QByteArray());
    hostPending.append(bytes);
    if (markers)
        vterm_keyboard_end_paste(vt->term);
    sendToHost();
}
