#pragma once

// Tabs of a real main window for the benches: sessions of each kind, the event loop
// run until something happens, and tabs that flood.

#include "sshd_server.h"

#include "session/session.h"
#include "session/transport.h"
#include "window/window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>

#include <cstdio>
#include <functional>
#include <vector>

// Runs the event loop for `ms`, or until `done` says so.
inline void spin(int ms, const std::function<bool()> &done = {})
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Opens one tab per session in `window` and waits until each floods; the last one
// opened is the current tab. Empty, with a line printed, when one did not.
inline std::vector<QPointer<SessionPage>> openFlooding(const char *name, MainWindow &window,
                                                const std::vector<QJsonObject> &sessions)
{
    // Ten tabs share the window's time, so each is given less to show first.
    const qint64 floodSeen = sessions.size() > 1 ? 64 * 1024 : 1024 * 1024;
    std::vector<QPointer<SessionPage>> pages;
    for (const QJsonObject &session : sessions) {
        pages.emplace_back(window.open(session, true, nullptr));
        if (!pages.back()) {
            std::printf("%-22s a tab did not open\n", name);
            return {};
        }
    }
    // `yes` scrolls the whole screen per line, so even a fast window takes it slowly.
    for (const QPointer<SessionPage> &page : pages) {
        spin(60000, [&] { return !page || page->streamEnd() > floodSeen; });
        if (!page || page->streamEnd() <= floodSeen) {
            std::printf("%-22s no flood arrived (%s): %s\n", name, page ? qPrintable(page->statusText) : "closed",
                        page ? qPrintable(page->capture.right(300).simplified()) : "");
            return {};
        }
    }
    return pages;
}

// Starts `clock` at the first byte the tab receives from now on.
inline void timeFirstByte(SessionPage *page, QElapsedTimer &clock)
{
    if (!page || !page->transport)
        return;
    page->transport->onData = [&clock, inner = page->transport->onData](const QByteArray &bytes) {
        if (!clock.isValid())
            clock.start();
        inner(bytes);
    };
}

inline bool transferRuns(const SessionPage &page)
{
    return page.zmodem || (page.xfer && page.xfer->active());
}

inline QJsonObject baseSession(const QString &name, const QString &protocol)
{
    return {{"name", name}, {"protocol", protocol}, {"resizeMode", "Retain grid"}, {"columns", 200}, {"rows", 50}};
}

inline QJsonObject shellSession(const QString &command)
{
    QJsonObject session = baseSession(QStringLiteral("shell"), QStringLiteral("Local Shell"));
    session.insert("shell", "/bin/sh");
    session.insert("shellArgs", QStringLiteral("-c \"%1\"").arg(command));
    return session;
}

inline QJsonObject sshSession(const SshdServer &sshd, const QString &profileDir, const QString &engine,
                       const QString &command)
{
    QJsonObject session = baseSession(QStringLiteral("ssh"), QStringLiteral("SSH2"));
    session.insert("host", sshd.host());
    session.insert("port", sshd.port());
    session.insert("username", SshdServer::userName());
    session.insert("sshEngine", engine);
    session.insert("sshOptions", QStringLiteral("IdentitiesOnly yes\nRequestTTY force\nIdentityFile ")
                                     + sshd.userKey());
    session.insert("knownHostsFile", profileDir + QStringLiteral("/ssh/known_hosts"));
    session.insert("remoteCommand", command);
    return session;
}

