// SSH2 and SFTP tabs through the OpenSSH client against a real sshd on 127.0.0.1.
#include "app/config.h"
#include "app/paths.h"
#include "session/openssh_command.h"
#include "session/session.h"
#include "session/transport_pty.h"
#include "terminal/terminal.h"

#include "file_modes.h"
#include "sshd_server.h"
#include "timer_barrier.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

constexpr int loginMs = 20000;

// The child has ended and waits to be reaped: it wrote all it will write.
bool processEnded(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name < 0 || line.mid(name + 2, 1) == "Z";
}

QStringList processArguments(int pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    const QList<QByteArray> parts = cmdline.readAll().split('\0');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        arguments << QString::fromUtf8(parts.at(i));
    return arguments;
}

// A profile folder (its name may hold blanks) and one tab of it, with every status
// text the tab showed.
struct SshTab {
    QTemporaryDir root;
    QString profileDir;
    std::unique_ptr<Config> config;
    std::unique_ptr<SessionPage> page;
    QStringList statuses;

    explicit SshTab(const QString &profileName = QStringLiteral("profile"))
    {
        profileDir = root.filePath(profileName);
        QDir().mkpath(profileDir);
        config = std::make_unique<Config>(profileDir);
        (void)config->load();
    }

    bool trust(const QByteArray &line)
    {
        QDir().mkpath(profileDir + QStringLiteral("/ssh"));
        QFile file(profileDir + QStringLiteral("/ssh/known_hosts"));
        return file.open(QIODevice::WriteOnly) && file.write(line) == line.size();
    }

    void open(SshdServer &server, const QJsonObject &overrides)
    {
        QJsonObject session{{"protocol", "SSH2"}, {"sshEngine", "OpenSSH"}, {"host", "127.0.0.1"},
                            {"port", server.port()}, {"username", SshdServer::userName()},
                            {"keyFile", server.userKey()}, {"resizeMode", "Retain grid"}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            session.insert(it.key(), it.value());
        page = std::make_unique<SessionPage>(config.get(), session);
        page->onChanged = [this] {
            if (statuses.isEmpty() || statuses.last() != page->statusText)
                statuses << page->statusText;
        };
        page->connectSession();
    }

    PtyTransport *pty() const { return dynamic_cast<PtyTransport *>(page->transport); }
    QString screen() const { return page->terminal->screenText(false); }
    bool ended() const { return !page->connecting && page->transport && !page->transport->running; }
    QStringList traceFolders() const
    {
        return QDir(profileDir + QStringLiteral("/ssh")).entryList({QStringLiteral("trace-*")}, QDir::Dirs);
    }
};

} // namespace

class OpensshTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aKeyLoginRunsTheCommandAndKeepsItsDiagnosticsPrivate();
    void aChangedHostKeyEndsWithTheReason();
    void anUnknownKeyGivesTheReasonAndAdviceAndNoSecondAttempt();
    void aProfilePathWithABlankKeepsTheNewHostKeyInside();
    void linesOfTheLocalCommandStartAtTheLeftEdge();
    void anSftpTabIsReadyAtItsPrompt();
    void theWholeTailOfASlowTabArrivesUnchangedBeforeTheEnd();
    void aShortSessionLogsTheServersBytesHoweverLateTheTabReads_data();
    void aShortSessionLogsTheServersBytesHoweverLateTheTabReads();
    void anUploadHoldingTheClientsEscapesArrivesWhole();

private:
    SshdServer server;
};

void OpensshTest::initTestCase()
{
    const QString missing = SshdServer::missingProgram();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" (openssh-server / openssh-client) is not installed")));
    // Only the keys a test names may take part in a login.
    qunsetenv("SSH_AUTH_SOCK");
    QVERIFY2(server.start(), qPrintable(server.lastError()));
}

