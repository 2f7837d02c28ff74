/*
 * Logs in to real sshd servers on loopback addresses and checks which methods the client tries,
 * what it asks and what it tells the user. initTestCase() makes the keys, certificates and
 * authorised keys once. A test then starts its server, builds a profile with sessionFor(), and
 * runs startConnect() with prepared answers; the finished attempt holds the connection or error,
 * the questions and the text said. The server's log is the second witness, showing which method or
 * key really let the user in. It is written by another process, so a log check first has to wait
 * for its line.
 */
#include "ssh_login_fixture.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

namespace {

QString authUser() { return passwordUser(); }
const QString rightPassword = passwordUserPassword();
const QString keyPassphrase = QStringLiteral("Open-Sesame-4");

// What the login said to the user, after the note that the new host key was saved.
QString loginText(const ConnectAttempt &attempt)
{
    // Without the multiline option "^" matches the very start alone, so one leading note is cut
    // and later text stays. The notes come up because the servers start with an empty trust file.
    static const QRegularExpression saved(QStringLiteral("^Saved the \\S+ key for \\S+\\.\n"));
    // remove() changes the string in place, so it works on a copy and the attempt keeps its full
    // text.
    return QString(attempt.io->said).remove(saved);
}

} // namespace

class TestSshAuth : public QObject {
    Q_OBJECT

    // Keys, certificates and authorised keys live in a folder the test account can
    // read, since sshd reads authorised keys as that user.
    QTemporaryDir keys;
    QTemporaryDir profile;
    // A member, so that cleanup() can still stop it when a failed check leaves the test early.
    std::unique_ptr<QProcess> agent;

    QString key(const QString &name) const { return keys.filePath(name); }

