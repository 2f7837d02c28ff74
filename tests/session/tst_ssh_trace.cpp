/*
 * Runs SshTraceFile against temporary profile folders and checks what it leaves on disk and what
 * it reads back. create() has to come first: it makes a new owner-only folder below the profile's
 * ssh folder and puts an empty ssh.log there, and the tests then append log text to that path. On
 * the object, failureReason() and tail() read that file, while the forms called on the class take
 * log bytes directly, so tables of rows can cover the text rules without a file. The folder lasts
 * until the object is destroyed or create() is called again.
 */
#include "session/ssh_trace.h"

#include "file_modes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Expected after a refusal that names publickey alone. The leading line feed puts the advice on
// its own line below the reason. The comparison is exact, so a change of wording in the tested
// code has to be repeated here.
const QString advice = QStringLiteral(
    "\nThis server requires an authorised SSH key. Select a matching private key in Session "
    "properties → Connection → SSH2 → Private key / identity, or use a key available through "
    "your SSH agent.");

// QFile buffers the write, and the bytes reach the file when log is destroyed on return, so a
// caller can read them back straight away. A failed open skips the write and gives false.
bool append(const QString &path, const QByteArray &bytes)
{
    QFile log(path);
    return log.open(QIODevice::Append) && log.write(bytes) == bytes.size();
}

} // namespace

// QTest feeds a slot from the _data slot of the same name, one run per row. The tests share no
// objects, so none relies on an earlier one.
class SshTraceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTraceIsAnOwnerOnlyFileInAFreshOwnerOnlyFolder();
    void aSecondRunGetsAnotherFolderAndTheFirstIsGone();
    void theFolderGoesWithTheTrace();
    void aProfileThatCannotHoldTheSshFolderIsRefused();
    void theReasonIsTheLastLineThatIsNotDebugOutput_data();
    void theReasonIsTheLastLineThatIsNotDebugOutput();
    void theReasonIsReadFromTheLogsLastBytes();
    void theLoginShowsOnlyAtTheStartOfALine_data();
    void theLoginShowsOnlyAtTheStartOfALine();
    void theTailIsTheLastBytesOrNothing();
};

void SshTraceTest::aTraceIsAnOwnerOnlyFileInAFreshOwnerOnlyFolder()
{
    QTemporaryDir profile;
    SshTraceFile trace;
    QString error;
    QVERIFY2(trace.create(profile.path(), error), qPrintable(error));
    const QFileInfo log(trace.path);
    QVERIFY(log.exists());
    QCOMPARE(log.fileName(), QStringLiteral("ssh.log"));
    QCOMPARE(log.size(), 0);
    QCOMPARE(fileMode(trace.path), ownerReadWrite);
    const QFileInfo folder(log.path());
    QVERIFY2(folder.fileName().startsWith(QLatin1String("trace-")), qPrintable(folder.fileName()));
    // The prefix takes 6 of the 12 characters, which leaves 6 to tell one run's folder from
    // another's.
    QCOMPARE(folder.fileName().size(), 12);
    // Canonical paths on both sides, since the temporary directory may be reached through a
    // symbolic link and the plain strings could then differ.
    QCOMPARE(QDir(folder.path()).canonicalPath(), QDir(profile.filePath("ssh")).canonicalPath());
    QCOMPARE(fileMode(log.path()), ownerOnlyFolder);
}

void SshTraceTest::aSecondRunGetsAnotherFolderAndTheFirstIsGone()
{
    QTemporaryDir profile;
    SshTraceFile trace;
    QString error;
    QVERIFY2(trace.create(profile.path(), error), qPrintable(error));
    const QString first = trace.path;
    // With text in the first log, the second create() has to remove a folder whose file has
    // content, and an old log carried over would show up in the size check at the end.
    QVERIFY(append(first, "debug1: first run\n"));
    QVERIFY2(trace.create(profile.path(), error), qPrintable(error));
    QVERIFY(trace.path != first);
    QVERIFY(QFileInfo(trace.path).path() != QFileInfo(first).path());
    QVERIFY(!QFileInfo::exists(QFileInfo(first).path()));
    QCOMPARE(QFileInfo(trace.path).size(), 0);
}

