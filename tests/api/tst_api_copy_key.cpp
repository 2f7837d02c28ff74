// A public key installed over the socket on sshd at 127.0.0.1: the password question of
// the login panel is answered through the API, and the key then lets the user in.
#include "api_client.h"
#include "api_settings_file.h"
#include "ssh_login_fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// An account of its own with a home and a POSIX shell, so the installation script has
// somewhere to write and no other test program's account is touched meanwhile.
const QString keysUser = QStringLiteral("corvaso-apikeys");
const QString keysHome = QStringLiteral("/var/tmp/corvaso-apikeys");
const QString keysPassword = QStringLiteral("Api-Keys-Go-9");

QString ensureKeysUser()
{
    return ensureShellUser(keysUser, keysHome, keysPassword);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstApiCopyKey : public QObject {
    Q_OBJECT

    SshdServer sshd;
    QTemporaryDir profile;
    QTemporaryDir keys;
    std::unique_ptr<MainWindow> window;
    QString copy;
    int threadsBefore = 0;

    QJsonObject call(const QJsonObject &request) { return windowCall(*window, copy, request); }
    QJsonObject state() { return call({{"op", "copykey.state"}}).value("result").toObject(); }

    QJsonObject session() const
    {
        QFile hosts(profile.filePath("known_hosts"));
        if (hosts.open(QIODevice::WriteOnly | QIODevice::Truncate))
            hosts.write(sshd.knownHostsLine());
        return {{"name", "keys"},         {"protocol", "SSH2"}, {"host", sshd.host()},
                {"port", sshd.port()},    {"username", keysUser}, {"auth", "password"},
                {"knownHostsFile", hosts.fileName()}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + " is not installed"));
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        qunsetenv("SSH_AUTH_SOCK");
        sshd.settings = {QStringLiteral("AuthorizedKeysFile .ssh/authorized_keys"),
                         QStringLiteral("PasswordAuthentication yes")};
        QVERIFY2(sshd.start(), qPrintable(sshd.lastError()));
        QVERIFY(runQuietly(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "api key", "-f",
                                                           keys.filePath("id_api")}));
        threadsBefore = workerThreads();
    }

    void init()
    {
        QDir(keysHome + QStringLiteral("/.ssh")).removeRecursively();
        window = std::make_unique<MainWindow>(profile.path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        window.reset();
        // No key installation's worker outlives its window.
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() <= threadsBefore, 20000);
    }

    void theKeyIsInstalledOnceThePasswordIsAnswered()
    {
        copy = apiResult(*window, {{"op", "copykey.run"}, {"profile", session()}, {"key", keys.filePath("id_api.pub")}})
                   .value("window")
                   .toString();
        QCOMPARE(copy.size(), 36);
        QTRY_VERIFY_WITH_TIMEOUT(state().value("asking") == QJsonValue(true), 30000);
        const QJsonObject asking = state();
        QCOMPARE(asking.value("done"), QJsonValue(false));
        QCOMPARE(asking.value("ok"), QJsonValue(false));
        QVERIFY2(asking.value("log").toString().contains("assword"), qPrintable(asking.value("log").toString()));

        QCOMPARE(call({{"op", "copykey.answer"}, {"text", keysPassword}}).value("result").toObject(),
                 (QJsonObject{{"sent", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(state().value("done") == QJsonValue(true), 60000);
        const QJsonObject ended = state();
        QVERIFY2(ended.value("ok").toBool(), qPrintable(ended.value("result").toString()));
        QVERIFY(!ended.value("result").toString().isEmpty());
        QCOMPARE(ended.value("asking"), QJsonValue(false));
        // A session that is not saved cannot keep the key: nothing may promise it will use it.
        QVERIFY2(!ended.value("result").toString().contains("will now log in without a password"),
                 qPrintable(ended.value("result").toString()));
        const QByteArray installed = contentOf(keysHome + "/.ssh/authorized_keys");
        QVERIFY2(installed.contains(contentOf(keys.filePath("id_api.pub")).trimmed()), installed.constData());

        // Any other name of the family reads the same state; nothing is waiting any more.
        QCOMPARE(call({{"op", "copykey.whatever"}}).value("result").toObject(), ended);
        QCOMPARE(apiErrorText(call({{"op", "copykey.answer"}, {"text", "again"}})),
                 QStringLiteral("No question is waiting"));
        QCOMPARE(call({{"op", "sftp.close"}}).value("result").toObject(), (QJsonObject{{"closed", true}}));
        QTRY_COMPARE_WITH_TIMEOUT(apiErrorText(call({{"op", "copykey.state"}})), QStringLiteral("No such window"), 5000);
    }

    // The check login used the new key alone; a saved session that names no private key
    // takes that one, in the file, so that after a restart, with no agent holding the
    // key, it still logs in without a password.
    void aSavedSessionWithoutAKeyKeepsTheKeyThatLoggedIn()
    {
        QTemporaryDir saving;
        QJsonObject saved = session();
        saved.insert("id", "6c1f0e52-0000-4000-8000-0000000000c1");
        saved.remove("auth");  // the usual order: keys first, then the password
        QVERIFY(writeSettingsFile(saving.path(), {{"sessions", QJsonArray{saved}},
                                                  {"global", QJsonObject{{"confirmClose", false}}}}));
        window = std::make_unique<MainWindow>(saving.path(), false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString privateKey = keys.filePath("id_api");
        copy = apiResult(*window, {{"op", "copykey.run"}, {"profileId", saved.value("id")}, {"key", privateKey + ".pub"}})
                   .value("window")
                   .toString();
        QCOMPARE(copy.size(), 36);
        QTRY_VERIFY_WITH_TIMEOUT(state().value("asking") == QJsonValue(true), 30000);
        QVERIFY2(state().value("log").toString().contains("assword"), qPrintable(state().value("log").toString()));
        QCOMPARE(call({{"op", "copykey.answer"}, {"text", keysPassword}}).value("result").toObject(),
                 (QJsonObject{{"sent", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(state().value("done") == QJsonValue(true), 60000);
        const QString result = state().value("result").toString();
        QVERIFY2(result.endsWith("\nA test login with the key worked: " + privateKey
                                 + " is now this session's private key, so it will now log in without a password."),
                 qPrintable(result));

        // A later run reads it from the file, and the session logs in with it alone.
        window.reset();
        Config reread(saving.path());
        QVERIFY2(reread.load(), qPrintable(reread.error));
        const QJsonObject stored = reread.session(saved.value("id").toString());
        QCOMPARE(stored.value("keyFile").toString(), privateKey);
        QVERIFY(qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"));
        auto attempt = startConnect(reread.effective(stored), saving.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(attempt->io->questions, QStringList());
    }
};

QTEST_MAIN(TstApiCopyKey)
#include "tst_api_copy_key.moc"
