// The trust file "known_rdp_certificates", the DOMAIN\user split of a log-in, and how
// a connection's thread waits for the user's answer.
#include "rdp/rdp_login.h"
#include "rdp/rdp_shared.h"
#include "rdp/rdp_trust.h"

#include <QScopeGuard>

#include <atomic>
#include <thread>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// No server is needed: the tests call the trust and login functions directly or drive an
// RdpConnection from the test itself. Whatever directory or connection a test uses is its own, so
// the order of the tests does not matter.
class TestRdpTrust : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFirstWellFormedLineForAServerDecides_data();
    void theFirstWellFormedLineForAServerDecides();
    void rememberingAppendsOneOwnerOnlyLinePerServer();
    void aProfileThatCannotBeWrittenRemembersNothingQuietly();
    void aPemCertificateIsKnownByItsSha256();
    void aDomainBeforeABackslashIsUsedOnlyWithoutADomainOfItsOwn_data();
    void aDomainBeforeABackslashIsUsedOnlyWithoutADomainOfItsOwn();
    void theThreadTakesOnlyTheFirstAnswerToItsOwnQuestion_data();
    void theThreadTakesOnlyTheFirstAnswerToItsOwnQuestion();
    void aCancelWakesAThreadWaitingForAnAnswer();
};

void TestRdpTrust::theFirstWellFormedLineForAServerDecides_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Empty when no line of the file answers for the server.
    QTest::addColumn<QString>("fingerprint");
    const QByteArray two = "10.0.0.5:3389 aa:bb\nhost.example:3390 cc:dd\n";
    QTest::newRow("first line") << two << "10.0.0.5" << 3389 << "aa:bb";
    QTest::newRow("second line") << two << "host.example" << 3390 << "cc:dd";
    // Host and port are the key together: what is trusted on 3389 says nothing about 3390.
    QTest::newRow("another port is another server") << two << "10.0.0.5" << 3390 << "";
    QTest::newRow("host names ignore case") << two << "HOST.Example" << 3390 << "cc:dd";
    // The first line names the server but has no fingerprint, so the search goes on past the blank
    // lines to the fourth and finds "ee:ff".
    QTest::newRow("one field and blank lines skipped")
        << QByteArray("10.0.0.5:3389\n\n   \n10.0.0.5:3389 ee:ff\n") << "10.0.0.5" << 3389 << "ee:ff";
    QTest::newRow("the first of two lines wins")
        << QByteArray("h:1 first\nh:1 second\n") << "h" << 1 << "first";
    // Leading spaces are dropped, a run of spaces separates like one, and what follows the second
    // field is ignored.
    QTest::newRow("runs of spaces and extra fields")
        << QByteArray("  h:1    fp   comment\n") << "h" << 1 << "fp";
    QTest::newRow("no line ending at the end") << QByteArray("h:1 fp") << "h" << 1 << "fp";
    QTest::newRow("empty file") << QByteArray() << "h" << 1 << "";
}

void TestRdpTrust::theFirstWellFormedLineForAServerDecides()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, fingerprint);
    QTemporaryDir profile;
    QFile trust(profile.filePath(QStringLiteral("known_rdp_certificates")));
    QVERIFY(trust.open(QIODevice::WriteOnly));
    trust.write(file);
    // Closing writes out QFile's buffer; the lookup opens the file by its path and could otherwise
    // find it still empty.
    trust.close();
    QCOMPARE(rdpKnownCertificate(profile.path(), host, port), fingerprint);
}

void TestRdpTrust::rememberingAppendsOneOwnerOnlyLinePerServer()
{
    QTemporaryDir parent;
    // None of these directories exist: a lookup then finds nothing, and the first certificate
    // remembered has to create them all.
    const QString profile = parent.filePath(QStringLiteral("not/yet/there"));
    QVERIFY(rdpKnownCertificate(profile, QStringLiteral("h"), 1).isEmpty());
    rdpRememberCertificate(profile, QStringLiteral("Desk.Example"), 3389, QStringLiteral("aa:bb"));
    const QString path = profile + QStringLiteral("/known_rdp_certificates");
    // Loosens the mode to 0604, so the check for 0600 below passes only if the second append
    // tightens a file that already exists.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    rdpRememberCertificate(profile, QStringLiteral("desk.example"), 3390, QStringLiteral("cc:dd"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The host is stored in lower case, "Desk.Example" as "desk.example", and the second port adds
    // a line while the first stays as it was.
    QCOMPARE(file.readAll(), QByteArray("desk.example:3389 aa:bb\ndesk.example:3390 cc:dd\n"));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask removes the file type and keeps the permission and special bits: 0100600 for a
    // regular file becomes 0600.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QCOMPARE(rdpKnownCertificate(profile, QStringLiteral("DESK.example"), 3390), QStringLiteral("cc:dd"));
}