void OpensshTest::aKeyLoginRunsTheCommandAndKeepsItsDiagnosticsPrivate()
{
    SshTab tab;
    QVERIFY(tab.trust(server.knownHostsLine()));
    tab.open(server, {{"remoteCommand", "echo ready-$((6*7)); read reply; echo got-$reply"},
                      {"autoReconnect", true}, {"reconnectSeconds", 1}});
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains("ready-42"), qPrintable(tab.screen()), loginMs);
    QTRY_VERIFY(tab.page->transport->ready);
    QVERIFY2(tab.statuses.contains("Authenticating — follow the terminal prompts…"), qPrintable(tab.statuses.join('|')));
    QVERIFY2(tab.statuses.contains("Connected — SSH authenticated"), qPrintable(tab.statuses.join('|')));

    // The client runs with exactly the fixed argument list, its log in the profile.
    PtyTransport *pty = tab.pty();
    QVERIFY(pty && pty->pid > 0);
    const QStringList argv = processArguments(pty->pid);
    QStringList expected;
    QString error;
    QVERIFY(opensshArguments(tab.page->profile, tab.profileDir, pty->trace.path, expected, error));
    QCOMPARE(argv, QStringList{findTool("ssh")} + expected);
    QCOMPARE(argv.mid(1, 3), (QStringList{"-tt", "-v", "-E"}));
    QCOMPARE(argv.mid(argv.size() - 3),
             (QStringList{"--", "127.0.0.1", "echo ready-$((6*7)); read reply; echo got-$reply"}));

    const QFileInfo log(pty->trace.path);
    QCOMPARE(QDir(log.path()).canonicalPath().section('/', 0, -2),
             QDir(tab.profileDir + "/ssh").canonicalPath());
    QCOMPARE(tab.traceFolders(), QStringList{log.dir().dirName()});
    QCOMPARE(fileMode(log.filePath()), ownerReadWrite);
    QCOMPARE(fileMode(log.path()), ownerOnlyFolder);
    QCOMPARE(fileMode(tab.profileDir + "/ssh"), ownerOnlyFolder);
    QVERIFY(log.size() > 0);

    tab.page->send("done\r", false);
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains("got-done"), qPrintable(tab.screen()), loginMs);
    QTRY_VERIFY_WITH_TIMEOUT(tab.ended(), loginMs);
    // The remote command ended normally: a clean end, never reconnected.
    QCOMPARE(tab.page->statusText, QStringLiteral("Process exited"));
    QCOMPARE(tab.traceFolders().size(), 1);  // until the transport goes

    tab.page.reset();
    QCOMPARE(tab.traceFolders(), QStringList());
}

void OpensshTest::aChangedHostKeyEndsWithTheReason()
{
    SshTab tab;
    QVERIFY(tab.trust(server.wrongKnownHostsLine()));
    tab.open(server, {{"remoteCommand", "echo never-$((1+1))"}, {"autoReconnect", true}, {"reconnectSeconds", 1}});
    QTRY_VERIFY_WITH_TIMEOUT(tab.ended(), loginMs);
    // Never connected, so not worth another attempt.
    QCOMPARE(tab.page->statusText,
             QStringLiteral("Host key verification failed. (255) — not reconnecting automatically: "
                            "the connection never succeeded"));
    QVERIFY(!tab.screen().contains("never-2"));
}

void OpensshTest::anUnknownKeyGivesTheReasonAndAdviceAndNoSecondAttempt()
{
    SshTab tab;
    QVERIFY(tab.trust(server.knownHostsLine()));
    const int before = server.connectionCount();
    tab.open(server, {{"keyFile", server.strangerKey()}, {"autoReconnect", true}, {"reconnectSeconds", 1}});
    QTRY_VERIFY_WITH_TIMEOUT(tab.ended(), loginMs);
    const QString expected = SshdServer::userName()
        + QStringLiteral("@127.0.0.1: Permission denied (publickey).\nThis server requires an authorised "
                         "SSH key. Select a matching private key in Session properties → Connection → "
                         "SSH2 → Private key / identity, or use a key available through your SSH agent. "
                         "(255) — not reconnecting automatically: the connection never succeeded");
    QCOMPARE(tab.page->statusText, expected);
    // Past the reconnect delay the tab still has its ended connection and the server
    // has seen only the one attempt.
    Transport *ended = tab.page->transport;
    QVERIFY(runPastTimersDueWithin(1500));
    QCOMPARE(tab.page->transport, ended);
    QVERIFY(!tab.page->connecting);
    QCOMPARE(server.connectionCount() - before, 1);
}

