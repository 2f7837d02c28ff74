/*
 * Checks how files received in a transfer are named, written to disk and reported. Most tests
 * follow one path: xferOpenIncoming settles the final name and opens a part file, write appends to
 * it, and finish moves it to the final name or discard drops it. The expected return value is 1
 * for an opened file, 0 for a skipped one and -1 for a failure with an error text. The remaining
 * tests cover name cleaning, the result line and the event list, the last through a small engine
 * defined here.
 */
#include "transfer/xfer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened gives a marker text instead of empty bytes, so a missing file
// cannot pass for an empty one in a comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The QFile destructor closes the file, so the content is on disk when this returns. A failing
// QVERIFY leaves only this helper: the test is marked as failed, but the caller runs on.
void touch(const QString &path, const QByteArray &content = "old")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The smallest engine that uses the pending list the way the real ones do.
class RecordingEngine : public Xfer {
public:
    // Each call queues a send, even when the input also holds the end marker '!'. Bytes after the
    // marker go to leftover before the finish is queued. For "end!$ prompt" the marker is at index
    // 3, so mid(4) keeps "$ prompt"; with the marker in last place, leftover becomes empty.
    std::vector<XferEvent> feed(const QByteArray &bytes) override
    {
        queueSend("ack");
        const qsizetype end = bytes.indexOf('!');
        if (end >= 0) {
            leftover = bytes.mid(end + 1);
            queueFinished(true, QStringLiteral("Test: nothing transferred."));
        }
        return takeEvents();
    }
    std::vector<XferEvent> tick() override { return takeEvents(); }
    std::vector<XferEvent> cancel(const QString &) override { return {}; }
    std::vector<XferEvent> connectionEnded(const QString &) override { return {}; }
    bool active() const override { return true; }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads the columns by name with QFETCH.
class TstXferReceived : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRemoteNameIsMadeSafe_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::newRow("parent folders") << "../../notes.txt" << "notes.txt";
        QTest::newRow("absolute path") << "/etc/passwd" << "passwd";
        QTest::newRow("windows path and wildcard") << "C:\\dir\\a?b.txt" << "ab.txt";
        QTest::newRow("backslash parents") << "a\\..\\b" << "b";
        // Surrounding spaces must not hide a dot name: without them this is "..", which has to
        // give the fallback name.
        QTest::newRow("two dots between spaces") << " .. " << "download";
        QTest::newRow("one dot") << "." << "download";
        QTest::newRow("ends with a slash") << "folder/" << "download";
        QTest::newRow("empty") << "" << "download";
        // The literal is split because a hex escape takes every hex digit that follows; unsplit,
        // the "c" would become part of the escape.
        QTest::newRow("tab and DEL") << "a\tb\x7f" "c.txt" << "abc.txt";
        // Only the escape character itself goes. The printable rest of the sequence is harmless
        // text and stays.
        QTest::newRow("escape sequence") << "\x1b[31mred" << "[31mred";
        // The bytes C2 9B are UTF-8 for the single control character U+009B, so one character
        // disappears between x and y.
        QTest::newRow("C1 control") << QString::fromUtf8("x\xc2\x9by") << "xy";
        QTest::newRow("every forbidden sign") << "<a>:b\"|c?*" << "abc";
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("Grüße_日本.txt")
                                           << QString::fromUtf8("Grüße_日本.txt");
        QTest::newRow("only control characters") << "\x01\x02" << "download";
    }
    void aRemoteNameIsMadeSafe()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QCOMPARE(xferCleanName(remote), local);
    }

    void aHostileNameIsWrittenInsideTheFolder_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::newRow("parents") << "../../escape.txt";
        QTest::newRow("absolute") << "/tmp/escape.txt";
        QTest::newRow("backslashes") << "..\\..\\escape.txt";
        QTest::newRow("dots") << "..";
    }
    void aHostileNameIsWrittenInsideTheFolder()
    {
        QFETCH(QString, remote);
        QTemporaryDir root;
        // The folder lies two levels below root, so "../../escape.txt" taken literally would land
        // directly in root, where the last check looks for stray files. Neither level exists yet;
        // opening the file has to create them.
        const QString folder = root.filePath("in/box");
        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(folder, remote, "Rename", incoming, name, error), 1);
        QVERIFY(incoming->write("data", error));
        const QString path = incoming->finish();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QCOMPARE(readAll(path), QByteArray("data"));
        // The filter lists files only, so the "in" folder does not count.
        QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList());
    }

    void aCompleteFileIsRenamedFromItsPartName()
    {
        QTemporaryDir dir;
        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(dir.path(), "report.txt", "Rename", incoming, name, error), 1);
        QCOMPARE(name, QString("report.txt"));
        QCOMPARE(incoming->partPath, dir.filePath("report.txt.part"));
        QVERIFY(incoming->write("abc", error));
        // An empty write has to succeed and add nothing, which gives 3 + 0 + 3 = 6 bytes written.
        QVERIFY(incoming->write(QByteArray(), error));
        QVERIFY(incoming->write("def", error));
        QCOMPARE(incoming->written, 6);
        // Until finish runs, the final name must not exist, so nobody can take a partial file for
        // a complete one.
        QVERIFY(!QFileInfo::exists(dir.filePath("report.txt")));
        QCOMPARE(incoming->finish(), dir.filePath("report.txt"));
        QCOMPARE(readAll(dir.filePath("report.txt")), QByteArray("abcdef"));
        QVERIFY(!QFileInfo::exists(dir.filePath("report.txt.part")));
    }

    // The existing column is a comma-separated list of files to create first, each with the
    // content "old". For a result of 0 the part name is left empty, as it is not compared.
    void aTakenNameFollowsThePolicy_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("finalName");
        QTest::addColumn<QString>("partName");
        QTest::newRow("rename") << "report.txt" << "Rename" << "report.txt" << 1 << "report (1).txt" << "report (1).txt.part";
        QTest::newRow("rename twice") << "report.txt" << "Rename" << "report.txt,report (1).txt" << 1 << "report (2).txt"
                                      << "report (2).txt.part";
        QTest::newRow("rename without suffix") << "notes" << "Rename" << "notes" << 1 << "notes (1)" << "notes (1).part";
        QTest::newRow("rename past a part file") << "report.txt" << "Rename" << "report.txt,report.txt.part" << 1
                                                 << "report (1).txt" << "report (1).txt.part";
        // Policy names are case-sensitive: "skip" is not "Skip" and falls back to renaming.
        QTest::newRow("unknown policy renames") << "report.txt" << "skip" << "report.txt" << 1 << "report (1).txt"
                                                << "report (1).txt.part";
        QTest::newRow("overwrite") << "report.txt" << "Overwrite" << "report.txt" << 1 << "report.txt" << "report.txt.part";
        // Both report.txt.part and report.txt.1.part are taken, so the number goes up to 2. Only
        // the part name is numbered; the final name stays.
        QTest::newRow("overwrite past part files") << "report.txt" << "Overwrite" << "report.txt,report.txt.part,report.txt.1.part"
                                                   << 1 << "report.txt" << "report.txt.2.part";
        QTest::newRow("skip") << "report.txt" << "Skip" << "report.txt" << 0 << "report.txt" << "";
        // Skip matters only when the wanted name itself is taken; an unrelated file does not
        // trigger it.
        QTest::newRow("skip a free name") << "report.txt" << "Skip" << "other.txt" << 1 << "report.txt" << "report.txt.part";
    }
    void aTakenNameFollowsThePolicy()
    {
        QFETCH(QString, remote);
        QFETCH(QString, policy);
        QFETCH(QString, existing);
        QFETCH(int, result);
        QFETCH(QString, finalName);
        QFETCH(QString, partName);
        QTemporaryDir dir;
        for (const QString &taken : existing.split(','))
            touch(dir.filePath(taken));
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);

        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(dir.path(), remote, policy, incoming, name, error), result);
        QCOMPARE(name, finalName);
        // A skipped file must leave no object and no new part file. Both listings use QDir's
        // default name order, so they can be compared directly.
        if (result == 0) {
            QVERIFY(!incoming);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
            return;
        }
        QCOMPARE(incoming->partPath, dir.filePath(partName));
        QVERIFY(incoming->write("new", error));
        // An overwritten file stays as it was until the new one is complete.
        if (existing.split(',').contains(finalName))
            QCOMPARE(readAll(dir.filePath(finalName)), QByteArray("old"));
        QCOMPARE(incoming->finish(), dir.filePath(finalName));
        QCOMPARE(readAll(dir.filePath(finalName)), QByteArray("new"));
        // Files other than the final name must keep their content, including part files that were
        // there before.
        for (const QString &taken : existing.split(','))
            if (taken != finalName)
                QCOMPARE(readAll(dir.filePath(taken)), QByteArray("old"));
    }

    void aFailedRenameLeavesTheDataUnderThePartName()
    {
        QTemporaryDir dir;
        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(dir.path(), "a.bin", "Rename", incoming, name, error), 1);
        QVERIFY(incoming->write("payload", error));
        // The folder is made after the name was chosen, so the clash shows only when finish tries
        // to rename. The returned path must then be the part file, where the data really is.
        QVERIFY(QDir(dir.path()).mkdir("a.bin"));  // something took the name meanwhile
        QCOMPARE(incoming->finish(), dir.filePath("a.bin.part"));
        QCOMPARE(readAll(dir.filePath("a.bin.part")), QByteArray("payload"));
    }

    void aDiscardedFileLeavesNothingBehind()
    {
        QTemporaryDir dir;
        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(dir.path(), "a.bin", "Rename", incoming, name, error), 1);
        QVERIFY(incoming->write("payload", error));
        incoming->discard();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        // A write after discard must fail rather than create the file again, and its message ends
        // at the path with no system reason.
        QVERIFY(!incoming->write("more", error));
        QCOMPARE(error, dir.filePath("a.bin.part").prepend("Could not write "));
    }

    void aFolderThatCannotBeMadeIsReported()
    {
        QTemporaryDir dir;
        // A plain file stands where a parent folder is needed, so creating the folder fails
        // whatever rights the user running the test has.
        touch(dir.filePath("plain"));
        const QString folder = dir.filePath("plain/sub");
        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(folder, "a.bin", "Rename", incoming, name, error), -1);
        QCOMPARE(error, "The download folder " + folder + " does not exist and cannot be created.");
        QVERIFY(!incoming);
    }

    void aMissingFolderIsCreated()
    {
        QTemporaryDir dir;
        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(dir.filePath("x/y/z"), "a.bin", "Rename", incoming, name, error), 1);
        QCOMPARE(incoming->finish(), dir.filePath("x/y/z/a.bin"));
    }

    void aPartFileThatCannotBeCreatedIsReported()
    {
        QTemporaryDir dir;
        // 300 characters exceed the usual 255-byte limit for a file name, so the folder is usable
        // but the part file cannot be created.
        const QString longName = QString(300, QLatin1Char('n'));
        std::unique_ptr<Incoming> incoming;
        QString name, error;
        QCOMPARE(xferOpenIncoming(dir.path(), longName, "Rename", incoming, name, error), -1);
        QVERIFY2(error.startsWith("Could not create " + dir.filePath(longName) + ".part: "), qPrintable(error));
        // The prefix alone would pass the check above; the greater length proves that a reason
        // follows it.
        QVERIFY(error.size() > QString("Could not create " + dir.filePath(longName) + ".part: ").size());
        QVERIFY(!incoming);
    }

    void aFailingWriteIsReported()
    {
        Incoming incoming;
        incoming.partPath = "/dev/full";
        // On Linux, each write to /dev/full fails as if the disk were full. Unbuffered mode brings
        // that failure out in write itself instead of in a later flush. The object is filled by
        // hand because no download folder is involved.
        incoming.file = std::make_unique<QFile>("/dev/full");
        if (!incoming.file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("/dev/full is not available");
        QString error;
        QVERIFY(!incoming.write(QByteArray(4096, 'x'), error));
        QVERIFY2(error.startsWith("Could not write /dev/full: "), qPrintable(error));
        // Only bytes that were really written count.
        QCOMPARE(incoming.written, 0);
    }

    void anEmptyFolderMeansTheDownloadFolderNotTheWorkingDirectory()
    {
        QTemporaryDir home;
        QTemporaryDir work;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        const QString oldWork = QDir::currentPath();
        qputenv("HOME", home.path().toLocal8Bit());
        // Qt looks in the config folder for the user's own download location. Pointing it to a
        // folder that does not exist leaves the default, Downloads under HOME.
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        QDir::setCurrent(work.path());

        std::unique_ptr<Incoming> incoming;
        QString name, error;
        const int result = xferOpenIncoming(QString(), "a.bin", "Rename", incoming, name, error);
        // After a failure there may be no object to finish, so the error text is kept instead.
        const QString path = result == 1 ? incoming->finish() : error;

        // Everything is restored before the first QCOMPARE, because a failing one returns at once
        // and would leave later tests with the changed environment and a deleted working
        // directory.
        QDir::setCurrent(oldWork);
        qputenv("HOME", oldHome);
        // qgetenv returns a null array for an unset variable, which keeps unset apart from set but
        // empty.
        if (oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);

        QCOMPARE(result, 1);
        QCOMPARE(path, home.filePath("Downloads/a.bin"));
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList());
    }

    void theResultLineNamesProtocolFilesAndTime_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        // The time is shown in seconds with one decimal, so 3440 ms becomes 3.4 s.
        QTest::newRow("two files") << true << "" << QStringList{"/d/a", "/d/b"} << qint64(3440)
                                   << "Kermit: 2 file(s) in 3.4 s: /d/a, /d/b";
        QTest::newRow("instant") << true << "" << QStringList{"/d/a"} << qint64(0)
                                 << "Kermit: 1 file(s) in 0.0 s: /d/a";
        QTest::newRow("nothing") << true << "" << QStringList() << qint64(500) << "Kermit: nothing transferred.";
        // On failure the reason replaces the whole summary, even if a file had already arrived.
        QTest::newRow("failure") << false << "Transfer cancelled." << QStringList{"/d/a"} << qint64(500)
                                 << "Kermit: Transfer cancelled.";
    }
    void theResultLineNamesProtocolFilesAndTime()
    {
        QFETCH(bool, ok);
        QFETCH(QString, failure);
        QFETCH(QStringList, files);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        QCOMPARE(xferResultText("Kermit", ok, failure, files, elapsedMs), text);
    }

    void bytesAfterTheEndTravelWithTheFinishedEvent()
    {
        RecordingEngine engine;
        QCOMPARE(engine.existingPolicy, QString("Rename"));
        QVERIFY(engine.downloadDirectory.isEmpty());
        std::vector<XferEvent> events = engine.feed("data");
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].kind, int(XferEvent::Send));
        // The second call returns its own send first and the finish at index 1. A size of 2 also
        // shows that the first call had emptied the pending list.
        events = engine.feed("end!$ prompt");
        QCOMPARE(events.size(), size_t(2));
        QCOMPARE(events[1].kind, int(XferEvent::Finished));
        QCOMPARE(events[1].bytes, QByteArray("$ prompt"));
        QVERIFY(events[1].ok);
        QVERIFY(engine.tick().empty());
    }
};

// Starts a QCoreApplication without a GUI, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstXferReceived)
#include "tst_xfer_received.moc"
