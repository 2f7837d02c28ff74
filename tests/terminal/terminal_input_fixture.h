#pragma once

// A shown terminal whose bytes for the remote side are recorded, for the
// keyboard, mouse and selection tests.

#include "terminal/terminal.h"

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

    // The middle of a cell on the view, in viewport coordinates.
    QPoint cellCentre(int column, int viewRow) const
    {
        return QPoint(4 + column * t.cellWidth + t.cellWidth / 2, 4 + viewRow * t.cellHeight + t.cellHeight / 2);
    }
};
