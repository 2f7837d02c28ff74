#include "kermit_after_cancel.h"

#include "ssh/tab/ssh_session_hook.h"

// After a Kermit transfer is cancelled or its peer dies, the line is the user's again:
// only what is proven to be the old peer's is taken out, a new transfer starts at once,
// and nothing is typed into the shell.
class TstSessionKermitAfterCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { sshInstallSessionHook(); }
    void aSenderStartedAfterACancelledUploadStartsAtOnce_data()
    {
        QTest::addColumn<KermitLine>("line");
        QTest::addColumn<int>("afterMs");  // from the cancel to the new command
        QTest::newRow("local, 3 s") << KermitLine::Local << 3000;
        QTest::newRow("raw TCP, 3 s") << KermitLine::Socket << 3000;
        QTest::newRow("local, 20 s") << KermitLine::Local << 20000;
    }
    // gkermit -s after a cancelled upload to gkermit -r: its Send-Init is a new
    // transfer's, not the cancelled one's, and the file arrives whole at once.
    void aSenderStartedAfterACancelledUploadStartsAtOnce()
    {
        QFETCH(KermitLine, line);
        QFETCH(int, afterMs);
        START_KERMIT_LINE(tab, line);
        ShellTab &shell = tab.shell;
        const QByteArray sent = transferFixture(20000, 11);
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/f.bin"), sent));
        QTemporaryDir local;
        QVERIFY(uploadToGkermit(shell, local));
        const QString written = shell.remote() + QStringLiteral("/cmds.txt");
        QVERIFY2(waitInEventLoop([&] { return QFileInfo(written).size() > 20000; }, 60000), qPrintable(shell.screen()));
        shell.page()->cancelTransfer();
        QVERIFY(!shell.transferSucceeded(1000));
        QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 10000), qPrintable(shell.screen()));
        QTest::qWait(afterMs);
        shell.page()->setProperty("lastTransfer", QVariant());
        QElapsedTimer clock;
        clock.start();
        shell.type(QStringLiteral("gkermit -s f.bin; echo SENT''DONE"));
        // Held back, gkermit's Send-Init waited for the listening after the cancel (35 s).
        QVERIFY2(shell.transferSucceeded(15000), qPrintable(shell.lastError() + QStringLiteral(" after %1 ms").arg(clock.elapsed())));
        QCOMPARE(transferRead(shell.downloads() + QStringLiteral("/f.bin")), sent);
        QVERIFY2(shell.screenShows(QStringLiteral("SENTDONE"), 30000), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
    }

    void aProgramsSohLedTextAfterACancelIsShownWhole_data()
    {
        QTest::addColumn<KermitLine>("line");
        QTest::addColumn<bool>("upload");
        QTest::newRow("local, after an upload") << KermitLine::Local << true;
        QTest::newRow("raw TCP, after an upload") << KermitLine::Socket << true;
        QTest::newRow("local, after a download") << KermitLine::Local << false;
        QTest::newRow("raw TCP, after a download") << KermitLine::Socket << false;
    }
    // A program printing SOH-led text soon after a cancel: none of it is a packet of
    // the old peer's, so all of it is shown, in order, and nothing is typed.
    void aProgramsSohLedTextAfterACancelIsShownWhole()
    {
        QFETCH(KermitLine, line);
        QFETCH(bool, upload);
        START_KERMIT_LINE(tab, line);
        ShellTab &shell = tab.shell;
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/down.txt"), markerCommands(3000000)));
        QTemporaryDir local;
        if (upload) {
            QVERIFY(uploadToGkermit(shell, local));
        } else {
            shell.type(QStringLiteral("gkermit -s down.txt; echo PEER''GONE"));
        }
        const QString written = shell.remote() + QStringLiteral("/cmds.txt");
        QVERIFY2(waitInEventLoop([&] { return QFileInfo(written).size() > 20000 || downloadedBytes(shell) > 20000; }, 60000),
                 qPrintable(shell.screen()));
        shell.page()->cancelTransfer();
        QVERIFY(!shell.transferSucceeded(1000));
        QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 10000), qPrintable(shell.screen()));
        // 2,085 bytes in runs that each begin like a data packet, without a line end.
        QByteArray printed;
        for (int run = 0; printed.size() < 2085; ++run)
            printed += "\x01" "5 D run " + QByteArray::number(run) + QByteArray(60, char('a' + run % 26)) + ' ';
        printed.truncate(2085);
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/printed.txt"), printed));
        shell.type(QStringLiteral("cat printed.txt; echo; echo PRINT''ED"));
        QVERIFY2(shell.screenShows(QStringLiteral("PRINTED"), 30000), qPrintable(shell.screen()));
        const QByteArray drawn = shell.page()->terminal->rawCapture();
        QVERIFY2(drawn.contains(printed), drawn.right(3000).toHex(' ').constData());
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
    }

    void thePacketInFlightAtTheCancelIsNotDrawn_data() { kermitLineRows(); }
    // A download cancelled while the sender's data packet is halfway through the line:
    // the packet's rest is the cancelled transfer's and is taken out, and the sender,
    // answered once its packet is whole, leaves at once.
    void thePacketInFlightAtTheCancelIsNotDrawn()
    {
        QFETCH(KermitLine, line);
        START_KERMIT_LINE(tab, line);
        ShellTab &shell = tab.shell;
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/big.bin"), transferFixture(3000000, 5)));
        shell.type(QStringLiteral("python3 kermit_filter.py hold 20 -- gkermit -s big.bin; echo PEER''GONE"));
        const QString held = shell.remote() + QStringLiteral("/at-half");
        QVERIFY2(waitInEventLoop([&] { return QFile::exists(held); }, 60000), qPrintable(shell.screen()));
        // The half packet is in; nothing more comes until "go".
        QVERIFY2(waitInEventLoop([&] { return downloadedBytes(shell) > 0; }, 30000), qPrintable(shell.screen()));
        QTest::qWait(300);
        const QByteArray before = shell.page()->terminal->rawCapture().right(24);
        shell.page()->cancelTransfer();
        QVERIFY(!shell.transferSucceeded(1000));
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/go"), QByteArray()));
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(shell.screenShows(QStringLiteral("PEERGONE"), 30000), qPrintable(shell.screen()));
        // gkermit leaves as the error packet answers its packet, not after its time-out.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        const QByteArray drawn = drawnUpToPeerGone(shell, before);
        QVERIFY2(drawn.size() < 200, qPrintable(QStringLiteral("%1 bytes drawn: ").arg(drawn.size()) + drawn.left(300)));
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
        QVERIFY(QDir(shell.downloads()).entryList(QDir::Files).isEmpty());
    }

    void aSenderKilledAtTheStartIsNamed_data()
    {
        QTest::addColumn<KermitLine>("line");
        QTest::addColumn<QString>("sender");
        for (const auto &[line, name] : {std::pair{KermitLine::Local, "local"}, std::pair{KermitLine::Socket, "raw TCP"},
                                         std::pair{KermitLine::Ssh, "SSH"}}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, gkermit").arg(QLatin1String(name)))) << line << "gkermit -s f.bin";
            QTest::newRow(qPrintable(QStringLiteral("%1, C-Kermit").arg(QLatin1String(name)))) << line << "kermit -i -s f.bin";
        }
    }
    // A Kermit sender killed inside its Send-Init: the download it started ends naming
    // the sender's end, and nothing, not even a NAK, is typed into its shell.
    void aSenderKilledAtTheStartIsNamed()
    {
        QFETCH(KermitLine, line);
        QFETCH(QString, sender);
        START_KERMIT_SENDER_LINE(tab, line, sender);
        ShellTab &shell = tab.shell;
        QVERIFY(transferWrite(shell.remote() + QStringLiteral("/f.bin"), transferFixture(20000, 3)));
        QElapsedTimer clock;
        clock.start();
        shell.type(QStringLiteral("python3 kermit_filter.py start 7 -- ") + sender);
        QVERIFY2(!shell.transferSucceeded(60000), qPrintable(shell.lastError()));
        QCOMPARE(shell.lastError(), QStringLiteral("Kermit: The sender ended before it sent a file."));
        // Not after the ten NAKs of a silent line (56 s).
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
    }

    void aCancelledDownloadEndsTheSenderWithinThreeSeconds_data()
    {
        senderFileRows(false);
        senderFileRows(true, false);
    }
    // A Kermit sender leaves within 3 s of a download's cancel on every line: the error
    // packet answers its next packet, numbered as it and never in one read with our last
    // answer. C-Kermit sends control bytes raw inside its packets: they are still its
    // packets, taken out whole, and almost nothing of them is drawn.
    void aCancelledDownloadEndsTheSenderWithinThreeSeconds()
    {
        QFETCH(KermitLine, line);
        QFETCH(QString, sender);
        QFETCH(bool, text);
        START_KERMIT_SENDER_LINE(tab, line, sender);
        ShellTab &shell = tab.shell;
        const QString file = writeSent(shell, text, 20 * 1024 * 1024, 9);
        QVERIFY(!file.isEmpty());
        for (int run = 0; run < 3; ++run) {
            shell.page()->setProperty("lastTransfer", QVariant());
            const QString mark = QStringLiteral("GONE%1").arg(run);
            const qint64 had = downloadedBytes(shell);  // what the runs before left
            shell.type(QStringLiteral("%1 %2; echo %3''%4").arg(sender, file, mark.left(1), mark.mid(1)));
            QVERIFY2(waitInEventLoop([&] { return downloadedBytes(shell) - had > 100000; }, 60000),
                     qPrintable(QStringLiteral("run %1: ").arg(run) + shell.screen()));
            const QByteArray before = shell.page()->terminal->rawCapture().right(24);
            shell.page()->cancelTransfer();
            QElapsedTimer clock;
            clock.start();
            QVERIFY(!shell.transferSucceeded(1000));
            QVERIFY2(shell.screenShows(mark, 30000), qPrintable(shell.screen()));
            QVERIFY2(clock.elapsed() < 3000, qPrintable(QStringLiteral("run %1: %2 ms").arg(run).arg(clock.elapsed())));
            const QByteArray all = shell.page()->terminal->rawCapture();
            const qsizetype from = all.lastIndexOf(before);
            QByteArray drawn = from < 0 ? all : all.mid(from + before.size());
            drawn.truncate(drawn.indexOf(mark.toLatin1()));
            // The shell's words: its line end, the prompt's set-up, the echo of the mark.
            QVERIFY2(drawn.size() < 200 && !holdsProtocolBytes(drawn),
                     qPrintable(QStringLiteral("run %1, %2 bytes drawn: ").arg(run).arg(drawn.size())
                                + QString::fromLatin1(drawn.left(300).toHex(' '))));
            QTRY_VERIFY_WITH_TIMEOUT(QDir(shell.downloads()).entryList(QDir::Files).isEmpty(), 5000);
        }
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.typed().isEmpty(), qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown()));
    }

    // Killed at three points: the answer to its Send-Init on its way to it, 4 bytes short
    // of its file header's end, and 4 bytes short of a data packet's end.
    // Each kill waits out the sender's time-out: a function per kind of file keeps each
    // within its time on a loaded machine.
    void aSenderKilledAfterItsFirstPacketGetsNothingTyped_data() { senderFileRows(false); }
    void aSenderKilledAfterItsFirstPacketGetsNothingTyped() { killedSender("answered 1", false); }
    void aTextSenderKilledAfterItsFirstPacketGetsNothingTyped_data() { senderFileRows(true); }
    void aTextSenderKilledAfterItsFirstPacketGetsNothingTyped() { killedSender("answered 1", false); }
    void aSenderKilledInItsFileHeaderGetsNothingTyped_data() { senderFileRows(false); }
    void aSenderKilledInItsFileHeaderGetsNothingTyped() { killedSender("inside 2", false); }
    void aTextSenderKilledInItsFileHeaderGetsNothingTyped_data() { senderFileRows(true); }
    void aTextSenderKilledInItsFileHeaderGetsNothingTyped() { killedSender("inside 2", false); }
    void aSenderKilledMidFileGetsNothingTyped_data() { senderFileRows(false); }
    void aSenderKilledMidFileGetsNothingTyped() { killedSender("inside 12", true); }
    void aTextSenderKilledMidFileGetsNothingTyped_data() { senderFileRows(true); }
    void aTextSenderKilledMidFileGetsNothingTyped() { killedSender("inside 12", true); }

