/*
 * Connects to local sshd servers and checks how the client treats their host keys: when it asks,
 * what it says, what it saves and when it refuses. initTestCase starts three servers that the
 * tests share, and a key file that each test keeps in its own temporary folder, so no saved key
 * carries over to another test. A test runs a connect on another thread, waits for it, then
 * compares the recorded questions and messages with exact text. ssh-keygen serves as the outside
 * judge of the saved file.
 */
#include "ssh_login_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Adds no brackets around the host, so it suits names and IPv4 addresses, not IPv6 ones.
QString hostPortText(const SshdServer &server)
{
    return server.host() + u':' + QString::number(server.port());
}

// A file that can't be opened reads as empty, the same as an empty one, so compare the result with
// content that isn't empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folder first, since a fresh profile has no "ssh" folder and open() would fail
// without it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What ssh-keygen finds for a server in a known_hosts file.
bool keygenFinds(const SshdServer &server, const QString &knownHosts)
{
    QProcess keygen;
    // OpenSSH files a key for a port other than 22 under "[host]:port", so the lookup has to use
    // that form to find it.
    keygen.start("ssh-keygen", {"-F", '[' + server.host() + "]:" + QString::number(server.port()), "-f",
                                knownHosts});
    return keygen.waitForFinished(10000) && keygen.exitCode() == 0
        && !keygen.readAllStandardOutput().trimmed().isEmpty();
}

// Compared as part of the whole output, so every space and line break counts. The key type is
// fixed because the test servers offer ssh-ed25519.
QString authenticityText(const SshdServer &server, const QString &fingerprint)
{
    return "The authenticity of host '" + server.host() + "' (port " + QString::number(server.port())
        + ") can't be established.\nssh-ed25519 key fingerprint is " + fingerprint
        + ".\nThis key is not known by any other names.\n";
}

} // namespace

class TestSshHostKey : public QObject {
    Q_OBJECT

    std::unique_ptr<SshdServer> server;    // 127.0.0.1
    std::unique_ptr<SshdServer> jump;      // 127.0.0.2
    std::unique_ptr<SshdServer> renewed;   // 127.0.0.4, its key replaced after the first start
    // The known_hosts line from before the key was replaced; it plays the outdated entry in the
    // changed-key test.
    QByteArray renewedOldLine;
    QString fingerprint;

    // Empty options leave the client at its default policy, which is to ask about an unknown key.
    QJsonObject sessionFor(const SshdServer &peer, const QString &options = QString()) const
    {
        return {{"protocol", "SSH2"}, {"host", peer.host()}, {"port", peer.port()},
                {"username", loginUser()}, {"sshOptions", options}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = loginTestsUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        server = noneLoginServer(QStringLiteral("127.0.0.1"));
        jump = noneLoginServer(QStringLiteral("127.0.0.2"));
        renewed = noneLoginServer(QStringLiteral("127.0.0.4"));
        // The servers stay owned by the members; only plain pointers are lent here. An empty
        // result means that they started.
        const QString failed = startServers({server.get(), jump.get(), renewed.get()});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // Must be read before renewHostKey(), or the old key is lost. The check that the lines
        // differ keeps the changed-key test from passing a key that is still valid.
        renewedOldLine = renewed->knownHostsLine();
        QVERIFY2(renewed->renewHostKey(), qPrintable(renewed->lastError()));
        QVERIFY(renewed->knownHostsLine() != renewedOldLine);
        fingerprint = keygenFingerprint(server->path("host_key.pub"));
        QVERIFY(fingerprint.startsWith("SHA256:"));
    }

    void cleanupTestCase()
    {
        // reset() on an empty pointer does nothing, so this also holds when initTestCase stopped
        // before making the servers.
        server.reset();
        jump.reset();
        renewed.reset();
    }

    void anUnknownHostIsAskedAndSavedForTheOwnerOnly()
    {
        QTemporaryDir profile;
        const QString knownHosts = profile.filePath("ssh/known_hosts");
        // "y" and the empty answer are not taken and each brings the question again; "  YES "
        // counts once spaces and case are ignored. Three answers therefore mean three questions.
        auto attempt = startConnect(sessionFor(*server), profile.path(), {"y", "", "  YES "});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(attempt->io->questions, (QStringList{"Accept and save this host key? (yes/no): ",
                                                      "Please type 'yes' or 'no': ",
                                                      "Please type 'yes' or 'no': "}));
        QCOMPARE(attempt->io->echoes, (QList<bool>{true, true, true}));
        QCOMPARE(attempt->io->said,
                 authenticityText(*server, fingerprint) + "Saved the ssh-ed25519 key for 127.0.0.1.\n");
        QVERIFY(keygenFinds(*server, knownHosts));
        // Owner read and write only, on a file that the connect itself had to create.
        QCOMPARE(fileMode(knownHosts), 0600);
        attempt.reset();

        // Known now: nothing is said or asked.
        auto again = startConnect(sessionFor(*server), profile.path());
        WAIT_FOR_CONNECT(again);
        QVERIFY2(again->connection, qPrintable(again->error));
        QVERIFY(again->io->questions.isEmpty());
        QCOMPARE(again->io->said, QString());
    }

    void aRefusedOrAbandonedQuestionSavesNothing_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("cancelWhenAsked");
        QTest::addColumn<QString>("expected");
        // " No" is a clear refusal despite the space and capital. With no answers at all the
        // question is given up, and with cancelWhenAsked the whole connect is, which has its own
        // shorter message.
        QTest::newRow("no") << QStringList{" No"} << false
                            << "Host key verification failed: the key was not accepted.";
        QTest::newRow("abandoned") << QStringList{} << false << "Host key verification failed: cancelled.";
        QTest::newRow("cancelled") << QStringList{} << true << "Cancelled.";
    }

