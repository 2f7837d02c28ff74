// An SFTP browser opened and driven over the socket against sshd on 127.0.0.1, whose
// files are this machine's: every listing and transfer is checked on both sides.
#include "../sshtools/sftp_fixture.h"
#include "api_client.h"

#include <QDir>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Opens an SFTP browser window for each test and steers it by requests that carry its window id.
// Listings, transfers and changes are answered with "queued" before they are done, so tests wait
// in idle() and then compare the files on disk. That works because the folders remote and local
// are both on this machine. init() hands over a browser that is connected and idle, and cleanup()
// destroys the main window and waits until its worker threads are gone.
class TstApiSftp : public QObject {
    Q_OBJECT

    SshdServer sshd;
    QTemporaryDir profile;
    QTemporaryDir remote;  // the server's side of the transfers
    QTemporaryDir local;   // this computer's side
    std::unique_ptr<MainWindow> window;
    // The id that call() puts on each request. A test that opens another browser replaces it, and
    // state() and idle() then follow that one.
    QString browser;
    // Counted once, after sshd has started and before the first window exists, as the level that
    // cleanup() must get back to.
    int threadsBefore = 0;

    QJsonObject call(const QJsonObject &request) { return windowCall(*window, browser, request); }
    QJsonObject result(const QJsonObject &request) { return call(request).value("result").toObject(); }
    QJsonObject state() { return result({{"op", "sftp.state"}}); }
    // Waits for the browser's queued work to end; its state then.
    QJsonObject idle()
    {
        QJsonObject now = state();
        QDeadlineTimer deadline(30000);
        // Compared with a real false: an error reply has no "busy", and that must not pass for
        // idle. After 30 s the last state is returned as it is, so callers check what matters to
        // them.
        while (now.value("busy") != QJsonValue(false) && !deadline.hasExpired()) {
            QTest::qWait(20);
            now = state();
        }
        return now;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests of the class.
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + " is not installed"));
        // Keeps the login away from keys in the agent of whoever runs the tests.
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(sshd.start(), qPrintable(sshd.lastError()));
        threadsBefore = workerThreads();
    }

    void init()
    {
        window = std::make_unique<MainWindow>(profile.path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QJsonObject session = keySession(sshd, profile.filePath("known_hosts"), sshd.knownHostsLine());
        session.insert("name", "files");
        // The browser's local pane starts in this folder and downloads land in it.
        session.insert("downloadDirectory", local.path());
        // The "window" sent here has no effect on the opening; the id to use is the one in the
        // answer.
        const QJsonObject opened = apiResult(*window, {{"op", "sftp.open"}, {"window", "ignored"}, {"profile", session}});
        browser = opened.value("window").toString();
        // A failed opening has no "window" and would give an empty string, so the test stops here
        // rather than polling a window that does not exist.
        QCOMPARE(browser.size(), 36);
        QTRY_VERIFY_WITH_TIMEOUT(state().value("connected") == QJsonValue(true), 30000);
        // Being connected does not mean that the first work is finished. Waiting for it keeps it
        // from mixing with the test's own requests.
        QCOMPARE(idle().value("busy"), QJsonValue(false));
    }

    void cleanup()
    {
        window.reset();
        // No browser's worker outlives its window.
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() <= threadsBefore, 20000);
    }

    void filesAreListedUploadedAndDownloaded()
    {
        const QByteArray served = randomBytes(300000, 7);
        // An odd size is no multiple of any power-of-two block, so the transfer has to handle a
        // partial last block.
        const QByteArray sent = randomBytes(70001, 11);
        QVERIFY(writeFile(remote.filePath("served.bin"), served));
        QVERIFY(writeFile(local.filePath("sent.bin"), sent));
        QVERIFY(QDir(remote.path()).mkdir("folder"));

        // "queued" says only that the request was accepted; the listing is in the state once the
        // browser is idle.
        QCOMPARE(result({{"op", "sftp.list"}, {"path", remote.path()}}), (QJsonObject{{"queued", true}}));
        QJsonObject listed = idle();
        QCOMPARE(listed.value("remote").toString(), remote.path());
        QStringList names;
        for (const QJsonValue &name : listed.value("names").toArray())
            names << name.toString();
        // Only looks for the two expected names, so the order of the rows and further entries do
        // not matter.
        QVERIFY2(names.contains("served.bin") && names.contains("folder"), qPrintable(names.join(',')));
        QCOMPARE(listed.value("local").toString(), local.path());
        QCOMPARE(listed.value("asking"), QJsonValue(false));

        // The request names no target: the file goes to the remote folder listed just before and
        // keeps its name. A download likewise goes to the folder of the local pane.
        QCOMPARE(result({{"op", "sftp.upload"}, {"paths", QJsonArray{local.filePath("sent.bin")}}}),
                 (QJsonObject{{"queued", true}}));
        const QJsonObject uploaded = idle();
        QCOMPARE(readFile(remote.filePath("sent.bin")), sent);
        QVERIFY2(!uploaded.value("message").toString().isEmpty(), "the outcome is not shown");

        QCOMPARE(result({{"op", "sftp.download"}, {"paths", QJsonArray{remote.filePath("served.bin")}}}),
                 (QJsonObject{{"queued", true}}));
        idle();
        QCOMPARE(readFile(local.filePath("served.bin")), served);
    }

    void theLocalPaneChangesAtOnceAndRemoteFoldersAreMadeAndRemoved()
    {
        QCOMPARE(result({{"op", "sftp.local"}, {"path", remote.path()}}), (QJsonObject{{"queued", true}}));
        // Reads the state directly instead of through idle(), since the change must be there
        // without any waiting.
        const QJsonObject moved = state();
        QCOMPARE(moved.value("busy"), QJsonValue(false));
        QCOMPARE(moved.value("local").toString(), remote.path());

        const QString folder = remote.filePath("made");
        result({{"op", "sftp.mkdir"}, {"path", folder}});
        idle();
        QVERIFY(QFileInfo(folder).isDir());
        // 0750 is octal and travels as the JSON number 488 (7 * 64 + 5 * 8), which must come back
        // as the same permission bits.
        result({{"op", "sftp.chmod"}, {"paths", QJsonArray{folder}}, {"mode", 0750}});
        idle();
        QCOMPARE(fileMode(folder), 0750);
        result({{"op", "sftp.rename"}, {"from", folder}, {"to", remote.filePath("renamed")}});
        idle();
        QVERIFY(QFileInfo(remote.filePath("renamed")).isDir());
        // The browser knows a folder from a file by the remote pane's rows.
        result({{"op", "sftp.list"}, {"path", remote.path()}});
        idle();
        result({{"op", "sftp.delete"}, {"paths", QJsonArray{remote.filePath("renamed")}}});
        // Checked on both sides: the folder is gone from the disk, and the pane no longer lists
        // its name.
        const QJsonObject deleted = idle();
        QVERIFY2(!QFileInfo::exists(remote.filePath("renamed")), qPrintable(deleted.value("message").toString()));
        QVERIFY(!deleted.value("names").toArray().contains(QJsonValue("renamed")));
    }

    void theStepSaysTheBrowserIsConnected()
    {
        QCOMPARE(state().value("step").toString(), QStringLiteral("Connected \u2014 SFTP"));
    }

    void aBrowserThatCouldNotConnectRefusesWorkAndSaysWhy_data()
    {
        // The arguments are well formed, so the missing connection is the reason for each refusal.
        // The paths need not exist, as nothing is meant to run.
        QTest::addColumn<QJsonObject>("request");
        QTest::newRow("list") << QJsonObject{{"op", "sftp.list"}, {"path", "/"}};
        QTest::newRow("upload") << QJsonObject{{"op", "sftp.upload"}, {"paths", QJsonArray{local.path()}}};
        QTest::newRow("download") << QJsonObject{{"op", "sftp.download"}, {"paths", QJsonArray{"/etc/hostname"}}};
        QTest::newRow("mkdir") << QJsonObject{{"op", "sftp.mkdir"}, {"path", "/tmp/never"}};
        QTest::newRow("rename") << QJsonObject{{"op", "sftp.rename"}, {"from", "/tmp/a"}, {"to", "/tmp/b"}};
        QTest::newRow("delete") << QJsonObject{{"op", "sftp.delete"}, {"paths", QJsonArray{"/tmp/a"}}};
        QTest::newRow("chmod") << QJsonObject{{"op", "sftp.chmod"}, {"paths", QJsonArray{"/tmp/a"}}, {"mode", 0600}};
    }

    void aBrowserThatCouldNotConnectRefusesWorkAndSaysWhy()
    {
        QFETCH(QJsonObject, request);
        // A port nothing listens on: the login fails at once.
        QTcpServer probe;
        // Without a port number the system picks a free one. Closing the probe leaves a port that
        // is very likely still unused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int closedPort = probe.serverPort();
        probe.close();
        const QJsonObject session{{"name", "closed"}, {"protocol", "SSH2"}, {"host", "127.0.0.1"},
                                  {"port", closedPort}, {"username", SshdServer::userName()}};
        // Opens a second browser beside the connected one from init() and aims the later calls at
        // it. Destroying the main window in cleanup() must end the workers of both.
        browser = apiResult(*window, {{"op", "sftp.open"}, {"profile", session}}).value("window").toString();
        QCOMPARE(browser.size(), 36);
        // The message stays empty until the attempt has failed, so the step is read only after
        // this wait.
        QTRY_VERIFY_WITH_TIMEOUT(!state().value("message").toString().isEmpty(), 30000);
        QVERIFY2(state().value("step").toString().startsWith("Could not connect: "),
                 qPrintable(state().value("step").toString()));

        // The reply stays as it was; the state says at once that nothing will run.
        QCOMPARE(result(request), (QJsonObject{{"queued", true}}));
        // Taken at once, not through idle(), so that work wrongly started would still show as
        // busy.
        const QJsonObject refused = state();
        QCOMPARE(refused.value("busy"), QJsonValue(false));
        QCOMPARE(refused.value("connected"), QJsonValue(false));
        QCOMPARE(refused.value("message").toString(), QStringLiteral("Not connected."));
    }

    void wrongRequestsAreRefusedAndAClosedWindowIsGone()
    {
        QCOMPARE(apiErrorText(call({{"op", "sftp.answer"}, {"text", "x"}})), QStringLiteral("No question is waiting"));
        QCOMPARE(apiErrorText(call({{"op", "sftp.frobnicate"}})), QStringLiteral("Unknown SFTP request"));
        QCOMPARE(state().value("busy"), QJsonValue(false));

        QCOMPARE(result({{"op", "sftp.close"}}), (QJsonObject{{"closed", true}}));
        // The reply may come before the window is really gone, so the old id is tried for up to 5
        // s until it is unknown.
        QTRY_COMPARE_WITH_TIMEOUT(apiErrorText(call({{"op", "sftp.state"}})), QStringLiteral("No such window"), 5000);
        // The id being unknown is not enough: the widget itself must have been destroyed too.
        QVERIFY(!window->findChild<QWidget *>(QStringLiteral("sftpBrowser")));
    }
};

QTEST_MAIN(TstApiSftp)
#include "tst_api_sftp.moc"
