#pragma once

// What a user, an input method or the rest of the program sees of a
// Terminal: the size of a cell, the view as painted, the selection through
// its public queries, mouse drags, and the heap the process holds.

#include "terminal/terminal.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>

#include <malloc.h>

namespace terminalview {

constexpr int margin = 4;  // the blank border around the grid

// One cell, as an input method is told it: the cursor's rectangle.
inline QSize cellSize(const Terminal &t)
{
    return static_cast<const QWidget &>(t).inputMethodQuery(Qt::ImCursorRectangle).toRect().size();
}

// Sizes the widget so that its viewport holds the whole grid and `spareColumns` more.
inline void fitGrid(Terminal &t, int spareColumns = 0)
{
    const QSize cell = cellSize(t);
    t.resize((t.columns() + spareColumns) * cell.width() + 2 * margin + t.verticalScrollBar()->sizeHint().width(),
             t.rows() * cell.height() + 2 * margin);
}

// The view as painted with absolute row `top` at its top (clamped to the scroll range).
inline QImage viewFrom(Terminal &t, int top)
{
    t.verticalScrollBar()->setValue(top);
    return t.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The top-left pixel of a cell of the view; `viewRow` counts from the view's top.
inline QPoint cellCorner(const Terminal &t, int column, int viewRow)
{
    const QSize cell = cellSize(t);
    return QPoint(margin + column * cell.width(), margin + viewRow * cell.height());
}

inline QPoint cellCentre(const Terminal &t, int column, int viewRow)
{
    const QSize cell = cellSize(t);
    return cellCorner(t, column, viewRow) + QPoint(cell.width() / 2, cell.height() / 2);
}

// The colour painted at `offset` from the top-left of absolute row `row`,
// column `column`, with the view scrolled so that the row is shown.
inline QColor shownAt(Terminal &t, int column, int row, QPoint offset = {1, 1})
{
    const int top = qMin(row, t.verticalScrollBar()->maximum());
    const QImage view = viewFrom(t, row);
    return QColor(view.pixel(cellCorner(t, column, row - top) + offset));
}

// True when exactly the cells from `from` to `to` (column, absolute row;
// reading order) are the ends of the selection.
inline bool selectionIs(const Terminal &t, QPoint from, QPoint to)
{
    const int last = t.columns() - 1;
    const auto before = [last](QPoint p) { return p.x() > 0 ? p - QPoint(1, 0) : QPoint(last, p.y() - 1); };
    const auto after = [last](QPoint p) { return p.x() < last ? p + QPoint(1, 0) : QPoint(0, p.y() + 1); };
    const auto in = [&t](QPoint p) { return t.selected(p.y(), p.x()); };
    return in(from) && in(to) && !in(before(from)) && !in(after(to));
}

// A left-button drag over the viewport, from one cell of the view to another.
inline void drag(Terminal &t, QPoint fromCell, QPoint toCell)
{
    QWidget *view = t.viewport();
    const auto send = [view](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    };
    const QPoint from = cellCentre(t, fromCell.x(), fromCell.y());
    const QPoint to = cellCentre(t, toCell.x(), toCell.y());
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Heap bytes the process holds, small blocks and mapped ones alike.
inline qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

}  // namespace terminalview
