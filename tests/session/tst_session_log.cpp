/*
 * Feeds terminal output to session pages and compares the resulting log files with the expected
 * bytes. In most cases a page comes from a TabFixture, startLog or connectSession opens the log,
 * receive hands over the output, and the log is ended before the file is read, since written bytes
 * may still sit in a buffer. Where a log stays open, the test polls until the timed flush has
 * brought the file up to date. The midnight case runs in two processes, which share a folder and a
 * clock file.
 */
#include "feature_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

namespace {

// Matches a stamp such as "2026-12-14 23:59:56.000 " with its trailing space. It has no anchors,
// so it can be joined into a longer pattern.
const QString stamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");

// libfaketime, preloaded straight so that its clock file can be changed while the
// child runs; empty when it is not installed.
QString fakeClockLibrary()
{
    // Searched in order, and the first folder that holds the library wins.
    QStringList folders{QStringLiteral("/usr/lib/faketime"), QStringLiteral("/usr/local/lib/faketime")};
    // Distributions with one library folder per architecture keep it a level deeper, as in
    // /usr/lib/x86_64-linux-gnu/faketime, so each subfolder is tried too.
    for (const QString &lib : {QStringLiteral("/usr/lib"), QStringLiteral("/usr/lib64")})
        for (const QString &arch : QDir(lib).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders << lib + '/' + arch + QStringLiteral("/faketime");
    for (const QString &folder : std::as_const(folders))
        if (QFileInfo::exists(folder + QStringLiteral("/libfaketime.so.1")))
            return folder + QStringLiteral("/libfaketime.so.1");
    // The caller takes the empty string as the sign to skip its test.
    return {};
}

} // namespace

class SessionLogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTextLogKeepsOnlyText_data();
    void theTextLogKeepsOnlyText();
    void everyLineStartGetsTheStampAndPrefix();
    void aShellSessionIsLoggedBetweenItsConnectAndDisconnectLines();
    void aRawLogKeepsEveryByteAndAPausedLogNone();
    void reopeningAppendsOrStartsAfresh_data();
    void reopeningAppendsOrStartsAfresh();
    void aNewLogIsTheOwnersAloneWhateverTheUmask();
    void anotherNameSwitchesFilesEvenWhenTheNewOneFails();
    void startingWithoutAnyNameKeepsTheOpenLog();
    void anRdpTabKeepsNoLog();
    void aFullDiskStopsTheLogWithTheReason_data();
    void aFullDiskStopsTheLogWithTheReason();
    void aFloodOfChunksIsLoggedWhole_data();
    void aFloodOfChunksIsLoggedWhole();
    void theLogMovesOnAtMidnight();

private:
    // Filled by the onMessage hooks. Qt Test runs all the test functions on one object, so each
    // test that records messages clears the list first, or it would count those of an earlier
    // test.
    QStringList messages;
};

void SessionLogTest::theTextLogKeepsOnlyText_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("colours") << QByteArray("\x1b[1;32mgreen\x1b[0m text") << QByteArray("green text");
    QTest::newRow("title ended by BEL") << QByteArray("a\x1b]0;title\x07z") << QByteArray("az");
    QTest::newRow("title ended by ESC backslash") << QByteArray("a\x1b]2;t\x1b\\z") << QByteArray("az");
    // Only ESC followed by a backslash ends a title early. Here ESC is followed by y, so the title
    // runs on to the BEL and just the z is logged.
    QTest::newRow("ESC inside a title") << QByteArray("\x1b]0;x\x1by still\x07z") << QByteArray("z");
    // ESC and the one character after it are dropped: "ESC 7" and "ESC (" go, while the a and the
    // final B stay. The literal is split because \x1b7a would be read as one hex escape.
    QTest::newRow("other escape pairs") << QByteArray("\x1b" "7a\x1b(B") << QByteArray("aB");
    // The length 7 is given because the array holds a NUL, at which a plain C string would end.
    // DEL (0x7f) is the one control byte here that the log keeps.
    QTest::newRow("controls") << QByteArray("a\x07\x08\x00\x0e\x7f" "b", 7) << QByteArray("a\x7f" "b");
    QTest::newRow("tab and line ends") << QByteArray("a\tb\r\n") << QByteArray("a\tb\r\n");
    // Bytes from 0x80 up pass unchanged, even where they are not valid UTF-8, so the filter must
    // not decode and re-encode the text.
    QTest::newRow("high bytes") << QByteArray("\x80\xc3\xa9\xff") << QByteArray("\x80\xc3\xa9\xff");
}

