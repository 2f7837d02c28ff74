#include "session/session.h"

#include "terminal/terminal.h"

#include <QApplication>
#include <QTimer>

// The session's own choice of bell: a beep, a short flash of the screen, both or
// neither. The terminal has already let at most one bell through per 250 ms.
void SessionPage::ringBell()
{
    if (profile.value("audioBell").toBool(false))
        QApplication::beep();
    if (!profile.value("visualBell").toBool(false))
        return;
    QWidget *screen = terminal->viewport();
    screen->setStyleSheet(QStringLiteral("background:#ffd08a"));
    QTimer::singleShot(90, Qt::PreciseTimer, screen, [screen] {
        screen->setStyleSheet(QString());
        screen->update();
    });
}
