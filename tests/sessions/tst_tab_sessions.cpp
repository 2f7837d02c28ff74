// Tabs opened from another tab: clone, local shell, SFTP, and the SFTP upload
// queue, the upload checked against a real sshd on 127.0.0.1.
#include "session/session.h"
#include "session/transport.h"
#include "sessions/sftp_queue.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include "../common/session_tree_helpers.h"
#include "modal_driver.h"
#include "profile_file.h"
#include "sshd_server.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QUuid>
#include <QApplication>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// Limit in milliseconds for each single wait, not for the test as a whole; the login, each file
// and the final exit get it anew.
constexpr int loginMs = 20000;

// A short write counts as failure too. The directory must already exist, and an existing file is
// overwritten.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// cmp exits with 0 only for identical files. A missing or half-written file gives another code, so
// this can be polled while an upload is still running.
bool sameFiles(const QString &a, const QString &b)
{
    return QProcess::execute("cmp", {"-s", a, b}) == 0;
}

} // namespace

// Most tests need no server and look only at the records that tabs are opened with. The sshd is
// started once for the whole run and used by the upload test alone, which also decides what a
// missing program or a failed start means.
class TabSessionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void theUploadQueueQuotesEachPathForSftp_data();
    void theUploadQueueQuotesEachPathForSftp();
    void aLocalShellAndACloneOpenTheirRecords();
    void sftpEntriesRefuseOtherProtocols();
    void connectSftpOpensTheSameHostAsSftp();
    void filesWithAQuoteAndABackslashUploadToARealSshd();
    void aFileNameWithALineBreakIsRefused();

private:
    QTemporaryDir temp;
    SshdServer server;
    // Stays empty when the start worked and also when it was never tried, so the upload test
    // checks for missing programs before it looks here.
    QString serverError;
};

// A failure in this function would keep Qt Test from running any of the tests. The start error is
// therefore only stored, and just the upload test fails over it.
void TabSessionsTest::initTestCase()
{
    // Child processes inherit the environment, so without this ssh could offer keys from the agent
    // of whoever runs the tests.
    qunsetenv("SSH_AUTH_SOCK");
    if (SshdServer::missingProgram().isEmpty() && !server.start())
        serverError = server.lastError();
}

// Only the settings file is removed; other files that a test puts into the directory stay for the
// next one.
void TabSessionsTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void TabSessionsTest::theUploadQueueQuotesEachPathForSftp_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain, two files") << QStringList{"/tmp/a b", "/tmp/ü"}
                                      << "put \"/tmp/a b\"\rput \"/tmp/ü\"\r" << true;
    // The raw string holds a real backslash followed by n, not a line break. In the queue each
    // quote becomes \" and the backslash becomes \\, so sftp reads the original path back from
    // inside the quotes.
    QTest::newRow("quote and backslash") << QStringList{R"(/tmp/say "hi"\now)"}
                                         << "put \"/tmp/say \\\"hi\\\"\\\\now\"\r" << true;
    QTest::newRow("glob characters stay") << QStringList{"/tmp/*?[1]$x"} << "put \"/tmp/*?[1]$x\"\r" << true;
    // A line feed would end the put line early and turn the rest into a command of its own. One
    // such path refuses the whole list, so /tmp/ok is not queued either.
    QTest::newRow("line feed") << QStringList{"/tmp/ok", "/tmp/a\n!touch x"} << QString() << false;
    QTest::newRow("carriage return") << QStringList{"/tmp/a\rb"} << QString() << false;
    QTest::newRow("escape") << QStringList{"/tmp/a\x1b[2Jb"} << QString() << false;
}

void TabSessionsTest::theUploadQueueQuotesEachPathForSftp()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, queue);
    QFETCH(bool, ok);
    QString built;
    QString error;
    // The outcome must be consistent: success gives a queue and no error, refusal gives an error
    // and an empty queue.
    QCOMPARE(sftpPutQueue(paths, built, error), ok);
    QCOMPARE(built, queue);
    QCOMPARE(error.isEmpty(), ok);
}