void SshTraceTest::theFolderGoesWithTheTrace()
{
    QTemporaryDir profile;
    QString folder;
    {
        SshTraceFile trace;
        QString error;
        QVERIFY2(trace.create(profile.path(), error), qPrintable(error));
        QVERIFY(append(trace.path, "debug1: something\n"));
        // Taken before the closing brace destroys trace, as the object cannot be asked for its
        // path afterwards.
        folder = QFileInfo(trace.path).path();
    }
    QVERIFY(!QFileInfo::exists(folder));
    // The ssh folder itself may stay in the profile; its content must be gone.
    QVERIFY(QDir(profile.filePath("ssh")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void SshTraceTest::aProfileThatCannotHoldTheSshFolderIsRefused()
{
    QTemporaryDir profile;
    QFile blocker(profile.filePath("ssh"));  // a file where the folder belongs
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SshTraceFile trace;
    QString error;
    QVERIFY(!trace.create(profile.path(), error));
    QCOMPARE(error, QStringLiteral("Could not create the SSH profile directory."));
    // A refused create() leaves neither path nor folder, so failureReason() has no log to read and
    // gives an empty string.
    QVERIFY(trace.path.isEmpty());
    QVERIFY(!trace.folder);
    QCOMPARE(trace.failureReason(), QString());
}

void SshTraceTest::theReasonIsTheLastLineThatIsNotDebugOutput_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("reason");

    // The log ends its lines with CR LF, and the CR must not become part of the reason.
    QTest::newRow("refused connection")
        << QByteArray("debug1: Connecting to 127.0.0.1 [127.0.0.1] port 1.\r\n"
                      "ssh: connect to host 127.0.0.1 port 1: Connection refused\r\n")
        << QStringLiteral("ssh: connect to host 127.0.0.1 port 1: Connection refused");
    QTest::newRow("publickey refusal gets advice")
        << QByteArray("debug1: No more authentication methods to try.\n"
                      "root@127.0.0.1: Permission denied (publickey).\n"
                      "debug1: leaving\n")
        << QStringLiteral("root@127.0.0.1: Permission denied (publickey).") + advice;
    // A second method in the brackets is enough to leave the advice out.
    QTest::newRow("other refusal has none")
        << QByteArray("user@host: Permission denied (publickey,password).\n")
        << QStringLiteral("user@host: Permission denied (publickey,password).");
    QTest::newRow("only debug output") << QByteArray("debug1: a\ndebug2: b\ndebug3: c\n") << QString();
    QTest::newRow("empty log") << QByteArray() << QString();
    QTest::newRow("stored host key note is skipped")
        << QByteArray("Host key verification failed.\n"
                      "Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.\n")
        << QStringLiteral("Host key verification failed.");
    QTest::newRow("debug prefixes are case-sensitive")
        << QByteArray("Debug1: shouted\n") << QStringLiteral("Debug1: shouted");
    QTest::newRow("blanks around the line")
        << QByteArray("  \t Connection closed by 127.0.0.1 port 22  \n\n   \n")
        << QStringLiteral("Connection closed by 127.0.0.1 port 22");
    // Only the control bytes go: ESC is dropped but the [31m after it stays, and CR, DEL and 0x01
    // vanish without a blank in their place.
    QTest::newRow("escape and carriage return removed, tab kept")
        << QByteArray("\x1b[31mbanner\rtext\tend\x7f\x01\n") << QStringLiteral("[31mbannertext\tend");
    // 5000 characters come back as the first 1200, with no mark for the cut.
    QTest::newRow("long line cut") << QByteArray(5000, 'x') << QString(1200, QLatin1Char('x'));
    // The literal is split before the e because \x9fe would be read as a single hex escape.
    QTest::newRow("UTF-8 kept")
        << QByteArray("Verbindung geschlossen \xe2\x80\x94 gr\xc3\xbc\xc3\x9f" "e\n")
        << QStringLiteral("Verbindung geschlossen — grüße");
}

void SshTraceTest::theReasonIsTheLastLineThatIsNotDebugOutput()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, reason);
    QCOMPARE(SshTraceFile::failureReason(log), reason);
}

void SshTraceTest::theReasonIsReadFromTheLogsLastBytes()
{
    QTemporaryDir profile;
    SshTraceFile trace;
    QString error;
    QVERIFY2(trace.create(profile.path(), error), qPrintable(error));
    // A meaningful line followed by more than the window of debug output is out of reach.
    QByteArray log = "early failure\n";
    while (log.size() < SshTraceFile::reasonWindow + 100)
        log += "debug1: chatter chatter chatter\n";
    log += "late failure\n";
    QVERIFY(append(trace.path, log));
    QCOMPARE(trace.failureReason(), QStringLiteral("late failure"));
    QByteArray chatter;
    // The loop ends with more debug output than the window holds, so the window lies wholly inside
    // it and "late failure" is now out of reach as well.
    while (chatter.size() <= SshTraceFile::reasonWindow)
        chatter += "debug1: x\n";
    QVERIFY(append(trace.path, chatter));
    QCOMPARE(trace.failureReason(), QString());
}

void SshTraceTest::theLoginShowsOnlyAtTheStartOfALine_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<bool>("succeeded");

    QTest::newRow("client summary")
        << QByteArray("debug1: Next authentication method: publickey\n"
                      "Authenticated to 127.0.0.1 ([127.0.0.1]:2222) using \"publickey\".\n")
        << true;
    QTest::newRow("older debug line") << QByteArray("debug1: Authentication succeeded (publickey).\r\n") << true;
    QTest::newRow("leading blanks") << QByteArray("   Authenticated to host\n") << true;
    // A last line that is not finished yet counts too.
    QTest::newRow("last line without LF") << QByteArray("debug1: x\nAuthenticated to h") << true;
    // Blanks may stand before the phrase, as in the row with leading blanks, but other text may
    // not.
    QTest::newRow("in the middle of a line")
        << QByteArray("banner says: Authenticated to nothing\n") << false;
    QTest::newRow("lower case") << QByteArray("authenticated to host\n") << false;
    QTest::newRow("failure") << QByteArray("root@h: Permission denied (publickey).\n") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void SshTraceTest::theLoginShowsOnlyAtTheStartOfALine()
{
    QFETCH(QByteArray, log);
    QFETCH(bool, succeeded);
    QCOMPARE(SshTraceFile::authenticationSucceeded(log), succeeded);
}

void SshTraceTest::theTailIsTheLastBytesOrNothing()
{
    QTemporaryDir profile;
    SshTraceFile trace;
    // Without a create() there is no log, and the tail is empty.
    QCOMPARE(trace.tail(10), QByteArray());
    QString error;
    QVERIFY2(trace.create(profile.path(), error), qPrintable(error));
    QVERIFY(append(trace.path, "0123456789"));
    QCOMPARE(trace.tail(4), QByteArray("6789"));
    // Asking for more than the 10 bytes in the log gives the whole log.
    QCOMPARE(trace.tail(100), QByteArray("0123456789"));
    // The object still holds the path of a log that is gone; both readers answer with nothing.
    QVERIFY(QFile::remove(trace.path));
    QCOMPARE(trace.tail(4), QByteArray());
    QCOMPARE(trace.failureReason(), QString());
}

QTEST_GUILESS_MAIN(SshTraceTest)
#include "tst_ssh_trace.moc"