void SessionLogTest::theTextLogKeepsOnlyText()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, logged);
    // With logAppend off, each startLog empties the file. Otherwise the text of every earlier cut
    // would still be in it.
    TabFixture tab({{"logAppend", false}});
    const QString path = tab.dir.filePath("text.log");
    // The same bytes in two chunks, cut at every place, log the same text.
    for (qsizetype cut = 0; cut <= received.size(); ++cut) {
        // A cut may fall inside an escape sequence, so the filter has to carry its state from one
        // receive to the next. The first and last cuts, 0 and the full size, also pass an empty
        // chunk.
        QVERIFY(tab.page->startLog(path));
        tab.page->receive(received.left(cut));
        tab.page->receive(received.mid(cut));
        tab.page->stopLog();
        // The bytes are shown in hex, since control characters would be unreadable in a failure
        // message.
        QVERIFY2(readTestFile(path) == logged, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(
                                              QString::fromLatin1(readTestFile(path).toHex(' ')))));
    }
}

void SessionLogTest::everyLineStartGetsTheStampAndPrefix()
{
    // %S in the prefix stands for the tab's name, so "[%S] " is logged as "[demo] ".
    TabFixture tab({{"name", "demo"}, {"logTimestamp", true}, {"logLinePrefix", "[%S] "}});
    const QString path = tab.dir.filePath("stamped.log");
    QVERIFY(tab.page->startLog(path));
    // The second line arrives as "wor" and "ld", yet gets one stamp: a stamp belongs to a line
    // start, not to a chunk.
    tab.page->receive("hello\r\nwor");
    tab.page->receive("ld\x1b[0m!\n\nlast");
    tab.page->stopLog();
    // Four stamps are expected: for "hello", for "world!" without its colour code, for the empty
    // line between the two line feeds, and for "last", which has no line end.
    const QRegularExpression expected("^" + stamp + R"(\[demo\] hello\r\n)" + stamp + R"(\[demo\] world!\n)"
                                      + stamp + R"(\[demo\] \n)" + stamp + R"(\[demo\] last$)");
    const QString text = QString::fromUtf8(readTestFile(path));
    QVERIFY2(expected.match(text).hasMatch(), qPrintable(text));
}

void SessionLogTest::aShellSessionIsLoggedBetweenItsConnectAndDisconnectLines()
{
    TabFixture tab({{"name", "demo"},
                    {"shell", "/bin/sh"},
                    {"logOnConnect", true},
                    {"logConnect", "open %S"},
                    {"logDisconnect", "close %S"}});
    // The log path needs the fixture's folder, which exists only once the fixture is built, so the
    // profile is copied, extended and applied again before connecting.
    QJsonObject profile = tab.page->profile;
    profile.insert("logPath", tab.dir.filePath("logs/%S-%Y%M%D.log"));
    tab.page->apply(profile);
    int changes = 0;
    tab.page->onChanged = [&] { ++changes; };
    tab.page->connectSession();
    QVERIFY(tab.page->logFile.isOpen());
    QVERIFY(changes > 0);
    // The placeholders become the tab's name and today's date, giving a name like
    // demo-20261214.log.
    const QString path = tab.dir.filePath("logs/demo-" + QDate::currentDate().toString("yyyyMMdd") + ".log");
    QVERIFY(QFile::exists(path));
    // The doubled backslashes leave the octal escapes for the shell's printf to turn into real ESC
    // and BEL bytes.
    tab.page->send("printf '\\033[31mred\\033]0;title\\007\\033[0m\\n'\r", false);
    // The echo of the typed command shows backslashes and digits, so real BEL and ESC bytes in the
    // capture prove that the command has run. Disconnecting sooner could lose its output.
    QTRY_VERIFY(tab.page->capture.contains("title\x07\x1b[0m"));
    tab.page->disconnectSession();
    QVERIFY(!tab.page->logFile.isOpen());

    const QByteArray log = readTestFile(path);
    QVERIFY2(log.startsWith("open demo\n"), log.constData());
    QVERIFY2(log.endsWith("close demo\n"), log.constData());
    // With the title and colour codes removed, "red" stands right before the line end. In the
    // echoed command it is followed by a backslash, so the echo cannot satisfy this check.
    QVERIFY2(log.contains("red\r\n"), log.constData());
    QVERIFY2(!log.contains('\x1b') && !log.contains('\x07'), log.constData());
}