void TestRdpTrust::aProfileThatCannotBeWrittenRemembersNothingQuietly()
{
    QTemporaryDir parent;
    // A plain file stands where the profile directory should be. Nothing can be created beneath
    // it, even by root, whom a read-only directory would not stop.
    const QString blocked = parent.filePath(QStringLiteral("file"));
    QFile plain(blocked);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    rdpRememberCertificate(blocked, QStringLiteral("h"), 1, QStringLiteral("fp"));
    QVERIFY(rdpKnownCertificate(blocked, QStringLiteral("h"), 1).isEmpty());
    // The file in the way must not be written to either.
    QCOMPARE(QFileInfo(blocked).size(), 0);
}

void TestRdpTrust::aPemCertificateIsKnownByItsSha256()
{
    const QByteArray der = QByteArray::fromHex("3082010a0282010100c0ffee");
    const QByteArray pem = "-----BEGIN CERTIFICATE-----\n" + der.toBase64() + "\n-----END CERTIFICATE-----\n";
    // The expected digest is taken over the decoded bytes, so the PEM's header, footer and line
    // breaks have no part in the fingerprint.
    const QByteArray digest = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    QCOMPARE(rdpPemFingerprint(pem), QStringLiteral("sha256:") + QString::fromLatin1(digest.toHex(':')));
    // 7 characters for "sha256:", then 32 bytes as two digits and a colon each, less the colon
    // missing after the last: 7 + 96 - 1 = 102.
    QVERIFY(rdpPemFingerprint(pem).size() == 7 + 32 * 3 - 1);
}

void TestRdpTrust::aDomainBeforeABackslashIsUsedOnlyWithoutADomainOfItsOwn_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("loginUser");
    QTest::addColumn<QString>("loginDomain");
    QTest::newRow("plain user") << "alice" << "" << "alice" << "";
    QTest::newRow("domain in the user name") << "CORP\\alice" << "" << "alice" << "CORP";
    // The prefix is cut from the user name even when its domain is not used, so the server gets
    // "alice" and not "CORP\alice".
    QTest::newRow("a domain of its own wins") << "CORP\\alice" << "HQ" << "alice" << "HQ";
    QTest::newRow("blank domain counts as none") << "CORP\\alice" << "   " << "alice" << "CORP";
    QTest::newRow("domain trimmed") << "alice" << " HQ " << "alice" << "HQ";
    // The rest, "b\c", stays the user name with its backslash.
    QTest::newRow("only the first backslash splits") << "A\\b\\c" << "" << "b\\c" << "A";
    // Only the domain is trimmed; the spaces around a user name go to the server.
    QTest::newRow("user name kept as typed") << " alice " << "" << " alice " << "";
    // The backslash is removed although nothing stands before it, and the domain stays empty.
    QTest::newRow("empty domain part") << "\\alice" << "" << "alice" << "";
}

void TestRdpTrust::aDomainBeforeABackslashIsUsedOnlyWithoutADomainOfItsOwn()
{
    QFETCH(QString, user);
    QFETCH(QString, domain);
    QFETCH(QString, loginUser);
    QFETCH(QString, loginDomain);
    const RdpLogin login = rdpSplitLogin(user, domain);
    QCOMPARE(login.username, loginUser);
    QCOMPARE(login.domain, loginDomain);
}

