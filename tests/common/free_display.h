#pragma once
// An Xvfb on a display no other X server holds. The suite runs X servers side by side
// (xvfb-run's, the RDP servers', the X11 forwarding test's), and a client sent to
// another's display is refused its cookie or draws where the test does not look.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <functional>

// Ends an Xvfb so that it removes its socket and lock: one killed outright leaves both,
// and its display stays taken for every later run on the machine.
inline void stopXvfb(QProcess &xvfb)
{
    if (xvfb.state() == QProcess::NotRunning)
        return;
    xvfb.terminate();
    if (!xvfb.waitForFinished(5000)) {
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
}

// Starts `xvfb` with `arguments` after the display, trying displays from `first` on.
// `prepare` runs before each try with the display about to be tried; false gives up.
// Returns the display (":N") once its Xvfb runs and listens; empty when none could start.
inline QString startXvfbOnAFreeDisplay(QProcess &xvfb, int first, const QStringList &arguments,
                                       const std::function<bool(const QString &)> &prepare = {})
{
    for (int number = first; number < 1000; number += 7) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        const QString display = QStringLiteral(":%1").arg(number);
        if (prepare && !prepare(display))
            return {};
        xvfb.start(QStringLiteral("Xvfb"), QStringList{display} + arguments);
        // Another server that took the display first makes this one end at once.
        (void)QTest::qWaitFor([&] { return xvfb.state() == QProcess::NotRunning || QFile::exists(socket); }, 10000);
        if (xvfb.state() == QProcess::Running && QFile::exists(socket))
            return display;
        stopXvfb(xvfb);
    }
    return {};
}