void SessionLogTest::aRawLogKeepsEveryByteAndAPausedLogNone()
{
    // The timestamp option is on, yet no stamp is expected below: a raw log takes the received
    // bytes as they are. The connect line is still written when the log opens.
    TabFixture tab({{"logRaw", true}, {"logTimestamp", true}, {"logConnect", "hello"}});
    const QString path = tab.dir.filePath("raw.log");
    QVERIFY(tab.page->startLog(path));
    // The NUL in the middle makes the explicit length of 16 necessary.
    const QByteArray bytes("\x1b]0;t\x07\x00\x1b[31mx\r\n\xff", 16);
    tab.page->receive(bytes);
    tab.page->logPaused = true;
    tab.page->receive("while paused");
    tab.page->logPaused = false;
    tab.page->receive("!");
    tab.page->stopLog();
    // What arrives during the pause is dropped, not held back: the "!" follows the earlier bytes
    // directly.
    QCOMPARE(readTestFile(path), "hello\n" + bytes + "!");
}

void SessionLogTest::reopeningAppendsOrStartsAfresh_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("append") << true << QByteArray("old\nnew\n");
    QTest::newRow("overwrite") << false << QByteArray("new\n");
}

void SessionLogTest::reopeningAppendsOrStartsAfresh()
{
    QFETCH(bool, append);
    QFETCH(QByteArray, expected);
    TabFixture tab({{"logAppend", append}});
    const QString path = tab.dir.filePath("again.log");
    // The file is written without the page, so that startLog meets a log that already has text in
    // it.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old\n");
    old.close();
    QVERIFY(tab.page->startLog(path));
    tab.page->receive("new\n");
    tab.page->stopLog();
    QCOMPARE(readTestFile(path), expected);
}

void SessionLogTest::aNewLogIsTheOwnersAloneWhateverTheUmask()
{
    // Under this mask a file created with the usual 0666 would end up as 0644, so the 0600
    // expected below cannot come from the mask.
    const mode_t previous = ::umask(022);
    TabFixture tab({});
    const QString path = tab.dir.filePath("private.log");
    const bool started = tab.page->startLog(path);
    tab.page->stopLog();
    ::umask(previous);
    // The result is checked only here because a failing QVERIFY returns at once, which would leave
    // the changed umask in place for the whole process.
    QVERIFY(started);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask strips the file type bits that st_mode also carries.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
}