    // Writes the private key under the given name and the public one beside it with ".pub" added.
    // An empty passphrase leaves the private key unencrypted.
    bool keygen(const QString &name, const QString &type, const QString &passphrase = QString())
    {
        return runQuietly(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), type,
                                                         QStringLiteral("-N"), passphrase, QStringLiteral("-C"),
                                                         name, QStringLiteral("-f"), key(name)});
    }

    // Signs the public key of that name with the "ca" key, which must exist by then, and leaves
    // the result in "<name>-cert.pub". The identity given with -I is what sshd logs, so tests can
    // tell the certificates apart, and -n makes the certificate valid for the test account alone.
    bool certify(const QString &name)
    {
        return runQuietly(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-s"), key(QStringLiteral("ca")), QStringLiteral("-I"),
                           QStringLiteral("corvaso-test-") + name, QStringLiteral("-n"), authUser(),
                           key(name + QStringLiteral(".pub"))});
    }

    // A server for the test account with the given sshd_config lines in front.
    std::unique_ptr<SshdServer> server(QStringList settings)
    {
        auto sshd = std::make_unique<SshdServer>();
        // The log checks rely on this level: it also brings in steps that do not complete a login,
        // such as "Partial publickey".
        settings << QStringLiteral("LogLevel VERBOSE");
        sshd->settings = settings;
        // Callers have to check for null before they use the server.
        if (!sshd->start())
            return nullptr;
        return sshd;
    }

    QJsonObject sessionFor(const SshdServer &sshd, const QString &options = QString()) const
    {
        // A new host key is accepted and saved without asking, so the recorded questions are the
        // login's own.
        QString lines = QStringLiteral("StrictHostKeyChecking accept-new");
        if (!options.isEmpty())
            lines += u'\n' + options;
        return {{"protocol", "SSH2"}, {"host", sshd.host()}, {"port", sshd.port()},
                {"username", authUser()}, {"sshOptions", lines},
                // Each server's own trust file: a later server may get the same port.
                {"knownHostsFile", sshd.path(QStringLiteral("known_hosts"))}};
    }

    static QString passwordPrompt(const SshdServer &sshd)
    {
        return authUser() + u'@' + sshd.host() + QStringLiteral("'s password: ");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips the whole class, so no test has to look for the programs or the
        // account again.
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
        if (const QString why = ensurePasswordUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // Only the agent a test starts may take part.
        qunsetenv("SSH_AUTH_SOCK");
        // Others may list and enter the folder but not write to it: sshd's strict mode rejects
        // authorised keys in a place that others can write to.
        QVERIFY(QFile::setPermissions(keys.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                       | QFile::ExeGroup));
        // The keys have fixed roles. user_key is authorised and opens without a passphrase,
        // other_key is never authorised, locked_key is authorised but needs its passphrase, and
        // ecdsa_key is the authorised one that is not Ed25519.
        QVERIFY(keygen(QStringLiteral("user_key"), QStringLiteral("ed25519")));
        QVERIFY(keygen(QStringLiteral("other_key"), QStringLiteral("ed25519")));
        QVERIFY(keygen(QStringLiteral("locked_key"), QStringLiteral("ed25519"), keyPassphrase));
        QVERIFY(keygen(QStringLiteral("ecdsa_key"), QStringLiteral("ecdsa")));
        QVERIFY(keygen(QStringLiteral("host_ecdsa"), QStringLiteral("ecdsa")));
        // The signing key has to exist before the certify() calls below.
        QVERIFY(keygen(QStringLiteral("ca"), QStringLiteral("ed25519")));
        for (const char *name : {"user_key", "other_key", "locked_key"})
            QVERIFY(certify(QLatin1StringView(name)));
        QFile authorised(key(QStringLiteral("authorized_keys")));
        QVERIFY(authorised.open(QIODevice::WriteOnly));
        // other_key is left out on purpose: a login with a profile that names it must have come
        // about by other means. A public key file ends with a line feed, so joining the files
        // gives one key per line.
        for (const char *name : {"user_key.pub", "locked_key.pub", "ecdsa_key.pub"}) {
            QFile publicKey(key(QLatin1StringView(name)));
            QVERIFY(publicKey.open(QIODevice::ReadOnly));
            authorised.write(publicKey.readAll());
        }
        // Closing writes out what is still buffered, before any server reads the file.
        authorised.close();
        // Private keys stay the owner's: sshd and ssh-add refuse readable ones.
        for (const QString &name : QDir(keys.path()).entryList({"*.pub", "authorized_keys"}, QDir::Files))
            QFile::setPermissions(key(name), QFile::permissions(key(name)) | QFile::ReadOther | QFile::ReadGroup);
    }

    // Runs after each test, failed ones included, so that an agent started by one test cannot log
    // in another.
    void cleanup()
    {
        if (agent) {
            agent->kill();
            // Waits for the end of the process, as a QProcess should not be destroyed while its
            // program is running.
            agent->waitForFinished(3000);
            agent.reset();
        }
        qunsetenv("SSH_AUTH_SOCK");
    }

    void thePasswordIsAskedUpToThreeTimes_data()
    {
        QTest::addColumn<QStringList>("answers");
        // How many times the server turns a password down, which is also the number of "please try
        // again" lines expected.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QString>("error");
        QTest::newRow("right on the third try") << QStringList{"wrong", "still wrong", rightPassword} << 2 << QString();
        QTest::newRow("three wrong") << QStringList{"wrong", "still wrong", "wrong again"} << 3
                                     << "Permission denied (publickey,password).";
        // With no answer prepared the first question is given up. Nothing was sent, so nothing is
        // refused, yet the final error is the same as after three wrong passwords.
        QTest::newRow("question abandoned") << QStringList{} << 0 << "Permission denied (publickey,password).";
    }

    void thePasswordIsAskedUpToThreeTimes()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, refusals);
        QFETCH(QString, error);
        auto sshd = server({QStringLiteral("PasswordAuthentication yes")});
        QVERIFY(sshd);
        QJsonObject session = sessionFor(*sshd);
        session.insert("auth", "password");
        auto attempt = startConnect(session, profile.path(), answers);
        WAIT_FOR_CONNECT(attempt);
        QCOMPARE(attempt->error, error);
        // A connection and an error exclude each other: exactly one of them is the outcome.
        QCOMPARE(bool(attempt->connection), error.isEmpty());
        QCOMPARE(loginText(*attempt), QStringLiteral("Permission denied, please try again.\n").repeated(refusals));
        // Both rows with answers use up all three. The row without any stops at the first
        // question.
        const int asked = answers.isEmpty() ? 1 : 3;
        QCOMPARE(attempt->io->questions, QStringList(asked, passwordPrompt(*sshd)));
        // False means that typed characters are not shown.
        QCOMPARE(attempt->io->echoes, QList<bool>(asked, false));
        if (error.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(sshd->log().contains("Accepted password for " + authUser().toLatin1()), 5000);
    }

    void aMethodNotNamedExactlyIsNeverTried()
    {
        auto sshd = server({QStringLiteral("PasswordAuthentication yes")});
        QVERIFY(sshd);
        QJsonObject session = sessionFor(*sshd);
        // Method names are compared with their case. "Password" matches none, so nothing is asked
        // although the right password is ready and the server would take it.
        session.insert("auth", "Password");
        auto attempt = startConnect(session, profile.path(), {rightPassword});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        QVERIFY(attempt->io->questions.isEmpty());
        // The brackets list what the server offers, not what the client tried.
        QCOMPARE(attempt->error, "Permission denied (publickey,password).");
    }

    void aPartialSuccessLeadsToTheNextFactor_data()
    {
        QTest::addColumn<QString>("methods");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QStringList>("answers");
        // How the log line of the last factor begins; the account name is added in the test.
        QTest::addColumn<QByteArray>("accepted");
        QTest::newRow("public key, then password") << "publickey,password" << QString() << QStringList{rightPassword}
                                                  << QByteArray("Accepted password for ");
        // The method already used is offered again for the second factor.
        QTest::newRow("two public keys") << "publickey,publickey" << "ecdsa_key" << QStringList{}
                                         << QByteArray("Accepted publickey for ");
    }

    void aPartialSuccessLeadsToTheNextFactor()
    {
        QFETCH(QString, methods);
        QFETCH(QString, identity);
        QFETCH(QStringList, answers);
        QFETCH(QByteArray, accepted);
        // The comma in AuthenticationMethods makes the server demand both factors in turn, so the
        // first one alone ends in a partial success.
        auto sshd = server({"AuthenticationMethods " + methods, QStringLiteral("PasswordAuthentication yes"),
                            "AuthorizedKeysFile " + key(QStringLiteral("authorized_keys"))});
        QVERIFY(sshd);
        // In the two-key row this names the second key. The first is set through "keyFile" below
        // and is the same in both rows.
        QJsonObject session = sessionFor(*sshd, identity.isEmpty() ? QString() : "IdentityFile " + key(identity));
        session.insert("keyFile", key(QStringLiteral("user_key")));
        auto attempt = startConnect(session, profile.path(), answers);
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        // The key steps ask nothing, so there are as many questions as prepared answers: one in
        // the password row, none in the other.
        QCOMPARE(attempt->io->questions.size(), answers.size());
        if (!answers.isEmpty())
            QCOMPARE(attempt->io->questions, QStringList{passwordPrompt(*sshd)});
        const QByteArray user = authUser().toLatin1();
        QTRY_VERIFY_WITH_TIMEOUT(sshd->log().contains(accepted + user), 5000);
        // No waiting is needed from here on: the first factor was logged before the final
        // "Accepted" line that has just been found.
        QVERIFY(sshd->log().contains("Partial publickey for " + user));
        // The fingerprint shows that user_key was among the keys used, which the word "publickey"
        // alone would not tell.
        QVERIFY(sshd->log().contains(keygenFingerprint(key(QStringLiteral("user_key.pub"))).toLatin1()));
    }

    void kerberosGoesFirstWhenAskedFor_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("said");
        QTest::newRow("gssapi on") << QString()
                                   << "Kerberos (GSSAPI) login was not accepted; trying the other methods.\n";
        // The profile's "gssapi" setting is on in both rows, so this one shows that the option
        // line overrides it. Kerberos is then not tried and there is nothing to report.
        QTest::newRow("switched off by its option line") << "GSSAPIAuthentication no" << QString();
    }

    void kerberosGoesFirstWhenAskedFor()
    {
        QFETCH(QString, options);
        QFETCH(QString, said);
        // The server has to offer GSSAPI, or the client would have no reason to try it.
        auto sshd = server({QStringLiteral("GSSAPIAuthentication yes"), QStringLiteral("PasswordAuthentication yes")});
        QVERIFY(sshd);
        QJsonObject session = sessionFor(*sshd, options);
        session.insert("auth", "password");
        session.insert("gssapi", true);
        auto attempt = startConnect(session, profile.path(), {rightPassword});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(loginText(*attempt), said);
        // The failed Kerberos attempt must not use up the password: it is asked once and the login
        // goes on.
        QCOMPARE(attempt->io->questions, QStringList{passwordPrompt(*sshd)});
    }

    void anIdentityThatCannotBeUsedIsSkippedWithItsReason_data()
    {
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("said");
        QTest::newRow("missing file") << "no_such_key" << QString() << "The key file %1 does not exist.\n";
        // The file exists and can be read, but it holds public keys and no private one.
        QTest::newRow("not a key") << "authorized_keys" << QString() << "Could not load private key %1.\n";
        // No key file is set here, and the name "ca.pub" does not lead to a private key either, so
        // the certificate cannot be used.
        QTest::newRow("certificate without its key") << QString() << "ca.pub"
                                                     << "The certificate needs its private key: set the private "
                                                        "key on the SSH2 page.\n";
    }

    void anIdentityThatCannotBeUsedIsSkippedWithItsReason()
    {
        QFETCH(QString, keyFile);
        QFETCH(QString, certificate);
        QFETCH(QString, said);
        auto sshd = server({"AuthorizedKeysFile " + key(QStringLiteral("authorized_keys"))});
        QVERIFY(sshd);
        // user_key stands behind the unusable identity as the next one to try, and the server
        // would accept it.
        QJsonObject session = sessionFor(*sshd, "IdentityFile " + key(QStringLiteral("user_key")));
        session.insert("keyFile", keyFile.isEmpty() ? QString() : key(keyFile));
        session.insert("certificateFile", certificate.isEmpty() ? QString() : key(certificate));
        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        // A file that cannot be loaded as a key must not lead to a passphrase question.
        QVERIFY(attempt->io->questions.isEmpty());
        // %1 becomes the path of the key file. The certificate's message has no %1, so arg()
        // leaves its text unchanged.
        QCOMPARE(loginText(*attempt), said.arg(key(keyFile)));
        // The next identity still logs in, unless a certificate was asked for.
        QCOMPARE(bool(attempt->connection), certificate.isEmpty());
    }

    void keyboardInteractiveAsksTheServersQuestions()
    {
        // The password question comes from PAM on the server, so both lines are needed.
        auto sshd = server({QStringLiteral("UsePAM yes"), QStringLiteral("KbdInteractiveAuthentication yes")});
        QVERIFY(sshd);
        QJsonObject session = sessionFor(*sshd);
        session.insert("auth", "keyboard-interactive");
        auto attempt = startConnect(session, profile.path(), {rightPassword});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        // The server's own prompt, headed by the account it is for.
        QCOMPARE(attempt->io->questions, QStringList{"(" + authUser() + u'@' + sshd->host() + ") Password: "});
        QCOMPARE(attempt->io->echoes, QList<bool>{false});
        // The log names the method, which proves that the login did not go through plain password
        // authentication.
        QTRY_VERIFY_WITH_TIMEOUT(sshd->log().contains("Accepted keyboard-interactive/pam for "
                                                      + authUser().toLatin1()),
                                 5000);
    }

    // Through a jump host two servers ask for a password, one after the other: each
    // question names the host it is for, whatever method asks it.
    void eachHopOfAChainNamesItselfWhenItAsks_data()
    {
        QTest::addColumn<QString>("auth");
        // %1 stands for "user@host" of the server that is asking.
        QTest::addColumn<QString>("question");
        QTest::newRow("keyboard-interactive") << "keyboard-interactive" << "(%1) Password: ";
        QTest::newRow("password") << "password" << "%1's password: ";
    }

    void eachHopOfAChainNamesItselfWhenItAsks()
    {
        QFETCH(QString, auth);
        QFETCH(QString, question);
        // Two loopback addresses, because with the same host for both the questions would look
        // alike and their order could not be checked.
        SshdServer jump(QStringLiteral("127.0.0.2"));
        SshdServer target(QStringLiteral("127.0.0.3"));
        for (SshdServer *server : {&jump, &target}) {
            server->settings = {QStringLiteral("UsePAM yes"), QStringLiteral("KbdInteractiveAuthentication yes"),
                                QStringLiteral("PasswordAuthentication yes")};
            QVERIFY2(server->start(), qPrintable(server->host() + ": " + server->lastError()));
        }
        QJsonObject session = sessionFor(target);
        session.insert("auth", auth);
        // The jump host is written as user@host:port, since the test server listens on a port of
        // its own.
        session.insert("proxyJump", authUser() + "@" + jump.host() + ":" + QString::number(jump.port()));
        // One answer per hop. Both servers know the same account, so the password is the same.
        auto attempt = startConnect(session, profile.path(), {rightPassword, rightPassword});
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        // The jump host asks first, as the target is reached through it. Both questions have the
        // row's form, so the chosen method applies to the jump host as well.
        QCOMPARE(attempt->io->questions, (QStringList{QString(question).replace("%1", authUser() + "@" + jump.host()),
                                                      QString(question).replace("%1", authUser() + "@" + target.host())}));
    }

    void aKeyPassphraseIsAskedThreeTimes_data()
    {
        QTest::addColumn<QStringList>("answers");
        // How many passphrases are wrong, which decides the text the user is shown.
        QTest::addColumn<int>("wrong");
        // The public key whose fingerprint the server must log, and so the identity that really
        // got in.
        QTest::addColumn<QString>("usedKey");
        QTest::newRow("three wrong, then the next identity")
            << QStringList{"no", "nope", "never"} << 3 << "user_key.pub";
        QTest::newRow("right on the third try") << QStringList{"no", "nope", keyPassphrase} << 2 << "locked_key.pub";
    }

    void aKeyPassphraseIsAskedThreeTimes()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, wrong);
        QFETCH(QString, usedKey);
        auto sshd = server({"AuthorizedKeysFile " + key(QStringLiteral("authorized_keys"))});
        QVERIFY(sshd);
        const QString locked = key(QStringLiteral("locked_key"));
        // user_key is the second identity. It takes over when the locked key is given up after
        // three tries.
        QJsonObject session = sessionFor(*sshd, "IdentityFile " + key(QStringLiteral("user_key")));
        session.insert("keyFile", locked);
        auto attempt = startConnect(session, profile.path(), answers);
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        // Three questions in both rows, with no fourth after the last wrong answer.
        QCOMPARE(attempt->io->questions, QStringList(3, "Enter passphrase for key '" + locked + "': "));
        // The third wrong answer also gets the "try again" line, followed by the note that the key
        // was given up. So 3 wrong answers give four lines, and 2 give just two.
        QString said = QStringLiteral("Wrong passphrase, try again.\n").repeated(wrong);
        if (wrong == 3)
            said += "Could not load private key " + locked + ".\n";
        QCOMPARE(loginText(*attempt), said);
        QTRY_VERIFY_WITH_TIMEOUT(sshd->log().contains(keygenFingerprint(key(usedKey)).toLatin1()), 5000);
    }

    void fipsModeSkipsAnEd25519KeyForAnEcdsaKey()
    {
        // The server gets an ECDSA host key, so that its own key is not an Ed25519 one that the
        // policy would rule out.
        auto sshd = server({"HostKey " + key(QStringLiteral("host_ecdsa")),
                            "AuthorizedKeysFile " + key(QStringLiteral("authorized_keys"))});
        QVERIFY(sshd);
        // The Ed25519 key is authorised too: only the policy keeps it out.
        const QString ed25519 = key(QStringLiteral("user_key"));
        // The ECDSA key is the second identity, and the one that has to log in.
        QJsonObject session = sessionFor(*sshd, "IdentityFile " + key(QStringLiteral("ecdsa_key")));
        session.insert("keyFile", ed25519);
        session.insert("fipsAlgorithms", true);
        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        QCOMPARE(loginText(*attempt), "FIPS mode: " + ed25519
                                        + " is an Ed25519 key, which is not a FIPS-approved algorithm. Use an ECDSA "
                                          "(nistp256/384/521) or RSA key.\n");
        QTRY_VERIFY_WITH_TIMEOUT(sshd->log().contains(keygenFingerprint(key(QStringLiteral("ecdsa_key.pub"))).toLatin1()),
                                 5000);
        // The session is already in the log at this point, so a missing Ed25519 fingerprint means
        // that the key was not even offered.
        QVERIFY(!sshd->log().contains(keygenFingerprint(key(QStringLiteral("user_key.pub"))).toLatin1()));
    }

    void anEd25519CertificateLogsInThroughTheBuiltInAgent_data()
    {
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QStringList>("answers");
        QTest::newRow("certificate and key") << "user_key" << "user_key-cert.pub" << QStringList{};
        // With no key file set, the private key is found from the certificate's name:
        // "user_key-cert.pub" leads to "user_key".
        QTest::newRow("key named by the certificate") << "" << "user_key-cert.pub" << QStringList{};
        // The passphrase has to be asked for here too, before the key can be used with its
        // certificate.
        QTest::newRow("passphrase-protected key") << "locked_key" << "locked_key-cert.pub"
                                                  << QStringList{keyPassphrase};
    }

    void anEd25519CertificateLogsInThroughTheBuiltInAgent()
    {
        QFETCH(QString, keyFile);
        QFETCH(QString, certificate);
        QFETCH(QStringList, answers);
        // Plain keys are switched off on the server, so a certificate signed by the trusted key is
        // the one way in.
        auto sshd = server({"TrustedUserCAKeys " + key(QStringLiteral("ca.pub")),
                            QStringLiteral("AuthorizedKeysFile none")});
        QVERIFY(sshd);
        QJsonObject session = sessionFor(*sshd);
        session.insert("keyFile", keyFile.isEmpty() ? QString() : key(keyFile));
        session.insert("certificateFile", key(certificate));
        // The baseline is taken after the server has started and before the attempt, so whatever
        // the server object holds open is not mistaken for a leak of the session.
        const int threads = runningThreads();
        const int descriptors = openDescriptors();
        auto attempt = startConnect(session, profile.path(), answers);
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error));
        // A login that works has nothing to tell the user apart from the saved host key.
        QVERIFY2(loginText(*attempt).isEmpty(), qPrintable(loginText(*attempt)));
        QTRY_VERIFY_WITH_TIMEOUT(sshd->log().contains("Accepted publickey for " + authUser().toLatin1()), 5000);
        // The key type in the log shows that the certificate was presented and not the bare key.
        QVERIFY(sshd->log().contains("ED25519-CERT"));
        // section() cuts at the first dash: "user_key-cert.pub" gives "user_key", so the log must
        // contain "ID corvaso-test-user_key", the identity set in certify().
        QVERIFY(sshd->log().contains("ID corvaso-test-" + certificate.section(u'-', 0, 0).toLatin1()));
        // Closing the session ends the agent with it.
        attempt->connection.reset();
        attempt.reset();
        // Threads and descriptors are given back a little later, so both counts are polled until
        // they return to the baseline.
        QTRY_COMPARE_WITH_TIMEOUT(runningThreads(), threads, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptors, 5000);
    }

    void aCertificateOfAnotherKeyIsRefusedBeforeAnyAgentStarts()
    {
        // The server would take other_key's certificate, which the trusted key has signed. The
        // refusal therefore comes from the client, which finds that the private key is a different
        // one.
        auto sshd = server({"TrustedUserCAKeys " + key(QStringLiteral("ca.pub")),
                            QStringLiteral("AuthorizedKeysFile none")});
        QVERIFY(sshd);
        const QString certificate = key(QStringLiteral("other_key-cert.pub"));
        QJsonObject session = sessionFor(*sshd);
        session.insert("keyFile", key(QStringLiteral("user_key")));
        session.insert("certificateFile", certificate);
        const int threads = runningThreads();
        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY(!attempt->connection);
        QCOMPARE(loginText(*attempt), "The certificate " + certificate + " does not match its private key.\n");
        // The server's plain refusal is followed by advice for the user. Just the beginning is
        // pinned, so the advice may go on after it.
        QVERIFY2(attempt->error.startsWith("Permission denied (publickey).\nThis server requires an authorised SSH "
                                           "key."),
                 qPrintable(attempt->error));
        attempt.reset();
        // No thread is left over from the failed attempt.
        QTRY_COMPARE_WITH_TIMEOUT(runningThreads(), threads, 5000);
        QVERIFY(!sshd->log().contains("Accepted publickey"));
    }

    void theUsersAgentIsTriedFirst_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<bool>("loggedIn");
        // other_key is not authorised, so this login can succeed only through user_key in the
        // agent.
        QTest::newRow("agent allowed") << QString() << "other_key" << true;
        QTest::newRow("automatic login uses the agent") << QString() << QString() << true;
        // The same profile and agent as in the first row: the option alone turns success into
        // failure.
        QTest::newRow("IdentitiesOnly yes keeps the agent out") << "IdentitiesOnly yes" << "other_key" << false;
        // With the agent kept out and no key file set, nothing is left that the server would
        // accept.
        QTest::newRow("IdentitiesOnly yes without key files") << "IdentitiesOnly yes" << QString() << false;
    }

    void theUsersAgentIsTriedFirst()
    {
        QFETCH(QString, options);
        QFETCH(QString, keyFile);
        QFETCH(bool, loggedIn);
        if (QStandardPaths::findExecutable("ssh-agent").isEmpty() || QStandardPaths::findExecutable("ssh-add").isEmpty())
            QSKIP("ssh-agent or ssh-add is not installed");
        QTemporaryDir agentDir;
        const QString socket = agentDir.filePath("agent.sock");
        agent = std::make_unique<QProcess>();
        // -D keeps the agent in the foreground, so that the QProcess controls the agent itself and
        // cleanup() can kill it. -a sets the socket path, which would otherwise have to be read
        // from the agent's output.
        agent->start("ssh-agent", {"-D", "-a", socket});
        QVERIFY(agent->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 5000);
        QProcess add;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variable is set for ssh-add alone at first. The test's own process gets it once the
        // key is loaded.
        environment.insert("SSH_AUTH_SOCK", socket);
        add.setProcessEnvironment(environment);
        // The agent's socket exists a moment before it listens: ssh-add says 2 until then.
        QDeadlineTimer listening(10000);
        // Exit code 2 means that the agent could not be reached, and just that is tried again, for
        // up to ten seconds. The comma expression in the condition pauses 50 ms between tries and
        // always yields true, so it never ends the loop.
        do {
            add.start("ssh-add", {"-q", key(QStringLiteral("user_key"))});
            QVERIFY(add.waitForFinished(10000));
        } while (add.exitCode() == 2 && !listening.hasExpired() && (QThread::msleep(50), true));
        QCOMPARE(add.exitCode(), 0);
        // The client under test runs in this process and finds the agent through its environment.
        // cleanup() removes the variable again.
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));

        auto sshd = server({"AuthorizedKeysFile " + key(QStringLiteral("authorized_keys"))});
        QVERIFY(sshd);
        // The key file itself is not authorised: only the agent's key can let the user in.
        QJsonObject session = sessionFor(*sshd, options);
        session.insert("keyFile", keyFile.isEmpty() ? QString() : key(keyFile));
        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        QCOMPARE(bool(attempt->connection), loggedIn);
        // The agent holds the key already unlocked, so there is no question in any row.
        QVERIFY(attempt->io->questions.isEmpty());
        if (loggedIn) {
            // The fingerprint is that of the agent's key and not of the key file named in the
            // profile.
            QTRY_VERIFY_WITH_TIMEOUT(sshd->log().contains(keygenFingerprint(key(QStringLiteral("user_key.pub"))).toLatin1()),
                                     5000);
        } else {
            QVERIFY2(attempt->error.startsWith("Permission denied (publickey)."), qPrintable(attempt->error));
            QVERIFY(!sshd->log().contains("Accepted publickey"));
        }
    }

    // Calling cleanup() once more is harmless: it does nothing to an agent that is already gone.
    void cleanupTestCase() { cleanup(); }
};

// The logins need an event loop but no widgets, so an application object without a display is
// enough.
QTEST_GUILESS_MAIN(TestSshAuth)
#include "tst_ssh_auth.moc"
