// Built-in engine tabs under load against sshd on 127.0.0.1: a flood and its end leave
// the window answering, an idle tab's worker sleeps, closing tabs ends their threads, and
// a server that gives up on a login is reported as a lost connection, once.
#include "ssh_login_fixture.h"
#include "../api/api_client.h"
#include "../session/transport_reports.h"

#include "session/session.h"
#include "ssh/tab/ssh_transport.h"
#include "ssh/tab/ssh_session_hook.h"
#include "window/window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

const QString connectedPrefix = QStringLiteral("Connected — SSH authenticated (built-in engine: ");

// The thread id of the one "ssh worker" thread of this process, or "" if not one.
QString workerTask()
{
    QDir tasks(QStringLiteral("/proc/self/task"));
    QStringList found;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "ssh worker")
            found << task;
    }
    return found.size() == 1 ? found.first() : QString();
}

// Voluntary plus involuntary context switches of one thread so far; -1 when gone.
qint64 contextSwitches(const QString &task)
{
    QFile status(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

// Bounds that a window which takes a flood whole fails by far and a paced one passes
// with a wide margin, also on a loaded two-core machine.
constexpr qint64 floodAnswerMs = 2000;
// After Ctrl-C the window shows what was already on its way: the tab's own buffer, the
// channel's window and the pty, under 2 MB. A window that reads ahead of what it shows
// holds many times that, so the bytes shown after the key tell it apart on any machine,
// where the time they take to draw does not: beside busy loops it is seven times longer.
constexpr qint64 controlCBytes = 4 * 1024 * 1024;
constexpr int controlCWaitMs = 150000;
// A window that shows the rest of a flood at its end in one go stops for 1.2 s and
// more, every time; a paced one for tens of milliseconds, though on a busy machine
// one wait in a run may reach a second. So the better of two runs is bounded.
constexpr qint64 endAnswerMs = 1000;
constexpr int endRuns = 2;
// Showing the whole flood takes a minute and a half beside four busy loops per core.
constexpr qint64 endWaitMs = 270000;

qint64 medianOf(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

// A remote command whose output costs the terminal far more per byte than text does:
// 25-byte lines of eight screen fills, 800 KB in all. That is more than the tab buffers
// (512 KiB), so the connection's end arrives while the buffer is full, and little more,
// as every byte of it is slow to show. Whole lines, so the text after it stays intact.
QString slowLines()
{
    return QStringLiteral("yes \"$(printf '\\033#8%.0s' 1 2 3 4 5 6 7 8)\" | head -n 32000");
}

} // namespace

class TestSshLoad : public QObject {
    Q_OBJECT

    std::unique_ptr<SshdServer> keyServer;     // lets the test's own user in by key
    std::unique_ptr<SshdServer> graceServer;   // gives a password login two seconds
    QTemporaryDir profile;

    QJsonObject keySession(const QString &command = QString()) const
    {
        return {{"name", "load"},
                {"protocol", "SSH2"},
                {"host", keyServer->host()},
                {"port", keyServer->port()},
                {"username", SshdServer::userName()},
                {"sshOptions", QStringLiteral("StrictHostKeyChecking accept-new\nIdentitiesOnly yes\nIdentityFile ")
                                   + keyServer->userKey()},
                {"remoteCommand", command},
                {"knownHostsFile", keyServer->path(QStringLiteral("known_hosts"))}};
    }

    QString profileDir() const { return profile.filePath(QStringLiteral("profile")); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = loginTestsUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (const QString why = ensurePasswordUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        qunsetenv("SSH_AUTH_SOCK");
        QDir().mkpath(profileDir());
        keyServer = std::make_unique<SshdServer>();
        graceServer = std::make_unique<SshdServer>();
        graceServer->settings = {QStringLiteral("PasswordAuthentication yes"), QStringLiteral("LoginGraceTime 2")};
        const QString failed = startServers({keyServer.get(), graceServer.get()});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        sshInstallSessionHook();
    }

    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(sshWorkers(), 0, 20000); }

    void cleanupTestCase()
    {
        keyServer.reset();
        graceServer.reset();
    }

    void theApiAnswersDuringAFloodAndControlCStopsIt()
    {
        MainWindow window(profileDir(), true);
        window.show();
        SessionPage *page = window.open(keySession(), true, nullptr);
        QVERIFY(page);
        QTRY_VERIFY2_WITH_TIMEOUT(page->statusText.startsWith(connectedPrefix), qPrintable(page->statusText), 30000);
        page->send("yes\r", false);
        QTRY_VERIFY_WITH_TIMEOUT(page->streamEnd() > 1024 * 1024, 60000);

        const int requests = 20;
        QList<qint64> waits;
        const qint64 floodBefore = page->streamEnd();
        for (int i = 0; i < requests; ++i) {
            QElapsedTimer waited;
            waited.start();
            if (apiCall(window, {{"op", "tabs"}}, 20000).value("ok") == QJsonValue(true))
                waits << waited.elapsed();
        }
        QCOMPARE(waits.size(), requests);
        QVERIFY2(page->streamEnd() > floodBefore, "the flood went on while the API answered");
        // A window that took each flood whole answered in seconds; a paced one answers
        // in tens of milliseconds, and well within this even on a loaded machine.
        QVERIFY2(medianOf(waits) < floodAnswerMs, qPrintable(QString::number(medianOf(waits))));

        const qint64 shownAtControlC = page->streamEnd();
        page->send("\x03", false);
        page->send("echo stopped-$((6*7))\r", false);
        QTRY_VERIFY_WITH_TIMEOUT(page->capture.contains(QStringLiteral("stopped-42")), controlCWaitMs);
        const qint64 shownAfter = page->streamEnd() - shownAtControlC;
        QVERIFY2(shownAfter < controlCBytes, qPrintable(QString::number(shownAfter)));
        window.disconnectAll();
    }

private:
    // The longest wait for the API while the server ends a flood whose lines are slow
    // to show; the end must come after the flood's last line.
    void waitAtTheEndOfAFlood(qint64 &longest)
    {
        MainWindow window(profileDir(), true);
        window.show();
        const QString command = slowLines() + QStringLiteral("; echo flood-ended-$((6*7))");
        SessionPage *page = window.open(keySession(command), true, nullptr);
        QVERIFY(page && page->transport);
        bool shownAtEnd = false;
        bool ended = false;
        const auto reportEnd = page->transport->onFinished;
        page->transport->onFinished = [&, page, reportEnd](int code, const QString &reason) {
            shownAtEnd = page->capture.contains(QStringLiteral("flood-ended-42"));
            ended = true;
            reportEnd(code, reason);
        };
        QTRY_VERIFY_WITH_TIMEOUT(page->streamEnd() > 64 * 1024, 60000);

        longest = 0;
        QElapsedTimer flood;
        flood.start();
        while (!ended && flood.elapsed() < endWaitMs) {
            QElapsedTimer waited;
            waited.start();
            QCOMPARE(apiCall(window, {{"op", "tabs"}}, 20000).value("ok"), QJsonValue(true));
            longest = qMax(longest, waited.elapsed());
        }
        QVERIFY2(ended, qPrintable(page->statusText));
        QVERIFY(shownAtEnd);
    }

private Q_SLOTS:
    // The rest of the flood is shown in turns, so the API keeps answering.
    void theEndOfAFloodKeepsTheApiAnsweringAndComesAfterTheLastByte()
    {
        QList<qint64> longest;
        for (int run = 0; run < endRuns; ++run) {
            qint64 waited = 0;
            waitAtTheEndOfAFlood(waited);
            if (QTest::currentTestFailed())
                return;
            longest << waited;
        }
        QStringList shown;
        for (qint64 waited : longest)
            shown << QString::number(waited);
        QVERIFY2(*std::min_element(longest.cbegin(), longest.cend()) < endAnswerMs,
                 qPrintable(QStringLiteral("longest waits: %1 ms").arg(shown.join(QStringLiteral(", ")))));
    }

    void anIdleTabsWorkerSleeps()
    {
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        transport.start(keySession(QStringLiteral("echo idle-now; exec sleep 600")), profileDir(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains("idle-now"), 30000);
        const QString task = workerTask();
        QVERIFY2(!task.isEmpty(), "one ssh worker thread");
        const qint64 before = contextSwitches(task);
        // A sampling window, not a wait for an event: a worker polling every 10 ms
        // switches about 300 times in it; one that sleeps on its sockets a handful.
        QTest::qWait(3000);
        const qint64 after = contextSwitches(task);
        QVERIFY(before >= 0 && after >= 0);
        QVERIFY2(after - before < 50, qPrintable(QString::number(after - before)));
        QVERIFY(transport.running);
    }

    void closingABusyTabEndsItsWorkerAtOnce()
    {
        auto transport = std::make_unique<LibsshTransport>();
        qint64 received = 0;
        transport->onData = [&received](const QByteArray &bytes) { received += bytes.size(); };
        transport->start(keySession(QStringLiteral("yes")), profileDir(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(received > 4 * 1024 * 1024, 60000);
        QCOMPARE(sshWorkers(), 1);
        transport.reset();
        QCOMPARE(sshWorkers(), 0);
    }

    void destroyingAWindowWithConnectedTabsLeavesNoThread()
    {
        const int before = workerThreads();
        {
            MainWindow window(profileDir(), true);
            QList<SessionPage *> pages;
            for (int i = 0; i < 5; ++i)
                pages << window.open(keySession(i == 0 ? QStringLiteral("yes") : QStringLiteral("exec sleep 600")),
                                     true, nullptr);
            for (SessionPage *page : pages) {
                QVERIFY(page);
                QTRY_VERIFY2_WITH_TIMEOUT(page->statusText.startsWith(connectedPrefix), qPrintable(page->statusText),
                                          30000);
            }
            QCOMPARE(sshWorkers(), 5);
        }
        QCOMPARE(sshWorkers(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(workerThreads(), before, 10000);
    }

    void aServerThatDropsTheLoginIsReportedOnceAsALostConnection_data()
    {
        QTest::addColumn<bool>("hostKnown");
        QTest::addColumn<QByteArray>("prompt");
        QTest::newRow("password prompt")
            << true << (passwordUser() + u'@' + graceServer->host() + QStringLiteral("'s password: ")).toUtf8();
        QTest::newRow("host-key question") << false << QByteArray("Accept and save this host key? (yes/no): ");
    }

    void aServerThatDropsTheLoginIsReportedOnceAsALostConnection()
    {
        QFETCH(bool, hostKnown);
        QFETCH(QByteArray, prompt);
        LibsshTransport transport;
        TransportReports reports;
        reports.attach(transport);
        QTemporaryDir hosts;
        const QJsonObject session{
            {"protocol", "SSH2"},
            {"host", graceServer->host()},
            {"port", graceServer->port()},
            {"username", passwordUser()},
            {"sshOptions", hostKnown ? "StrictHostKeyChecking accept-new" : ""},
            {"knownHostsFile",
             hostKnown ? graceServer->path(QStringLiteral("known_hosts")) : hosts.filePath("known_hosts")}};
        transport.start(session, profileDir(), 80, 24);
        QTRY_VERIFY_WITH_TIMEOUT(reports.data.contains(prompt), 30000);
        // Nobody answers; the server's grace time ends the login.
        QTRY_COMPARE_WITH_TIMEOUT(reports.finishedCount, 1, 30000);
        QVERIFY2(reports.reason.startsWith(QStringLiteral("Connection lost: ")), qPrintable(reports.reason));
        QCOMPARE(reports.code, -1);
        QCOMPARE(reports.data.count(prompt), 1);
        QVERIFY2(!reports.data.contains("Permission denied"), reports.data.constData());
        QVERIFY(!transport.running);
    }
};

QTEST_MAIN(TestSshLoad)
#include "tst_ssh_load.moc"