void SessionLogTest::anotherNameSwitchesFilesEvenWhenTheNewOneFails()
{
    TabFixture tab({});
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    messages.clear();
    const QString first = tab.dir.filePath("first.log");
    QVERIFY(tab.page->startLog(first));
    tab.page->receive("one\n");
    // A plain file stands where the new path needs a folder, so creating that folder has to fail
    // whatever the user's rights.
    QFile blocker(tab.dir.filePath("plain-file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!tab.page->startLog(tab.dir.filePath("plain-file/sub/second.log")));
    QCOMPARE(messages, QStringList{"Cannot create log directory."});
    // The first log is closed although the second never opened, and closing it has brought its
    // text to disk.
    QVERIFY(!tab.page->logFile.isOpen());
    QCOMPARE(readTestFile(first), QByteArray("one\n"));

    QVERIFY(!tab.page->startLog(tab.dir.path()));  // a folder cannot be opened as a file
    QCOMPARE(messages.size(), 2);
    // Only the presence of a reason is checked, not its wording.
    QVERIFY(!messages.last().isEmpty());
    QVERIFY(!tab.page->logFile.isOpen());
}

void SessionLogTest::startingWithoutAnyNameKeepsTheOpenLog()
{
    TabFixture tab({});
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    messages.clear();
    QVERIFY(tab.page->startLog(tab.dir.filePath("kept.log")));
    tab.page->logPaused = true;
    // Neither the call nor the profile gives a name. The refusal must leave the open log as it is,
    // pause included, and tell the user nothing.
    QVERIFY(!tab.page->startLog(QString()));
    QVERIFY(tab.page->logFile.isOpen());
    QVERIFY(tab.page->logPaused);
    QVERIFY(messages.isEmpty());
}

void SessionLogTest::anRdpTabKeepsNoLog()
{
    TabFixture tab({{"protocol", "RDP"}});
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    messages.clear();
    QVERIFY(!tab.page->startLog(tab.dir.filePath("rdp.log")));
    QCOMPARE(messages, QStringList{"Logging is not available on RDP tabs."});
    QVERIFY(!QFile::exists(tab.dir.filePath("rdp.log")));
}

void SessionLogTest::aFullDiskStopsTheLogWithTheReason_data()
{
    // Each value selects a branch in the test; "flush" has none of its own and takes the final
    // else.
    QTest::addColumn<QString>("ending");
    QTest::newRow("the timed flush") << "flush";
    QTest::newRow("stopped") << "stop";
    QTest::newRow("another log started") << "restart";
    QTest::newRow("disconnected") << "disconnect";
    QTest::newRow("the program ended") << "end";
}

// The refused bytes are the last ones, still in the buffer, however the log ends:
// the reason is told once, and nothing waits for a timer to tell it.
void SessionLogTest::aFullDiskStopsTheLogWithTheReason()
{
    QFETCH(QString, ending);
    // On Linux this device opens normally but fails every write with "no space left", which gives
    // a full disk without filling one.
    if (!QFile::exists("/dev/full"))
        QSKIP("/dev/full is missing");
    // The shell waits in read, so the session stays up until the "end" case sends a line, after
    // which the shell exits by itself.
    TabFixture tab({{"shell", "/bin/sh"}, {"shellArgs", "-c \"read line\""}});
    tab.page->onMessage = [this](const QString &text) { messages.append(text); };
    messages.clear();
    tab.page->connectSession();
    QVERIFY(tab.page->transport && tab.page->transport->running);
    // Only the timed flush may write before the log ends.
    tab.page->logFlushMs = ending == QLatin1String("flush") ? 10 : 600000;
    QVERIFY(tab.page->startLog("/dev/full"));
    tab.page->receive("lost\n");
    // The bytes are only buffered so far, so the failure is not known yet.
    QCOMPARE(messages, QStringList());
    if (ending == QLatin1String("stop")) {
        // The return value reports that the last write failed.
        QVERIFY(!tab.page->stopLog());
    } else if (ending == QLatin1String("restart")) {
        // The old log's failure must not keep the new one from opening, so startLog still returns
        // true.
        QVERIFY(tab.page->startLog(tab.dir.filePath("next.log")));
    } else if (ending == QLatin1String("disconnect")) {
        tab.page->disconnectSession();
    } else if (ending == QLatin1String("end")) {
        tab.page->send("\r", false);
        QTRY_VERIFY_WITH_TIMEOUT(!tab.page->transport->running, 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!tab.page->logFile.isOpen(), 10000);
    }
    QCOMPARE(tab.page->logFile.isOpen(), ending == QLatin1String("restart"));
    QVERIFY(!tab.page->logPaused);
    QCOMPARE(messages.size(), 1);
    // The prefix is 28 characters long, so a longer message proves that a reason follows it.
    QVERIFY2(messages.first().startsWith("Logging stopped: /dev/full: ") && messages.first().size() > 28,
             qPrintable(messages.first()));
    tab.page->disconnectSession();
}

void SessionLogTest::aFloodOfChunksIsLoggedWhole_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("stopped") << "stop";
    QTest::newRow("disconnected") << "disconnect";
    QTest::newRow("tab closed") << "close";
    QTest::newRow("still open, a second later") << "open";
}

// Thousands of small chunks, every byte value among them: the file holds each byte
// once, in order, however the log ends, and an open log catches up within a second.
void SessionLogTest::aFloodOfChunksIsLoggedWhole()
{
    QFETCH(QString, ending);
    TabFixture tab({{"logRaw", true}});
    const QString path = tab.dir.filePath("flood.log");
    QVERIFY(tab.page->startLog(path));
    QByteArray expected;
    for (int i = 0; i < 4000; ++i) {
        QByteArray chunk = QByteArray::number(i) + ':';
        // The number in front makes a lost or swapped chunk show. The tail is 0 to 96 bytes long:
        // for i = 100 it is three bytes, 0x1c, 0x1d and 0x1e, since 3100 & 0xff is 28.
        for (int b = 0; b < i % 97; ++b)
            chunk += char((i * 31 + b) & 0xff);
        tab.page->receive(chunk);
        expected += chunk;
    }
    if (ending == QLatin1String("stop")) {
        tab.page->stopLog();
    } else if (ending == QLatin1String("disconnect")) {
        tab.page->disconnectSession();
    } else if (ending == QLatin1String("close")) {
        // Destroying the page must write out what is still buffered, with no stopLog before it.
        tab.page.reset();
    } else {
        // The size on disk is polled while the log stays open, so only the timed flush can
        // complete the file. The content is compared once, below.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path).size(), qint64(expected.size()), 3000);
        QVERIFY(tab.page->logFile.isOpen());
    }
    QCOMPARE(readTestFile(path), expected);
}

// The clock is moved, not waited for: the test runs itself again under libfaketime,
// and the child does the checking, all cases at once so that one midnight serves them all.
void SessionLogTest::theLogMovesOnAtMidnight()
{
    // The variable tells the two processes apart: unset in the parent, and in the child the folder
    // through which both sides signal.
    const QString folder = qEnvironmentVariable("CORVASO_MIDNIGHT_DIR");
    if (folder.isEmpty()) {
        const QString library = fakeClockLibrary();
        if (library.isEmpty())
            QSKIP("libfaketime is not installed");
        // The child's wall clock stands still before midnight until the child has its
        // logs open; then this side moves it past midnight. The clock file is replaced
        // whole: the child reads it at every clock call.
        QTemporaryDir dir;
        const QString clock = dir.filePath("clock");
        // QSaveFile writes a temporary file and renames it on commit, so the child reads either
        // the old time or the new one, never half a line.
        const auto setClock = [&clock](const QByteArray &time) {
            QSaveFile file(clock);
            return file.open(QIODevice::WriteOnly) && file.write(time + '\n') > 0 && file.commit();
        };
        QVERIFY(setClock("2026-12-14 23:59:56"));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CORVASO_MIDNIGHT_DIR", dir.path());
        // A fixed zone keeps the child's local date in step with the clock file, wherever the test
        // runs.
        environment.insert("TZ", "UTC");
        environment.insert("LD_PRELOAD", library);
        environment.insert("FAKETIME_TIMESTAMP_FILE", clock);
        environment.insert("FAKETIME_NO_CACHE", "1");
        // The monotonic clock stays real, so timers and timeouts in the child go on while its wall
        // clock stands still.
        environment.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        // An inherited FAKETIME would set the time itself and override the clock file.
        environment.remove("FAKETIME");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("theLogMovesOnAtMidnight")});
        // Also ends when the child has stopped early, so that a child that fails or skips does not
        // cost the full minute.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("ready")) || child.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY(setClock("2026-12-15 00:00:02"));
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitCode() == 0, child.readAll().constData());
        // Everything below runs only in the child.
        return;
    }

    struct Case {
        QString folder;
        QString logPath;    // relative to the case's folder; empty: none
        QString startedAs;  // the name given to startLog
        bool append;
    };
    // In "dated" the name changes with the day; "appended" and "emptied" reopen the same name with
    // logAppend on and off; "stopped" has no log path in its profile, so no name can be made for
    // the new day.
    const QList<Case> cases{{"dated", "day-%Y%M%D.log", "day-20261214.log", true},
                            {"appended", "same.log", "same.log", true},
                            {"emptied", "same.log", "same.log", false},
                            {"stopped", "", "started.log", true}};
    QTemporaryDir profile;
    Config config(profile.path());
    (void)config.load();
    std::vector<std::unique_ptr<SessionPage>> pages;
    const QDate day = QDate::currentDate();
    // Proves that the faked clock is in force before anything relies on it.
    QCOMPARE(day, QDate(2026, 12, 14));
    for (const Case &each : cases) {
        const QString place = folder + "/" + each.folder + "/";
        pages.push_back(std::make_unique<SessionPage>(
            &config, QJsonObject{{"protocol", "Local Shell"},
                                 {"logRotate", true},
                                 {"logAppend", each.append},
                                 {"logConnect", "begin"},
                                 {"logPath", each.logPath.isEmpty() ? QString() : place + each.logPath}}));
        QVERIFY(pages.back()->startLog(place + each.startedAs));
        pages.back()->receive("before\n");
    }
    // Written only once all logs are open, since the parent moves the clock as soon as it sees
    // this file.
    writeTestFile(folder + "/ready", "logs open");
    // The polling also runs the event loop, so the pages' timers keep working during the wait.
    QTRY_VERIFY_WITH_TIMEOUT(QDate::currentDate() != day, 60000);
    for (const auto &page : pages)
        page->receive("after\n");

    const auto filesIn = [&](const QString &name) {
        return QDir(folder + "/" + name).entryList(QDir::Files, QDir::Name);
    };
    const auto contentOf = [&](const QString &name) { return readTestFile(folder + "/" + name); };
    QCOMPARE(filesIn("dated"), (QStringList{"day-20261214.log", "day-20261215.log"}));
    // Needs no polling: the old day's file was closed at the switch, so its text is already on
    // disk.
    QCOMPARE(contentOf("dated/day-20261214.log"), QByteArray("begin\nbefore\n"));
    // The logs still open reach their files at the next flush.
    QTRY_COMPARE_WITH_TIMEOUT(contentOf("dated/day-20261215.log"), QByteArray("begin\nafter\n"), 3000);
    // Reopening under the same name counts as a new start, so the connect line appears a second
    // time.
    QTRY_COMPARE_WITH_TIMEOUT(contentOf("appended/same.log"), QByteArray("begin\nbefore\nbegin\nafter\n"), 3000);
    // With appending off, the reopened file is emptied and the first day's text is gone.
    QTRY_COMPARE_WITH_TIMEOUT(contentOf("emptied/same.log"), QByteArray("begin\nafter\n"), 3000);
    QCOMPARE(filesIn("stopped"), QStringList{"started.log"});
    // "after" is missing here, because the log ended with its day.
    QCOMPARE(contentOf("stopped/started.log"), QByteArray("begin\nbefore\n"));
    QVERIFY(pages[0]->logFile.isOpen());
    QVERIFY(!pages[3]->logFile.isOpen());
}

// The class with Q_OBJECT is defined in a .cpp file, so moc's output is included below it, where
// the class is complete. Without it the class's meta-object would be missing at link time.
QTEST_MAIN(SessionLogTest)
#include "tst_session_log.moc"