void OpensshTest::aProfilePathWithABlankKeepsTheNewHostKeyInside()
{
    SshTab tab(QStringLiteral("my profile"));
    tab.open(server, {{"remoteCommand", "echo in-$((2+3))"}});
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains("continue connecting"), qPrintable(tab.screen()), loginMs);
    tab.page->send("yes\r", false);
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains("in-5"), qPrintable(tab.screen()), loginMs);
    QTRY_VERIFY_WITH_TIMEOUT(tab.ended(), loginMs);

    QFile knownHosts(tab.profileDir + "/ssh/known_hosts");
    QVERIFY(knownHosts.open(QIODevice::ReadOnly));
    const QByteArray key = server.knownHostsLine().split(' ').value(2).trimmed();
    QVERIFY2(knownHosts.readAll().contains(key), "the accepted host key is not in the profile");
    QVERIFY(!QFileInfo::exists(tab.root.filePath("my")));
}

// The client's local command writes to the same output as the session, while the
// terminal is not yet raw: each of its lines starts at the left edge. It waits, bounded,
// until the test has seen its lines, so the client goes on only after they were read.
void OpensshTest::linesOfTheLocalCommandStartAtTheLeftEdge()
{
    SshTab tab;
    QVERIFY(tab.trust(server.knownHostsLine()));
    const QString go = tab.root.filePath(QStringLiteral("go"));
    tab.open(server, {{"sshOptions", QStringLiteral("PermitLocalCommand yes\nLocalCommand printf 'local-one\\nlocal-two\\n'; "
                                                    "for i in $(seq 400); do [ -e '%1' ] && break; sleep 0.05; done")
                                         .arg(go)},
                      {"remoteCommand", "printf 'remote-%s\\nremote-%s\\n' one two"}});
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains("local-two"), qPrintable(tab.screen()), loginMs);
    QVERIFY(QFile(go).open(QIODevice::WriteOnly));
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains("remote-two"), qPrintable(tab.screen()), loginMs);
    const QStringList lines = tab.screen().split('\n');
    for (const char *line : {"local-one", "local-two", "remote-one", "remote-two"})
        QVERIFY2(lines.contains(QLatin1String(line)), qPrintable(tab.screen()));
    QVERIFY(lines.indexOf("local-two") < lines.indexOf("remote-one"));
}

