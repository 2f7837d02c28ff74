// Terminal: keyboard, input-method, focus and mouse events. Key translation,
// mouse reports and selecting with the mouse are not built yet: events take
// the scroll area's own handling (the wheel scrolls the history).

#include "terminal/terminal.h"

#include <QFocusEvent>

bool Terminal::event(QEvent *event)
{
    return QAbstractScrollArea::event(event);
}

void Terminal::keyPressEvent(QKeyEvent *event)
{
    QAbstractScrollArea::keyPressEvent(event);
}

void Terminal::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update(cursorRect());
}

void Terminal::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update(cursorRect());
}

void Terminal::inputMethodEvent(QInputMethodEvent *event)
{
    QAbstractScrollArea::inputMethodEvent(event);
}

QVariant Terminal::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return QAbstractScrollArea::inputMethodQuery(query);
}

bool Terminal::focusNextPrevChild(bool next)
{
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void Terminal::mousePressEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mousePressEvent(event);
}

void Terminal::mouseReleaseEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void Terminal::mouseDoubleClickEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void Terminal::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mouseMoveEvent(event);
}

void Terminal::wheelEvent(QWheelEvent *event)
{
    QAbstractScrollArea::wheelEvent(event);
}
