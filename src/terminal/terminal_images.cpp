// Terminal: inline pictures anchored to absolute lines.

#include "terminal/terminal.h"

// Erases each picture that covers a screen row from firstRow to lastRow, both inclusive, comparing
// in absolute lines that count dropped history.
void Terminal::dropImagesIn(int firstRow, int lastRow)
{
    const qint64 first = droppedLines + historySize() + firstRow;
    const qint64 last = droppedLines + historySize() + lastRow;
    for (auto it = images.begin(); it != images.end();) {
        if (it->line <= last && it->line + it->rows - 1 >= first)
            it = images.erase(it);
        else
            ++it;
    }
}