void OpensshTest::anSftpTabIsReadyAtItsPrompt()
{
    SshTab tab;
    QVERIFY(tab.trust(server.knownHostsLine()));
    tab.open(server, {{"protocol", "SFTP"}});
    QTRY_VERIFY2_WITH_TIMEOUT(tab.page->transport->ready, qPrintable(tab.screen()), loginMs);
    QCOMPARE(tab.page->statusText, QStringLiteral("Connected — SFTP"));
    QVERIFY(tab.pty()->pid > 0);
    const QStringList argv = processArguments(tab.pty()->pid);
    QCOMPARE(argv.value(0), findTool("sftp"));
    QCOMPARE(argv.mid(argv.size() - 2), (QStringList{"--", SshdServer::userName() + "@127.0.0.1"}));
    QCOMPARE(tab.traceFolders(), QStringList());  // only "SSH2" runs keep diagnostics

    tab.page->send("bye\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(tab.ended(), loginMs);
    QCOMPARE(tab.page->statusText, QStringLiteral("Process exited"));
}

// The remote command writes a few MiB of lines while the tab takes them slowly, as beside
// a flooding tab: the client holds more than the tab takes, so when it ends (having
// restored the terminal) its socket is full. The end comes after every line, exactly as
// the server's terminal sent them.
void OpensshTest::theWholeTailOfASlowTabArrivesUnchangedBeforeTheEnd()
{
    constexpr int lineCount = 400000;
    const QByteArray marker = "lines-done-42\r\n";
    QByteArray lines;
    lines.reserve(lineCount * 9);
    for (int i = 1; i <= lineCount; ++i)
        lines += QByteArray::number(i) + "\r\n";
    lines += marker;

    SshTab tab;
    QVERIFY(tab.trust(server.knownHostsLine()));
    const QString logPath = tab.root.filePath(QStringLiteral("raw.log"));
    tab.open(server, {{"remoteCommand", QStringLiteral("seq 1 %1; echo lines-done-$((6*7))").arg(lineCount)},
                      {"logOnConnect", true}, {"logRaw", true}, {"logAppend", false}, {"logPath", logPath}});
    PtyTransport *pty = tab.pty();
    QVERIFY(pty);
    const auto deliver = pty->onData;
    pty->onData = [deliver](const QByteArray &bytes) {
        QThread::usleep(ulong(bytes.size()));  // a MB a second
        deliver(bytes);
    };
    QString captureAtEnd;
    QByteArray logAtEnd;
    int ends = 0;
    const auto reportEnd = pty->onFinished;
    pty->onFinished = [&, reportEnd](int code, const QString &reason) {
        captureAtEnd = tab.page->capture;
        ++ends;
        reportEnd(code, reason);  // closes the log
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            logAtEnd = log.readAll();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(ends == 1, qPrintable(tab.page->statusText), 6 * loginMs);
    QCOMPARE(tab.page->statusText, QStringLiteral("Process exited"));

    const qsizetype start = logAtEnd.indexOf("1\r\n2\r\n3\r\n");
    QVERIFY2(start >= 0, logAtEnd.left(200).constData());
    const QByteArray logged = logAtEnd.mid(start, lines.size());
    if (logged != lines) {
        qsizetype same = 0;
        while (same < logged.size() && logged.at(same) == lines.at(same))
            ++same;
        QFAIL(qPrintable(QStringLiteral("the log differs from the server's output at byte %1 of %2 (%3 logged): \"%4\"")
                             .arg(same).arg(lines.size()).arg(logged.size())
                             .arg(QString::fromLatin1(logged.mid(same, 40).toPercentEncoding()))));
    }
    // The client's own farewell follows the last line, on the terminal it restored.
    const QByteArray after = logAtEnd.mid(start + lines.size());
    QVERIFY2(after.trimmed().startsWith("Connection to 127.0.0.1 closed."), after.constData());

    // The capture holds the last part of the same text.
    QVERIFY(captureAtEnd.size() > 1000000);
    QVERIFY2(QString::fromLatin1(logAtEnd).endsWith(captureAtEnd), qPrintable(captureAtEnd.right(200)));
    QVERIFY(captureAtEnd.contains(QString::fromLatin1(marker)));
}

void OpensshTest::aShortSessionLogsTheServersBytesHoweverLateTheTabReads_data()
{
    QTest::addColumn<QString>("remoteCommand");
    QTest::addColumn<QString>("sshOptions");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QByteArray>("expected");  // the log up to the client's farewell

    const QString lines = QStringLiteral("printf 'one\\ntwo\\n'");
    QTest::newRow("read while it runs") << lines << QString() << false << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("read after the client ended") << lines << QString() << true << QByteArray("one\r\ntwo\r\n");
    // A full-screen program's bare line feed moves down a row; it must not gain a CR.
    QTest::newRow("a raw remote terminal's bare line feeds")
        << QStringLiteral("stty -opost; ") + lines << QString() << true << QByteArray("one\ntwo\n");
    QTest::newRow("a local command's lines first")
        << lines << QStringLiteral("PermitLocalCommand yes\nLocalCommand printf 'local-one\\nlocal-two\\n'") << true
        << QByteArray("local-one\r\nlocal-two\r\none\r\ntwo\r\n");
}

// The client writes a short session and restores the terminal before the tab reads any
// of it, as when the window is busy: the log holds the server's bytes as they were
// sent, and whatever the client wrote before taking the terminal has its line ends.
void OpensshTest::aShortSessionLogsTheServersBytesHoweverLateTheTabReads()
{
    QFETCH(QString, remoteCommand);
    QFETCH(QString, sshOptions);
    QFETCH(bool, busy);
    QFETCH(QByteArray, expected);

    for (int run = 1; run <= 3; ++run) {
        SshTab tab;
        QVERIFY(tab.trust(server.knownHostsLine()));
        const QString logPath = tab.root.filePath(QStringLiteral("raw.log"));
        tab.open(server, {{"remoteCommand", remoteCommand}, {"sshOptions", sshOptions}, {"logOnConnect", true},
                          {"logRaw", true}, {"logAppend", false}, {"logPath", logPath}});
        PtyTransport *pty = tab.pty();
        QVERIFY(pty && pty->pid > 0);
        if (busy) {
            // The window does nothing until the client is gone.
            QDeadlineTimer deadline(loginMs);
            while (!processEnded(pty->pid) && !deadline.hasExpired())
                QThread::msleep(5);
            QVERIFY2(processEnded(pty->pid), "the client did not end");
        }
        QTRY_VERIFY2_WITH_TIMEOUT(tab.ended(), qPrintable(tab.screen()), loginMs);
        QCOMPARE(tab.page->statusText, QStringLiteral("Process exited"));

        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        const QString shown = QStringLiteral("run %1: %2").arg(run).arg(QString::fromLatin1(logged.toPercentEncoding()));
        QVERIFY2(logged.startsWith(expected), qPrintable(shown));
        QVERIFY2(logged.mid(expected.size()).startsWith("Connection to 127.0.0.1 closed."), qPrintable(shown));
    }
}

// Every byte of an upload passes the client: line ends followed by "~.", "~B", "~?"
// and "~~" are the file's, not orders to the client, and the connection stays.
void OpensshTest::anUploadHoldingTheClientsEscapesArrivesWhole()
{
    if (QStandardPaths::findExecutable(QStringLiteral("rx")).isEmpty())
        QSKIP("rx (lrzsz) is not installed");
    QByteArray data;
    for (const char *piece : {"text\n~B", "more\r~?", "~~", "line\n~~x", "end\r~."})
        data += QByteArray(200, 'a') + piece;
    data += QByteArray(2048 - data.size(), 'z');  // two whole blocks: rx keeps a short one's padding
    SshTab tab;
    QVERIFY(tab.trust(server.knownHostsLine()));
    const QString upload = tab.root.filePath(QStringLiteral("up.bin"));
    QFile file(upload);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    file.close();
    const QString remote = tab.root.filePath(QStringLiteral("remote"));
    QVERIFY(QDir().mkpath(remote));
    tab.open(server, {{"remoteCommand", QStringLiteral("cd '%1' && rx -c got.bin; echo RX-$((6*7)); sleep 60").arg(remote)}});
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains(QLatin1String("ready to receive")), qPrintable(tab.screen()),
                              loginMs);
    QVERIFY(tab.page->startTransfer(SessionPage::TransferKind::Xmodem1kSend, {upload}));
    QTRY_VERIFY2_WITH_TIMEOUT(tab.screen().contains(QLatin1String("RX-42")) || tab.ended(),
                              qPrintable(tab.screen()), 3 * loginMs);
    QFile got(remote + QStringLiteral("/got.bin"));
    QVERIFY2(got.open(QIODevice::ReadOnly), qPrintable(tab.screen()));
    QCOMPARE(got.readAll(), data);
    QVERIFY2(tab.screen().contains(QLatin1String("RX-42")), qPrintable(tab.screen()));
    // rx may drop the ACK of the EOT as it exits; without it the end is not confirmed,
    // and the upload says so, and that every block was, instead of claiming the file,
    // while the connection stays.
    QTRY_VERIFY_WITH_TIMEOUT(!tab.page->property("lastTransfer").toString().isEmpty(), 3 * loginMs);
    const QString result = tab.page->property("lastTransfer").toString();
    QVERIFY2(tab.page->property("lastTransferOk").toBool()
                 || result == QStringLiteral("Xmodem-1K: The receiver ended before it confirmed up.bin. Every block "
                                             "of up.bin was acknowledged, so it may be whole: check it on the "
                                             "receiving side."),
             qPrintable(result));
    QVERIFY(!tab.ended());
}

QTEST_MAIN(OpensshTest)
#include "tst_openssh.moc"