private:
    // Every line and sender, sending a binary file or a text file (`text`).
    static void senderFileRows(bool text, bool columns = true)
    {
        if (columns) {
            QTest::addColumn<KermitLine>("line");
            QTest::addColumn<QString>("sender");
            QTest::addColumn<bool>("text");
        }
        kermitSenderRows([text](KermitLine line, const QString &sender, const QString &row) {
            QTest::newRow(qPrintable(text ? row + QStringLiteral(", text") : row)) << line << sender << text;
        });
    }
    // A file of about `bytes` for the sender in the remote folder: random bytes from
    // `seed`, or lines of shell commands. Its name, or nothing when it could not be written.
    static QString writeSent(ShellTab &shell, bool text, int bytes, int seed)
    {
        const QString name = text ? QStringLiteral("f.txt") : QStringLiteral("f.bin");
        const QByteArray data = text ? markerCommands(bytes) : transferFixture(bytes, seed);
        return transferWrite(shell.remote() + QLatin1Char('/') + name, data) ? name : QString();
    }
    // A Kermit sender killed as kermit_filter.py's `death` says: the transfer ends naming
    // the sender's end (`midFile`: with its file incomplete), nothing is typed into its
    // shell (no packet, no answer, no NAK), bash answers the next command at its own
    // prompt and its echo shows.
    static void killedSender(const char *death, bool midFile)
    {
        QFETCH(KermitLine, line);
        QFETCH(QString, sender);
        QFETCH(bool, text);
        START_KERMIT_SENDER_LINE(tab, line, sender);
        ShellTab &shell = tab.shell;
        const QString file = writeSent(shell, text, 400000, 17);
        QVERIFY(!file.isEmpty());
        shell.type(QStringLiteral("python3 kermit_filter.py %1 -- %2 %3").arg(QLatin1String(death), sender, file));
        QVERIFY2(!shell.transferSucceeded(90000), qPrintable(shell.lastError() + QStringLiteral(": ") + shell.screen()));
        const QString result = midFile ? QStringLiteral("Kermit: The sender ended before %1 was complete.").arg(file)
                                       : QStringLiteral("Kermit: The sender ended before it sent a file.");
        QVERIFY2(shell.lastError().startsWith(result), qPrintable(shell.lastError()));
        QVERIFY2(tab.answersAfter(), qPrintable(shell.screen()));
        QVERIFY2(tab.shown().contains(QLatin1String("echo AL''IVE")), qPrintable(tab.shown()));
        QVERIFY2(tab.typed().isEmpty(),
                 qPrintable(tab.typed() + QStringLiteral(": ") + tab.shown().replace(QLatin1Char('\n'), QLatin1String(" | "))));
        QVERIFY(QDir(shell.downloads()).entryList(QDir::Files).isEmpty());
    }
};

QTEST_MAIN(TstSessionKermitAfterCancel)
#include "tst_session_kermit_after_cancel.moc"
