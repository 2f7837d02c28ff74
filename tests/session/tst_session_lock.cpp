// The tab lock: a salted digest held in memory, input refused, output kept.
#include "session_shell_tab.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes to a FIFO once its reader has opened it; a write end opened without a
// reader would block the test forever.
bool writeFifo(const QString &path, const QByteArray &bytes)
{
    QElapsedTimer waited;
    waited.start();
    int fd = -1;
    while ((fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK)) < 0
           && waited.elapsed() < 5000)
        QTest::qWait(10);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written;
}

} // namespace

class SessionLockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theSamePasswordUnlocksAndClearsTheDigest_data();
    void theSamePasswordUnlocksAndClearsTheDigest();
    void aRefusedUnlockChangesNothing_data();
    void aRefusedUnlockChangesNothing();
    void onlyTheNewerPasswordUnlocksARelockedTab();
    void twoTabsLockedWithOnePasswordUnlockApart();
    void aLockedTabSendsNothingAndRefusesItsStream();
    void aLockedShellGetsNoInputButItsOutputIsKept();
};

void SessionLockTest::theSamePasswordUnlocksAndClearsTheDigest_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QStringLiteral("secret");
    QTest::newRow("empty") << QString();
    QTest::newRow("beyond ASCII") << QStringLiteral("pässwörd ✓");
}

void SessionLockTest::theSamePasswordUnlocksAndClearsTheDigest()
{
    QFETCH(QString, password);
    TabFixture tab({});
    SessionPage &page = *tab.page;
    int changes = 0;
    page.onChanged = [&changes] { ++changes; };

    page.lock(password);
    QVERIFY(page.isLocked());
    QCOMPARE(changes, 1);

    QVERIFY(page.unlock(password));
    QVERIFY(!page.isLocked());
    QCOMPARE(changes, 2);
    // The digest went with the lock: the password opens nothing any more.
    QVERIFY(!page.unlock(password));
    QCOMPARE(changes, 2);
}

void SessionLockTest::aRefusedUnlockChangesNothing_data()
{
    QTest::addColumn<bool>("lockFirst");
    QTest::addColumn<QString>("lockWith");
    QTest::addColumn<QString>("unlockWith");
    QTest::newRow("another password") << true << "secret" << "secret2";
    QTest::newRow("other letter case") << true << "Secret" << "secret";
    QTest::newRow("empty against a password") << true << "secret" << "";
    QTest::newRow("a password against the empty one") << true << "" << "secret";
    QTest::newRow("a tab that is not locked, empty") << false << "" << "";
    QTest::newRow("a tab that is not locked, text") << false << "" << "secret";
}

void SessionLockTest::aRefusedUnlockChangesNothing()
{
    QFETCH(bool, lockFirst);
    QFETCH(QString, lockWith);
    QFETCH(QString, unlockWith);
    TabFixture tab({});
    SessionPage &page = *tab.page;
    if (lockFirst)
        page.lock(lockWith);
    int changes = 0;
    page.onChanged = [&changes] { ++changes; };

    QVERIFY(!page.unlock(unlockWith));
    QCOMPARE(page.isLocked(), lockFirst);
    QCOMPARE(changes, 0);
    // The lock is as it was: its own password still opens it.
    if (lockFirst)
        QVERIFY(page.unlock(lockWith));
}

void SessionLockTest::onlyTheNewerPasswordUnlocksARelockedTab()
{
    TabFixture tab({});
    tab.page->lock(QStringLiteral("first"));
    tab.page->lock(QStringLiteral("second"));
    QVERIFY(!tab.page->unlock(QStringLiteral("first")));
    QVERIFY(tab.page->isLocked());
    QVERIFY(tab.page->unlock(QStringLiteral("second")));
    QVERIFY(!tab.page->isLocked());
}

void SessionLockTest::twoTabsLockedWithOnePasswordUnlockApart()
{
    TabFixture one({});
    TabFixture two({});
    one.page->lock(QStringLiteral("shared"));
    two.page->lock(QStringLiteral("shared"));
    QVERIFY(two.page->unlock(QStringLiteral("shared")));
    QVERIFY(one.page->isLocked());
    QVERIFY(one.page->unlock(QStringLiteral("shared")));
}

void SessionLockTest::aLockedTabSendsNothingAndRefusesItsStream()
{
    TabFixture tab({});
    RecordingTransport *wire = tab.record();
    SessionPage &page = *tab.page;
    page.receive("before\r\n");
    page.lock(QStringLiteral("pw"));

    page.send("typed", false);
    page.send("queued\r", true);
    page.sendBytes("raw");
    page.paste(QStringLiteral("pasted"), false);
    QTest::keyClicks(page.terminal, QStringLiteral("keys"));
    QTest::keyClick(page.terminal, Qt::Key_Return);
    QTest::qWait(20);  // lets a batched host write come out, if there were one
    QCOMPARE(wire->sent, QByteArray());
    QCOMPARE(page.stream(0), QJsonObject({{"error", "Session is locked"}}));
    QVERIFY(page.terminal->screenText(false).isEmpty());

    QVERIFY(page.unlock(QStringLiteral("pw")));
    QVERIFY(page.stream(0).value("text").toString().contains(QLatin1String("before")));
    page.send("after", false);
    QCOMPARE(wire->sent, QByteArray("after"));
}

// The shell blocks in `cat` on a FIFO; what the test writes there arrives while the
// tab is locked, and must reach the capture, the raw capture and the log.
void SessionLockTest::aLockedShellGetsNoInputButItsOutputIsKept()
{
    SKIP_WITHOUT("cat");
    ShellTab shell;
    QVERIFY2(shell.start(), qPrintable(shell.lastError()));
    SessionPage &page = *shell.page();
    const QString fifo = shell.work.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString log = shell.work.filePath(QStringLiteral("tab.log"));
    QVERIFY(page.startLog(log));
    shell.type(QStringLiteral("cat ") + fifo + QStringLiteral("; echo cat-$((6*7))"));
    QTRY_VERIFY(page.capture.contains(QLatin1String("cat ")));

    page.lock(QStringLiteral("away"));
    // Typed at the keyboard and sent by code: neither may reach the shell.
    QTest::keyClicks(page.terminal, QStringLiteral("echo key-mark"));
    QTest::keyClick(page.terminal, Qt::Key_Return);
    shell.type(QStringLiteral("echo sent-mark"));
    QVERIFY(writeFifo(fifo, "output-while-locked\n"));
    QTRY_VERIFY(page.capture.contains(QLatin1String("cat-42")));
    QVERIFY(page.capture.contains(QLatin1String("output-while-locked")));
    QVERIFY(page.terminal->rawCapture().contains("output-while-locked"));
    QVERIFY(page.terminal->screenText(false).isEmpty());

    QVERIFY(page.unlock(QStringLiteral("away")));
    QVERIFY(shell.screen().contains(QLatin1String("output-while-locked")));
    shell.type(QStringLiteral("echo after-$((20+3))"));
    QTRY_VERIFY(page.capture.contains(QLatin1String("after-23")));
    // The pty keeps order: anything typed while locked would have come back first.
    QVERIFY(!page.capture.contains(QLatin1String("key-mark")));
    QVERIFY(!page.capture.contains(QLatin1String("sent-mark")));
    page.stopLog();
    QVERIFY(transferRead(log).contains("output-while-locked"));
}

QTEST_MAIN(SessionLockTest)
#include "tst_session_lock.moc"