void TestRdpTrust::theThreadTakesOnlyTheFirstAnswerToItsOwnQuestion_data()
{
    // Steps separated by commas; an empty string means that nothing was done.
    QTest::addColumn<QString>("given");  // what the GUI thread did, in order
    QTest::addColumn<bool>("accepted");
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("no") << "no" << false;
    QTest::newRow("the earlier question's late yes") << "earlier-yes" << false;
    // The first answer stands, so a yes that follows a no changes nothing.
    QTest::newRow("the dialog gone after its no") << "no,yes" << false;
    QTest::newRow("cancelled before the yes") << "cancel,yes" << false;
    // A cancel overrules even a yes that was already given but not yet taken.
    QTest::newRow("cancelled after the yes") << "yes,cancel" << false;
    QTest::newRow("no answer within the bound") << "" << false;
}

void TestRdpTrust::theThreadTakesOnlyTheFirstAnswerToItsOwnQuestion()
{
    QFETCH(QString, given);
    QFETCH(bool, accepted);
    RdpConnection connection;
    // Two questions are numbered and only the second is waited for. In the "earlier-yes" row the
    // yes carries the first number, so it must not count for the second.
    const quint64 earlier = connection.nextQuestion();
    const quint64 question = connection.nextQuestion();
    // All steps run on this thread before the wait begins, so the wait must find what was decided
    // earlier and not rely on being woken.
    for (const QString &step : given.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("cancel"))
            connection.cancel();
        else if (step == QLatin1String("no"))
            connection.answer(question, RdpAnswer{false, QStringLiteral("u"), {}, {}});
        else
            connection.answer(step == QLatin1String("earlier-yes") ? earlier : question,
                              RdpAnswer{true, QStringLiteral("u"), {}, QStringLiteral("p")});
    }
    // The short bound is for the rows where no answer counts: they have to wait it out.
    const RdpAnswer answer = connection.awaitAnswer(question, std::chrono::milliseconds(50));
    QCOMPARE(answer.accepted, accepted);
    // A refusal carries no password, even in "yes,cancel", where "p" had been handed over.
    QCOMPARE(answer.password, accepted ? QStringLiteral("p") : QString());
}

namespace {

// Whether thread `tid` of this process is asleep in the kernel on a futex, as a thread
// parked in a condition variable's wait is. A thread that is running, or asleep in
// anything else, says otherwise.
bool asleepOnAFutex(pid_t tid)
{
    // Linux puts the number of the system call a blocked thread is in first in this file, and the
    // word "running" for a thread that is not blocked. Only the first field is compared, so the
    // call's arguments do not matter. A file that cannot be opened counts as not asleep.
    QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    return call.open(QIODevice::ReadOnly) && call.readAll().split(' ').value(0) == QByteArray::number(SYS_futex);
}

}  // namespace

// A tab closed while its thread waits for the user ends the wait at once, not when
// the wait's bound runs out. The cancel comes once the thread is asleep in its wait: a
// cancel before it is seen without any wake.
void TestRdpTrust::aCancelWakesAThreadWaitingForAnAnswer()
{
    RdpConnection connection;
    const quint64 question = connection.nextQuestion();
    // Far above a loaded run's wake, and short enough that a wake that never comes
    // fails the test soon after its own wait.
    constexpr std::chrono::seconds bound{40};
    // Starts as accepted, so the refusal checked at the end must have come from awaitAnswer().
    RdpAnswer answer{true, {}, {}, {}};
    // Zero until the thread has stored its own id.
    std::atomic<pid_t> waiter{0};
    std::atomic_bool answered{false};
    std::thread waiting([&] {
        waiter = gettid();
        answer = connection.awaitAnswer(question, bound);
        // Set after the answer is stored: once the test reads true here, it may read the answer
        // without a lock.
        answered = true;
    });
    // However the test ends, the thread ends before what it uses.
    const auto joined = qScopeGuard([&] {
        connection.cancel();
        waiting.join();
    });
    // The id is tested first, so the file is not looked up before the thread has stored it.
    QTRY_VERIFY_WITH_TIMEOUT(waiter != 0 && asleepOnAFutex(waiter), 10000);
    connection.cancel();
    // Ten seconds against a bound of forty: a wait that merely ran out would come too late to pass
    // as a wake.
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    QVERIFY(!answer.accepted);
}

QTEST_MAIN(TestRdpTrust)
#include "tst_rdp_trust.moc"
