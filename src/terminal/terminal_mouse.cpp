// Terminal: the mouse. Selecting with the left button, word selection by
// double click, the paste button, the wheel, and mouse reports to
// applications that asked for them (libvterm encodes them in the mode the
// application chose).

#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_vt.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// Routes each mouse event either to the remote application or to local use. When mouseReports()
// holds, presses, moves and releases go to libvterm; otherwise they paste or build a selection.
// The selection lives in selectionAnchor and selectionExtent as absolute cells from cellAt(), with
// selecting set between press and release. The wheel zooms, reports, sends arrow keys or scrolls.
// While inputLocked is set, events are accepted but have no effect.
int vtermButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return 3;
    }
}

}  // namespace

// The row counts from the oldest history line, so it stays valid as the view scrolls: with the bar
// at 90, the third row shown is 92. Clamping turns a point outside the grid into the nearest edge
// cell. Cell sizes must not be zero, and the grid needs at least one row and column.
QPoint Terminal::cellAt(QPointF point) const
{
    const int column = int(point.x() - terminalMargin) / cellWidth;
    const int row = int(point.y() - terminalMargin) / cellHeight + verticalScrollBar()->value();
    return QPoint(std::clamp(column, 0, gridColumns - 1), std::clamp(row, 0, historySize() + gridRows - 1));
}

VTermModifier terminalModifiers(Qt::KeyboardModifiers mods)
{
    int m = VTERM_MOD_NONE;
    if (mods & Qt::ShiftModifier)
        m |= VTERM_MOD_SHIFT;
    if (mods & Qt::AltModifier)
        m |= VTERM_MOD_ALT;
    if (mods & Qt::ControlModifier)
        m |= VTERM_MOD_CTRL;
    return VTermModifier(m);
}

// Holding Shift keeps the mouse local, so text can be selected even when the application asked for
// reports.
bool Terminal::mouseReports(const QMouseEvent *event) const
{
    return mouseMode != 0 && !(event->modifiers() & Qt::ShiftModifier);
}

// A history row shown while scrolled back has no screen row; libvterm would
// encode the negative row as control bytes (row -6 sends ESC), so such a
// position is not reported at all.
bool Terminal::reportMouseMove(const QMouseEvent *event)
{
    const QPoint cell = cellAt(event->position());
    const int screenRow = cell.y() - historySize();
    if (screenRow < 0)
        return false;
    vterm_mouse_move(vt->term, screenRow, cell.x(), terminalModifiers(event->modifiers()));
    return true;
}

void Terminal::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (inputLocked)
        return;
    setFocus(Qt::MouseFocusReason);
    if (mouseReports(event)) {
        // libvterm encodes a button with the last position it was told, so the move has to come
        // first. A press on a history row sends neither.
        if (reportMouseMove(event))
            vterm_mouse_button(vt->term, vtermButton(event->button()), true, terminalModifiers(event->modifiers()));
        return;
    }
    const QString pasteButton = settingString(settings, "mousePaste", QStringLiteral("Middle"));
    if ((event->button() == Qt::MiddleButton && pasteButton == QLatin1String("Middle"))
        || (event->button() == Qt::RightButton && pasteButton == QLatin1String("Right"))) {
        if (onPasteRequest)
            onPasteRequest();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Both ends start on the same cell; the release treats that as a click, not a selection.
    selectionAnchor = selectionExtent = cellAt(event->position());
    selecting = true;
    viewport()->update();
}

void Terminal::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (inputLocked)
        return;
    if (mouseReports(event)) {
        reportMouseMove(event);
        return;
    }
    if (!selecting)
        return;
    selectionExtent = cellAt(event->position());
    QScrollBar *bar = verticalScrollBar();
    // Dragging past the top or bottom edge scrolls one line for each move event.
    if (event->position().y() < 0)
        bar->setValue(bar->value() - 1);
    else if (event->position().y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    viewport()->update();
}

void Terminal::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (inputLocked)
        return;
    if (mouseReports(event)) {
        // The release carries the last reported position, which is on the screen.
        vterm_mouse_button(vt->term, vtermButton(event->button()), false, terminalModifiers(event->modifiers()));
        return;
    }
    if (!selecting)
        return;
    selectionExtent = cellAt(event->position());
    selecting = false;
    // A click without a drag removes the selection.
    if (selectionExtent == selectionAnchor)
        selectionAnchor = selectionExtent = QPoint(-1, -1);
    if (settingBool(settings, "copyOnSelect", false))
        copySelection();
    viewport()->update();
}

void Terminal::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (inputLocked)
        return;
    const QPoint cell = cellAt(event->position());
    QList<int> map;
    const QString text = lineText(cell.y(), &map);
    if (text.isEmpty())
        return;
    const QString delimiters = settingString(settings, "wordDelimiters", QStringLiteral(" \t"));
    // map holds the screen column of each character. The loop ends on the last character that
    // starts at or before the click: with columns 0, 2, 3, a click in column 1 picks index 0, a
    // double-width character.
    qsizetype clicked = 0;
    for (qsizetype i = 1; i < text.size(); ++i)
        if (map.at(i) <= cell.x())
            clicked = i;
    // The word is the half-open range from start to end. In "ls -l" a click on the dash gives
    // start 3 and end 5, so columns 3 to 4 are selected.
    qsizetype start = clicked;
    while (start > 0 && !delimiters.contains(text.at(start - 1)))
        --start;
    qsizetype end = clicked + 1;
    while (end < text.size() && !delimiters.contains(text.at(end)))
        ++end;
    selectionAnchor = QPoint(map.at(start), cell.y());
    selectionExtent = QPoint(map.at(end - 1), cell.y());
    // A release follows the double click; with selecting off it leaves the word selected.
    selecting = false;
    if (settingBool(settings, "copyOnSelect", false))
        copySelection();
    viewport()->update();
}

void Terminal::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (inputLocked)
        return;
    const int angle = event->angleDelta().y();
    const bool up = angle > 0;
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & Qt::ControlModifier) {
        zoom(up ? 1 : -1);
        return;
    }
    const bool shift = mods & Qt::ShiftModifier;
    // Wheel steps are reported as buttons 4 and 5, each pressed and released at once.
    if (mouseMode != 0 && !shift) {
        const int button = up ? 4 : 5;
        vterm_mouse_button(vt->term, button, true, VTERM_MOD_NONE);
        vterm_mouse_button(vt->term, button, false, VTERM_MOD_NONE);
        return;
    }
    // On the alternate screen the wheel becomes three arrow keys, so programs that do not read the
    // mouse still scroll. Shift scrolls the history instead.
    if (mouseMode == 0 && altScreen && !shift) {
        for (int i = 0; i < 3; ++i)
            vterm_keyboard_key(vt->term, up ? VTERM_KEY_UP : VTERM_KEY_DOWN, VTERM_MOD_NONE);
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    // A usual wheel notch is 120 units, which moves the view three lines; turning up lowers the
    // value, towards older lines.
    bar->setValue(bar->value() - angle / 40);
}