void TabSessionsTest::aLocalShellAndACloneOpenTheirRecords()
{
    const QJsonObject saved{{"id", "s1"}, {"name", "mine"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"}};
    const QJsonObject other{{"id", "other"}, {"name", "other"}, {"protocol", "Local Shell"}};
    // With reuseTabs off, a record that is already open gets a tab of its own, which the count of
    // three below depends on.
    QVERIFY(writeProfileFile(temp.path(),
                             {{"global", QJsonObject{{"reuseTabs", false}}}, {"sessions", QJsonArray{saved, other}}}));
    MainWindow window(temp.path(), true);
    window.connectLocalShell();
    SessionPage *shell = window.current();
    QVERIFY(shell);
    QCOMPARE(shell->profile.value("name").toString(), QString("Local shell"));
    QCOMPARE(shell->profile.value("protocol").toString(), QString("Local Shell"));
    // The plain local shell takes its id from the defaults, not from one of the saved Local Shell
    // sessions.
    QCOMPARE(shell->profile.value("id"), window.config.root.value("defaults").toObject().value("id"));
    // The transport may not exist yet or may still be starting, so the pointer is tested first and
    // the whole condition is polled.
    QTRY_VERIFY_WITH_TIMEOUT(shell->transport && shell->transport->running, 5000);

    SessionPage *original = window.open(saved, false, nullptr);
    // Puts "other" at the front of the recent list, so that finding "s1" there afterwards can only
    // be the work of the clone.
    window.config.noteRecentSession("other", 8);  // as if another saved session opened since
    window.cloneSession(original);
    SessionPage *clone = window.current();
    QVERIFY(clone && clone != original);
    QCOMPARE(window.sessions().size(), 3);
    // The whole record is equal, id included; a clone is a second tab on the same session, not a
    // new session.
    QCOMPARE(clone->profile, original->profile);
    QCOMPARE(window.config.root.value("recent").toArray().first().toString(), QString("s1"));
    QTRY_VERIFY_WITH_TIMEOUT(clone->transport && clone->transport->running, 5000);
}

void TabSessionsTest::sftpEntriesRefuseOtherProtocols()
{
    MainWindow window(temp.path(), true);
    QVERIFY(window.open({{"name", "bbs"}, {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 23}}, false,
                        nullptr));
    // One step for each of the two refusals below.
    ModalDriver steps({ModalDriver::press(QMessageBox::Ok), ModalDriver::press(QMessageBox::Ok)});
    window.connectSftpSession();
    // One step left means the first message was answered. It must also have closed before the
    // second action, or the two dialogs could overlap.
    QTRY_COMPARE(steps.steps.size(), 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    window.uploadWithSftp();
    QVERIFY(answeredAll(steps));
    QCOMPARE(steps.seen(), (QStringList{"SFTP|Select an SSH2 session first.",
                                        "SFTP upload|Select an SSH2 session first. SFTP uploads use the active SSH "
                                        "session's host and login."}));
    // Only the Telnet tab exists, so neither refusal opened anything.
    QCOMPARE(window.sessions().size(), 1);
}

void TabSessionsTest::connectSftpOpensTheSameHostAsSftp()
{
    // The SFTP tab carries the same id as the SSH tab, so tab reuse is turned off to give it a tab
    // of its own.
    QVERIFY(writeProfileFile(temp.path(), {{"global", QJsonObject{{"reuseTabs", false}}}}));
    MainWindow window(temp.path(), true);
    const QJsonObject web{{"id", "w"}, {"name", "web"}, {"protocol", "SSH2"}, {"host", "127.0.0.1"},
                          {"port", 2222}, {"username", "deploy"}, {"keyFile", "/keys/id"}};
    SessionPage *ssh = window.open(web, false, nullptr);
    QVERIFY(ssh);
    window.connectSftpSession();
    SessionPage *sftp = window.current();
    QVERIFY(sftp && sftp != ssh);
    QCOMPARE(sftp->profile.value("name").toString(), QString("web — SFTP"));
    QCOMPARE(sftp->profile.value("protocol").toString(), QString("SFTP"));
    // Same target and login as the SSH tab; only name and protocol differ.
    for (const char *key : {"id", "host", "port", "username", "keyFile"})
        QCOMPARE(sftp->profile.value(key), ssh->profile.value(key));
    // Only the record matters here, so the connection attempt is ended without waiting for its
    // result.
    sftp->disconnectSession();
}

void TabSessionsTest::filesWithAQuoteAndABackslashUploadToARealSshd()
{
    if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + " (openssh-server / openssh-client) is not installed"));
    if (QStandardPaths::findExecutable("sftp").isEmpty() || QStandardPaths::findExecutable("cmp").isEmpty())
        QSKIP("sftp (openssh-client) or cmp (diffutils) is not installed");
    // The programs are present at this point, so a server that did not start is a failure and no
    // reason to skip.
    QVERIFY2(serverError.isEmpty(), qPrintable(serverError));

    // The put lines upload into the remote start folder: the test user's home.
    const passwd *user = ::getpwuid(::geteuid());
    QVERIFY(user);
    // The home comes from the password database, not from HOME, because sshd looks it up there as
    // well. The text is copied at once, since getpwuid() returns storage that a later call may
    // overwrite.
    const QString home = QString::fromLocal8Bit(user->pw_dir);
    // A random tag keeps the uploads from hitting real files in the home folder or those of a
    // parallel run.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const QStringList names{QStringLiteral("corvaso-%1 say \"hi\".bin").arg(tag),
                            QStringLiteral("corvaso-%1 back\\slash*.txt").arg(tag)};
    // Set up before anything is uploaded, so the files are removed even when a failed check
    // returns early.
    auto cleanup = qScopeGuard([&] {
        for (const QString &name : names)
            QFile::remove(home + '/' + name);
    });
    QTemporaryDir local;
    QStringList paths;
    QByteArray bytes;
    // Runs through every byte value from 0 to 250, line breaks and zero included: 0, 7, 14, up to
    // 245, then 252 % 251 = 1, and so on. A transfer that altered control characters would be
    // noticed.
    for (int i = 0; i < 70000; ++i)
        bytes += char(i * 7 % 251);
    for (const QString &name : names) {
        paths << local.filePath(name);
        // Appending the name makes the two files differ, so an upload under the wrong name fails
        // the comparison.
        QVERIFY(writeFile(paths.last(), bytes + name.toUtf8()));
    }

    MainWindow window(temp.path(), true);
    QDir().mkpath(temp.filePath("ssh"));
    // The host key has to be on file before the tab opens, or ssh would meet an unknown host. The
    // folder is created first because writeFile() does not create it.
    QVERIFY(writeFile(temp.filePath("ssh/known_hosts"), server.knownHostsLine()));
    const QJsonObject ssh{{"name", "sshd"}, {"protocol", "SSH2"}, {"sshEngine", "OpenSSH"},
                          {"host", "127.0.0.1"}, {"port", server.port()}, {"username", SshdServer::userName()},
                          {"keyFile", server.userKey()}};
    SessionPage *sshTab = window.open(ssh, false, nullptr);
    QVERIFY(sshTab);
    SessionPage *sftp = window.openSftpUpload(sshTab->profile, paths);
    QVERIFY(sftp);
    QCOMPARE(sftp->profile.value("protocol").toString(), QString("SFTP"));
    // The upload tab keeps the plain name, unlike connectSftpSession(), which adds a suffix.
    QCOMPARE(sftp->profile.value("name").toString(), QString("sshd"));

    QTRY_VERIFY2_WITH_TIMEOUT(sftp->transport && sftp->transport->ready,
                              qPrintable(sftp->terminal->screenText(false)), loginMs);
    // By the time the transport is ready, the queue must already have been taken out of the
    // property.
    QCOMPARE(sftp->property("queuedSftp").toString(), QString());
    // sftp writes under the final name, so a file compares equal only once complete.
    for (qsizetype i = 0; i < names.size(); ++i) {
        // On a timeout the message is the terminal's text, which shows what sftp itself reported.
        QTRY_VERIFY2_WITH_TIMEOUT(sameFiles(paths.at(i), home + '/' + names.at(i)),
                                  qPrintable(sftp->terminal->screenText(false)), loginMs);
    }
    // Sent only after both files have arrived; bye ends sftp, and the last check waits for the
    // process to stop.
    sftp->send("bye\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(!sftp->transport->running, loginMs);
}

void TabSessionsTest::aFileNameWithALineBreakIsRefused()
{
    MainWindow window(temp.path(), true);
    const QJsonObject ssh{{"name", "sshd"}, {"protocol", "SSH2"}, {"host", "127.0.0.1"}, {"port", 22}};
    ModalDriver steps({ModalDriver::press(QMessageBox::Ok)});
    // One bad name refuses the whole upload, /tmp/fine included, and no page is returned.
    QCOMPARE(window.openSftpUpload(ssh, {"/tmp/fine", "/tmp/evil\n!touch /tmp/owned"}), nullptr);
    QVERIFY(answeredAll(steps));
    // The expected text is taken from the dialog itself, so this line checks the title and that
    // there was just one message.
    QCOMPARE(steps.seen(), QStringList{"SFTP upload|" + steps.shown.value(0).text});
    // The line break is shown as a question mark, which keeps the name on one line in the message.
    QVERIFY2(steps.shown.value(0).text.contains("/tmp/evil?!touch /tmp/owned"), qPrintable(steps.shown.value(0).text));
    // The refusal comes before any tab is opened, so no connection is started.
    QVERIFY(window.sessions().isEmpty());
}

QTEST_MAIN(TabSessionsTest)
#include "tst_tab_sessions.moc"
