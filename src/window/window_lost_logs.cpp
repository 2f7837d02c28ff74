#include "window/window.h"

#include "session/session.h"

#include <cstdio>

QList<QPointer<SessionPage>> MainWindow::loggingTabs() const
{
    QList<QPointer<SessionPage>> tabs;
    for (SessionPage *page : sessions()) {
        if (page->logFile.isOpen())
            tabs << page;
    }
    return tabs;
}

// A tab's loss is cleared only when its log opens again, so any loss of a tab that
// was logging at the start happened since.
QStringList MainWindow::lostLogs(const QList<QPointer<SessionPage>> &tabs) const
{
    QStringList lines;
    for (const QPointer<SessionPage> &page : tabs) {
        if (page && !page->logFile.isOpen() && !page->logLoss().isEmpty())
            lines << QStringLiteral("Tab \"%1\": %2").arg(titleFor(page), page->logLoss());
    }
    return lines;
}

void MainWindow::disconnectAllAtExit()
{
    const QList<QPointer<SessionPage>> logging = loggingTabs();
    disconnectAll();
    for (const QString &line : lostLogs(logging)) {
        const QByteArray text = QStringLiteral("corvaso-terminal: logging stopped as the program ended; the last "
                                               "output is lost. %1\n")
                                    .arg(line)
                                    .toLocal8Bit();
        std::fputs(text.constData(), stderr);
    }
    std::fflush(stderr);
}
