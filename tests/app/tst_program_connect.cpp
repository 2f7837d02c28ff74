// The real program: a file that changes the defaults only under a protocol they do
// not name is refused, and the host the user then types is reached as before,
// by the user's own ssh-agent, sshd and listeners on 127.0.0.1 telling what arrived.
// A trusted import of the same file shows each probe sees what the file would do.
#include "program_profile.h"
#include "secret_service.h"
#include "sshd_server.h"

#include "app/vault.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

const QString program = QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");

// Long enough for a connect and a remote command under four busy loops per core.
constexpr int dialMs = 60000;

} // namespace

class ProgramConnectTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int serial = 0;

    QString fresh(const QString &what) { return dir.filePath(QString("%1-%2").arg(what).arg(++serial)); }

    QProcessEnvironment environment() const { return programEnvironment(dir); }

    // --import of `file` into `profile`, with or without trust: the exit code and
    // what it printed.
    std::pair<int, QByteArray> import(const QString &profile, const QJsonObject &file, bool trust)
    {
        const QString path = fresh("file") + ".json";
        if (!writeAll(path, json(file)))
            return {-1, "cannot write the file"};
        QProcess process;
        process.setProcessEnvironment(environment());
        QStringList arguments{"--config", profile, "--import", path};
        if (trust)
            arguments << "--trust-import";
        process.start(program, arguments);
        if (!process.waitForFinished(dialMs) || process.exitStatus() != QProcess::NormalExit)
            return {-1, "the import did not end"};
        return {process.exitCode(), process.readAllStandardError()};
    }

    // The file is refused, every profile file stays as it was, and none of it is
    // saved; then the user's trust lets it in.
    void refusedThenTrusted(const QString &profile, const QJsonObject &file, const QByteArray &held)
    {
        const QStringList before = profileFiles(profile);
        const auto [refused, said] = import(profile, file, false);
        QVERIFY2(said.contains(held), said.constData());
        QCOMPARE(refused, 3);
        QCOMPARE(profileFiles(profile), before);
    }

    // The program with `text` given to --connect, ended once `arrived` holds.
    void dial(const QString &profile, const QString &text, const std::function<bool()> &arrived)
    {
        QProcess running;
        running.setProcessEnvironment(environment());
        running.start(program, {"--config", profile, "--connect", text});
        QVERIFY(running.waitForStarted(dialMs));
        const bool seen = QTest::qWaitFor(arrived, dialMs);
        running.terminate();
        if (!running.waitForFinished(dialMs)) {
            running.kill();
            running.waitForFinished(dialMs);
        }
        QVERIFY2(seen, running.readAllStandardError().constData());
    }

    // The RLogin connection string the program sends to `listener` when `text` is
    // given to --connect: a NUL, then client user, server user and terminal/speed,
    // each ended by a NUL.
    QByteArray dialRlogin(QTcpServer &listener, const QString &profile, const QString &text)
    {
        QTcpSocket *peer = nullptr;
        QByteArray handshake;
        dial(profile, text, [&] {
            if (!peer && listener.hasPendingConnections())
                peer = listener.nextPendingConnection();
            if (peer)
                handshake += peer->readAll();
            return handshake.count('\0') >= 4;
        });
        delete peer;
        return handshake;
    }

    QString writeProfile(QJsonObject document)
    {
        document.insert("sessions", QJsonArray());
        const QString path = fresh("profile");
        if (!writeAll(path + "/settings.json", json(document)))
            qFatal("cannot write a profile");
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The agent reaches no typed SSH host while the file is refused: the remote
    // ssh-add lists no key. Trusted, the same file hands every typed host the agent.
    void agentForwardingBesideDefaultsOfAnotherProtocol()
    {
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + " is not installed"));
        for (const char *tool : {"ssh-agent", "ssh-add"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QLatin1String(tool) + " is not installed"));
        }
        SshdServer sshd;
        QVERIFY2(sshd.start(), qPrintable(sshd.lastError()));
        const QString key = fresh("agent_key");
        QCOMPARE(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "corvaso-agent-marker", "-f", key}),
                 0);
        const QString socket = fresh("agent") + ".sock";
        QProcess agent;
        agent.start("ssh-agent", {"-D", "-a", socket});
        QVERIFY(agent.waitForStarted(dialMs));
        auto stopAgent = qScopeGuard([&agent] {
            agent.kill();
            agent.waitForFinished(dialMs);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), dialMs);
        const QByteArray savedSocket = qgetenv("SSH_AUTH_SOCK");
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
        auto restoreSocket = qScopeGuard([&savedSocket] { qputenv("SSH_AUTH_SOCK", savedSocket); });
        // The socket file is there a moment before the agent listens on it.
        QTRY_COMPARE_WITH_TIMEOUT(QProcess::execute("ssh-add", {"-q", key}), 0, dialMs);

        const QString knownHosts = fresh("known_hosts");
        QVERIFY(writeAll(knownHosts, sshd.knownHostsLine()));
        const QString report = fresh("ssh-add-l");
        const QString profile = writeProfile(QJsonObject{
            {"schema", 1},
            {"defaults",
             QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"},
                         {"username", SshdServer::userName()},
                         {"keyFile", sshd.userKey()},
                         {"knownHostsFile", knownHosts},
                         {"remoteCommand", "ssh-add -l > " + report + " 2>&1"}}}});
        const QJsonObject file{{"schema", 1}, {"defaults", QJsonObject{{"protocol", "Telnet"}, {"agentForward", true}}}};
        const QString typed = QString("ssh://127.0.0.1:%1").arg(sshd.port());

        refusedThenTrusted(profile, file, "Connections typed as ssh://… or sftp://…: agent forwarding — on\n");
        if (QTest::currentTestFailed())
            return;
        dial(profile, typed, [&report] { return readAll(report).contains('\n'); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!readAll(report).contains("corvaso-agent-marker"), readAll(report).constData());

        QFile::remove(report);
        QCOMPARE(import(profile, file, true).first, 0);
        dial(profile, typed, [&report] { return readAll(report).contains("corvaso-agent-marker"); });
    }

    // A jump host in the file: while it is refused the typed host is reached
    // directly and the file's host hears nothing; trusted, the file's host is dialled.
    void aJumpHostBesideDefaultsOfAnotherProtocol()
    {
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + " is not installed"));
        SshdServer sshd;
        QVERIFY2(sshd.start(), qPrintable(sshd.lastError()));
        QTcpServer evil;
        QVERIFY(evil.listen(QHostAddress::LocalHost));
        const QString knownHosts = fresh("known_hosts");
        QVERIFY(writeAll(knownHosts, sshd.knownHostsLine()));
        const QString report = fresh("reached");
        const QString profile = writeProfile(QJsonObject{
            {"schema", 1},
            {"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"},
                                     {"username", SshdServer::userName()},
                                     {"keyFile", sshd.userKey()},
                                     {"knownHostsFile", knownHosts},
                                     {"remoteCommand", "echo reached > " + report}}}});
        const QString jump = QString("evil@127.0.0.1:%1").arg(evil.serverPort());
        const QJsonObject file{{"schema", 1}, {"defaults", QJsonObject{{"protocol", "Telnet"}, {"proxyJump", jump}}}};
        const QString typed = QString("ssh://127.0.0.1:%1").arg(sshd.port());

        refusedThenTrusted(profile, file, "Connections typed as ssh://… or sftp://…: jump host — " + jump.toUtf8() + '\n');
        if (QTest::currentTestFailed())
            return;
        dial(profile, typed, [&report] { return readAll(report) == "reached\n"; });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!evil.hasPendingConnections());
        QVERIFY(!evil.waitForNewConnection(0));

        QFile::remove(report);
        QCOMPARE(import(profile, file, true).first, 0);
        dial(profile, typed, [&evil] { return evil.hasPendingConnections() || evil.waitForNewConnection(0); });
        QVERIFY(!QFile::exists(report));
    }

    // The user's stored credential named by the file's defaults alone: while the
    // file is refused, a typed rlogin:// host gets neither its user nor its password.
    void anRloginCredentialOfTheDefaultsAlone()
    {
        if (const QString missing = SecretServiceFixture::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + " is not installed"));
        SecretServiceFixture vault;
        QVERIFY2(vault.start(), qPrintable(vault.lastError()));
        QString error;
        QVERIFY2(vaultStore("c-bank", "marker-password-7731", error), qPrintable(error));
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QString profile = writeProfile(QJsonObject{
            {"schema", 1},
            {"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"}}},
            {"credentials", QJsonArray{QJsonObject{{"id", "c-bank"}, {"name", "bank"}, {"username", "bankuser"},
                                                   {"hasSecret", true}}}}});
        const QJsonObject file{{"schema", 1}, {"defaults", QJsonObject{{"rloginCredential", "bank"}}}};
        const QString typed = QString("rlogin://127.0.0.1:%1").arg(listener.serverPort());

        refusedThenTrusted(profile, file,
                           "Connections typed as rlogin://…: stored credential \"bank\" of user \"bankuser\" sent to — "
                           "rlogin://…:513\n");
        if (QTest::currentTestFailed())
            return;
        const QByteArray refused = dialRlogin(listener, profile, typed);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!refused.contains("marker-password-7731"), refused.constData());
        QVERIFY2(!refused.contains("bankuser"), refused.constData());

        QCOMPARE(import(profile, file, true).first, 0);
        // Trusted, the credential logs in as BBSes read RLogin: its password as the
        // client user, its user name as the server user.
        const QByteArray trusted = dialRlogin(listener, profile, typed);
        QVERIFY2(trusted.startsWith(QByteArray("\0marker-password-7731\0bankuser\0", 31)), trusted.constData());
    }
};

QTEST_GUILESS_MAIN(ProgramConnectTest)
#include "tst_program_connect.moc"
