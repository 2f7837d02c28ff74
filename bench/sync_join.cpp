// A profile with a few sessions of its own joins a sync folder that another
// computer filled with many sessions. Prints, per size, the time from the quiet
// sync's start until the window holds every session, its tree refreshed, and the
// longest the event loop went without a turn meanwhile (and 500 ms after). With
// --held, one more of the other computer's sessions forwards the SSH agent, which
// waits for the user's trust while the rest is taken.
//
//   QT_QPA_PLATFORM=offscreen build/bench/sync_join [--held] [sessions...]   (default 500 2000)

#include "app/config.h"
#include "sync/sync.h"
#include "window/window.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

QJsonObject sessionRecord(const QString &owner, int n)
{
    const QString id = QStringLiteral("%1-0000-4000-8000-%2").arg(owner).arg(n, 12, 10, QLatin1Char('0'));
    return QJsonObject{{"id", id},
                       {"name", QStringLiteral("%1 host %2").arg(owner).arg(n)},
                       {"folder", QStringLiteral("Group %1").arg(n % 40)},
                       {"protocol", "SSH2"},
                       {"host", QStringLiteral("h%1.%2.example").arg(n).arg(owner)},
                       {"port", 22},
                       {"username", "admin"},
                       {"description", QStringLiteral("rack %1, row %2").arg(n % 17).arg(n % 9)}};
}

// The other computer's sync file: its own profile, merged once into the folder.
bool fillFolder(const QString &folder, const QString &profile, int sessions, bool held)
{
    Config other(profile);
    if (!other.load())
        return false;
    QJsonArray records;
    for (int n = 0; n < sessions; ++n)
        records.append(sessionRecord(QStringLiteral("0ther000"), n));
    if (held) {
        QJsonObject forwarding = sessionRecord(QStringLiteral("f0rward0"), 0);
        forwarding.insert("agentForward", true);
        records.append(forwarding);
    }
    other.setSessions(records);
    return Sync::run(other, folder, QDateTime::currentMSecsSinceEpoch()).error.isEmpty();
}

int sessionCount(const MainWindow &window)
{
    return int(window.config.root.value("sessions").toArray().size());
}

// Turns of the event loop until `done` holds or `ms` pass. QTest's waits sleep 10 ms
// between turns, which the heartbeat would count as the window's own stall.
template<typename Done>
bool turnUntil(Done done, qint64 ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= ms)
            return false;
        // The heartbeat's timer wakes this at least every millisecond.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qputenv("CORVASO_NO_UPDATE_CHECK", "1");
    QList<int> sizes;
    bool held = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--held")
            held = true;
        else
            sizes << QByteArray(argv[i]).toInt();
    }
    if (sizes.isEmpty())
        sizes = {500, 2000};
    constexpr int own = 20;
    std::printf("%10s %12s %18s\n", "sessions", "total ms", "longest stall ms");
    for (const int size : std::as_const(sizes)) {
        QTemporaryDir temp;
        const QString folder = temp.filePath(QStringLiteral("share"));
        if (!QDir().mkpath(folder) || !fillFolder(folder, temp.filePath(QStringLiteral("other")), size, held)) {
            std::printf("%10d  (the other computer's file could not be made)\n", size);
            return 1;
        }
        MainWindow window(temp.filePath(QStringLiteral("mine")), false);
        QJsonArray mine;
        for (int n = 0; n < own; ++n)
            mine.append(sessionRecord(QStringLiteral("0a0a0a0a"), n));
        window.config.setSessions(mine);
        window.config.setGlobal(QStringLiteral("syncFolder"), folder);
        window.show();
        QTest::qWait(200);

        QElapsedTimer sinceTurn;
        qint64 longest = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { longest = qMax(longest, sinceTurn.restart()); });
        QElapsedTimer clock;
        clock.start();
        sinceTurn.start();
        ticker.start(1);
        QTimer::singleShot(0, &window, [&] { window.syncNow(true); });
        const bool joined = turnUntil([&] { return sessionCount(window) == size + own; }, 600000);
        const qint64 total = clock.elapsed();
        turnUntil([] { return false; }, 500);  // what the next turns do with the refreshed tree
        longest = qMax(longest, sinceTurn.elapsed());
        ticker.stop();
        if (!joined)
            std::printf("%10d  (gave up waiting: %d sessions)\n", size, sessionCount(window));
        else
            std::printf("%10d %12lld %18lld\n", size, total, longest);
    }
    return 0;
}
