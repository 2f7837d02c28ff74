#pragma once

// A shown terminal whose bytes for the remote side are recorded, for the
// keyboard, mouse and selection tests.

#include "terminal/terminal.h"
#include "terminal_view.h"

#include <QJsonObject>
#include <QtTest>

struct RecordingTerminal {
    Terminal t;
    QByteArray sent;
    QStringList actions;
    int pasteRequests = 0;

    explicit RecordingTerminal(QJsonObject settings = {})
    {
        settings.insert(QStringLiteral("resizeMode"), QStringLiteral("Retain grid"));
        t.configure(settings);
        t.onInput = [this](const QByteArray &bytes) { sent += bytes; };
        t.onAction = [this](const QString &action) { actions.append(action); };
        t.onPasteRequest = [this] { ++pasteRequests; };
        t.resize(800, 500);
    }

    bool show()
    {
        t.show();
        t.activateWindow();
        t.setFocus();
        // Shortcuts and focus need an active window under a real X server.
        return QTest::qWaitForWindowExposed(&t) && QTest::qWaitForWindowActive(&t);
    }

    // Everything sent so far, libvterm's batched output included; the
    // marker pasted behind it pushes the batch out synchronously.
    QByteArray take()
    {
        static const QByteArray marker = "<flushed>";
        t.pasteText(QString::fromLatin1(marker), false);
        QByteArray out = std::exchange(sent, QByteArray());
        if (!out.endsWith(marker))
            return "<terminal dropped the marker>" + out;
        out.chop(marker.size());
        return out;
    }

    // True when a drag is no longer under way: the mouse moving on, with no
    // button held, leaves the selection as it is.
    bool dragIsOver(QPoint toCell)
    {
        const QString before = t.selectedText();
        const QPoint at = cellCentre(toCell.x(), toCell.y());
        QMouseEvent move(QEvent::MouseMove, at, t.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(t.viewport(), &move);
        return t.selectedText() == before;
    }

    // The middle of a cell on the view, in viewport coordinates.
    QPoint cellCentre(int column, int viewRow) const
    {
        return terminalview::cellCentre(t, column, viewRow);
    }
};