    void aRefusedOrAbandonedQuestionSavesNothing()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, cancelWhenAsked);
        QFETCH(QString, expected);
        QTemporaryDir profile;
        auto attempt = std::make_shared<ConnectAttempt>();
        attempt->io->answers = answers;
        attempt->io->cancelWhenAsked = cancelWhenAsked;
        // The lambda holds its own reference to the attempt and copies of the session and path, so
        // the detached thread can outlive this function if the wait fails and the test returns
        // early. The answers are set before it starts because it reads them.
        std::thread([attempt, session = sessionFor(*server), dir = profile.path()] {
            attempt->connection = sshConnect(session, dir, *attempt->io, attempt->error);
            // Set last, so that the connection and error are already written when the attempt
            // counts as done.
            attempt->done = true;
        }).detach();
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        QCOMPARE(attempt->error, expected);
        // A refusal is final: the question isn't repeated as it is after an unclear answer.
        QCOMPARE(attempt->io->questions.size(), 1);
        QVERIFY(!QFile::exists(profile.filePath("ssh/known_hosts")));
    }

    void anUnknownKeyFollowsStrictHostKeyChecking_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("saved");
        // The rows also cover spelling: names and values in another case, "=" instead of a space,
        // "true" for "yes" and "off" for "no". For an unknown key "accept-new" and "no" do the
        // same: save it without asking.
        QTest::newRow("yes") << "StrictHostKeyChecking yes" << false;
        QTest::newRow("true") << "stricthostkeychecking TRUE" << false;
        QTest::newRow("accept-new") << "StrictHostKeyChecking accept-new" << true;
        QTest::newRow("no") << "StrictHostKeyChecking no" << true;
        QTest::newRow("off") << "StrictHostKeyChecking=off" << true;
    }

    void anUnknownKeyFollowsStrictHostKeyChecking()
    {
        QFETCH(QString, option);
        QFETCH(bool, saved);
        QTemporaryDir profile;
        const QString knownHosts = profile.filePath("ssh/known_hosts");
        // A "yes" is at hand although no question is expected, so a strict client that wrongly
        // asked would connect and be caught here.
        auto attempt = startConnect(sessionFor(*server, option), profile.path(), {"yes"});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(attempt->io->questions.isEmpty());
        if (saved) {
            QVERIFY2(attempt->connection, qPrintable(attempt->error));
            QCOMPARE(attempt->io->said, "Saved the ssh-ed25519 key for 127.0.0.1.\n");
            QVERIFY(keygenFinds(*server, knownHosts));
            QCOMPARE(fileMode(knownHosts), 0600);
        } else {
            QVERIFY(!attempt->connection);
            QCOMPARE(attempt->error, "Host key verification failed.");
            QCOMPARE(attempt->io->said, "No matching host key is known for '127.0.0.1' (fingerprint " + fingerprint
                                            + ") and StrictHostKeyChecking is on.\n");
            QVERIFY(!QFile::exists(knownHosts));
        }
    }

    void aChangedKeyIsRefusedUnderEveryPolicy_data()
    {
        QTest::addColumn<QString>("option");
        // The null string adds no option, so this row runs the default policy.
        QTest::newRow("ask") << QString();
        QTest::newRow("yes") << "StrictHostKeyChecking yes";
        QTest::newRow("accept-new") << "StrictHostKeyChecking accept-new";
        QTest::newRow("no") << "StrictHostKeyChecking no";
    }

    void aChangedKeyIsRefusedUnderEveryPolicy()
    {
        QFETCH(QString, option);
        QTemporaryDir profile;
        const QString knownHosts = profile.filePath("ssh/known_hosts");
        // The old key has to be saved under the address the server still uses; otherwise the host
        // would merely be unknown.
        QVERIFY(writeFile(knownHosts, renewedOldLine));
        auto attempt = startConnect(sessionFor(*renewed, option), profile.path(), {"yes"});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        QCOMPARE(attempt->error, "Host key verification failed: REMOTE HOST IDENTIFICATION HAS CHANGED.");
        QVERIFY(attempt->io->questions.isEmpty());
        // As wide as the warning line between the two rules, which is 59 characters including both
        // "@".
        const QString rule(59, u'@');
        const QString banner = "\n" + rule + "\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n" + rule
            + "\nThe ssh-ed25519 key for 127.0.0.4 port " + QString::number(renewed->port())
            + " is not the one saved for it.\nSomeone could be intercepting this connection, or the server was "
              "reinstalled.\nNew fingerprint: "
            + keygenFingerprint(renewed->path("host_key.pub"))
            + "\nCheck the fingerprint with the server's administrator. If it is genuine, remove the old key in "
            + QString::fromUtf8("Tools → Manage host keys and connect again.\n");
        QCOMPARE(attempt->io->said, banner);
        // The text starts with a line break, so part 0 is empty, part 1 is the upper rule and part
        // 2 the warning line.
        QCOMPARE(attempt->io->said.split(u'\n').at(2).size(), 59);
        // The old entry is neither replaced nor joined by the new key, even under "no".
        QCOMPARE(readFile(knownHosts), renewedOldLine);
    }

    // A saved RSA key can't contradict an ed25519 one, so this is handled as an unknown key with a
    // note in front, not as a changed key.
    void aKeyOfAnotherTypeGetsANoteAndIsAskedFor()
    {
        QTemporaryDir profile;
        const QString knownHosts = profile.filePath("ssh/known_hosts");
        QProcess keygen;
        // The empty passphrase after -N keeps ssh-keygen from waiting for input.
        keygen.start("ssh-keygen", {"-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", profile.filePath("rsa")});
        QVERIFY(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
        // A public key file holds type, key and comment; known_hosts wants the address followed by
        // the first two. value() gives an empty array where a field is missing, instead of failing
        // on the index.
        const QList<QByteArray> rsa = readFile(profile.filePath("rsa.pub")).trimmed().split(' ');
        const QByteArray rsaLine = "[127.0.0.1]:" + QByteArray::number(server->port()) + ' ' + rsa.value(0) + ' '
            + rsa.value(1) + '\n';
        QVERIFY(writeFile(knownHosts, rsaLine));

        auto attempt = startConnect(sessionFor(*server), profile.path(), {"yes"});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(attempt->io->said,
                 "The saved host keys for '127.0.0.1' are of a different type than the ssh-ed25519 key the server "
                 "offered now.\n"
                     + authenticityText(*server, fingerprint) + "Saved the ssh-ed25519 key for 127.0.0.1.\n");
        const QByteArray saved = readFile(knownHosts);
        // The new key is appended: the RSA line still comes first, and two line breaks mean two
        // entries.
        QVERIFY(saved.startsWith(rsaLine));
        QCOMPARE(saved.count('\n'), 2);
    }

    void eachJumpHostIsAskedForUnderItsOwnName()
    {
        QTemporaryDir profile;
        const QString knownHosts = profile.filePath("ssh/known_hosts");
        QJsonObject session = sessionFor(*server);
        session.insert("proxyJump", hostPortText(*jump));
        auto attempt = startConnect(session, profile.path(), {"yes", "yes"});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(attempt->io->questions.size(), 2);
        // The jump host comes first because the target is reached through it. Each block carries
        // the address and fingerprint of its own server, and both keys land in the same file.
        QCOMPARE(attempt->io->said,
                 authenticityText(*jump, keygenFingerprint(jump->path("host_key.pub")))
                     + "Saved the ssh-ed25519 key for 127.0.0.2.\n" + authenticityText(*server, fingerprint)
                     + "Saved the ssh-ed25519 key for 127.0.0.1.\n");
        QVERIFY(keygenFinds(*jump, knownHosts));
        QVERIFY(keygenFinds(*server, knownHosts));
    }

    void aKnownHostsFileInTheHomeFolderIsUsed()
    {
        QTemporaryDir profile;
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        // Changes the environment of the whole process, so it is set before the connect starts and
        // kept until it is over, as "~" is resolved somewhere in between.
        qputenv("HOME", home.path().toLocal8Bit());
        auto attempt = startConnect(sessionFor(*server, "UserKnownHostsFile ~/hosts\nStrictHostKeyChecking no"),
                                    profile.path());
        WAIT_FOR_CONNECT(attempt);
        // Put back before the checks, since a failing QVERIFY returns from the test at once.
        qputenv("HOME", oldHome);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QVERIFY(keygenFinds(*server, home.filePath("hosts")));
        QCOMPARE(fileMode(home.filePath("hosts")), 0600);
        QVERIFY(!QFile::exists(profile.filePath("ssh/known_hosts")));
        // The profile's "ssh" folder is made even when the keys are saved elsewhere.
        QVERIFY(QFileInfo(profile.filePath("ssh")).isDir());
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSshHostKey)
#include "tst_ssh_hostkey.moc"
