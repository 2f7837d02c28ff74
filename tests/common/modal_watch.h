#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

// Hands the next modal widget to `handle` once it is up. A modal exec() blocks
// the test, so a timer polls QApplication::activeModalWidget() from inside that
// loop (first at once, then every 10 ms for about 5 s). Polling stops with
// `context`, so a watcher armed for a box that never came cannot answer a later
// test's box.
inline void watchModal(QObject *context, std::function<void(QWidget *)> handle, int delayMs = 0, int attempts = 500)
{
    QTimer::singleShot(delayMs, context, [context, handle = std::move(handle), attempts]() mutable {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            handle(modal);
            return;
        }
        if (attempts > 0)
            watchModal(context, std::move(handle), 10, attempts - 1);
    });
}

// Title and text of the next message box, which is then accepted; another kind of
// modal widget is closed and counts as seen.
struct BoxReading {
    bool seen = false;
    QString title;
    QString text;
};

inline void readNextBox(QObject *context, BoxReading &reading)
{
    watchModal(context, [&reading](QWidget *modal) {
        reading.seen = true;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            reading.title = box->windowTitle();
            reading.text = box->text();
            box->accept();
        } else {
            modal->close();
        }
    });
}
