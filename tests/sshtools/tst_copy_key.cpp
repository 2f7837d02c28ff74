#include "ssh_login_fixture.h"

#include "sshtools/copy_key_dialog.h"
#include "sshtools/copy_key_worker.h"
#include "sshtools/login_panel.h"
#include "sshtools/public_key.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {

// An account with a home and a POSIX shell, so the script has somewhere to write.
const QString keysUser = QStringLiteral("corvaso-keys");
const QString keysHome = QStringLiteral("/var/tmp/corvaso-keys");
const QString keysPassword = QStringLiteral("Keys-Go-Here-3");

QString ensureKeysUser()
{
    return ensureShellUser(keysUser, keysHome, keysPassword);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCopyKey : public QObject {
    Q_OBJECT

    QTemporaryDir keys;
    QTemporaryDir profile;
    int threadsBefore = 0;

    QString key(const QString &name) const { return keys.filePath(name); }

    std::unique_ptr<SshdServer> server(QStringList extra = {})
    {
        auto sshd = std::make_unique<SshdServer>();
        extra << QStringLiteral("AuthorizedKeysFile .ssh/authorized_keys") << QStringLiteral("PasswordAuthentication yes");
        sshd->settings = extra;
        if (!sshd->start()) {
            qWarning("%s", qPrintable(sshd->lastError()));
            return nullptr;
        }
        return sshd;
    }

    QJsonObject sessionFor(SshdServer &sshd) const
    {
        QFile hosts(profile.filePath("known_hosts"));
        if (hosts.open(QIODevice::WriteOnly | QIODevice::Truncate))
            hosts.write(sshd.knownHostsLine());
        return {{"protocol", "SSH2"}, {"host", sshd.host()}, {"port", sshd.port()}, {"username", keysUser},
                {"auth", "password"}, {"knownHostsFile", hosts.fileName()}};
    }

    // A dialog that deletes itself when closed, its installation started.
    QPointer<CopyKeyDialog> started(const QJsonObject &session, const QString &publicKey, int answerLimitMs = 3000)
    {
        QPointer<CopyKeyDialog> dialog = new CopyKeyDialog(session, profile.path(), publicKey, nullptr, answerLimitMs);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        dialog->start();
        return dialog;
    }

    // Runs the dialog to its end, answering the password question when asked.
    QPointer<CopyKeyDialog> install(const QJsonObject &session, const QString &publicKey, bool answer = true)
    {
        QPointer<CopyKeyDialog> dialog = started(session, publicKey);
        if (answer) {
            (void)QTest::qWaitFor([&] { return dialog->done || dialog->login->isAsking(); }, 60000);
            if (dialog->login->isAsking())
                (void)dialog->login->submit(keysPassword);
        }
        (void)QTest::qWaitFor([&] { return dialog->done; }, 60000);
        return dialog;
    }

    bool keygen(const QString &name)
    {
        return runQuietly(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                         QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                                                         QStringLiteral("-C"), name + QStringLiteral(" test key"),
                                                         QStringLiteral("-f"), key(name)});
    }

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK");
        threadsBefore = workerThreads();
    }

    void init()
    {
        QDir(keysHome + QStringLiteral("/.ssh")).removeRecursively();
        QDir(keysHome + QStringLiteral("/elsewhere")).removeRecursively();
    }

    void cleanup()
    {
        // No key installation's worker outlives its test.
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() <= threadsBefore, 20000);
    }

    void keyFilesAreParsedStrictly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        const QString data = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIBv");
        QTest::newRow("comments and blanks first") << "# mine\n\n  ssh-ed25519 \t" + data + "  ann  at   home \n"
                                                   << "ssh-ed25519 " + data + " ann at home" << "";
        QTest::newRow("no comment") << "ssh-rsa " + data << "ssh-rsa " + data << "";
        QTest::newRow("double quote is fine") << "ssh-ed25519 " + data + " \"ann\"" << "ssh-ed25519 " + data + " \"ann\""
                                              << "";
        QTest::newRow("private key") << "-----BEGIN OPENSSH PRIVATE KEY-----\n" << ""
                                     << "This is a private key. Choose the public key (the .pub file).";
        QTest::newRow("empty") << "\n# nothing\n" << "" << "The file has no public key in it.";
        QTest::newRow("certificate") << "ssh-ed25519-cert-v01@openssh.com " + data << ""
                                     << "This is a certificate, not a public key. Certificates are trusted through "
                                        "the server's TrustedUserCAKeys, not authorized_keys.";
        QTest::newRow("long unknown type") << QString(40, u'x') + " " + data << ""
                                           << "Not an OpenSSH public key (it starts with \"" + QString(30, u'x')
                                                  + "\"). Choose a .pub file.";
        QTest::newRow("short data") << "ssh-ed25519 AAAA" << "" << "The key data is not valid.";
        QTest::newRow("quote in comment") << "ssh-ed25519 " + data + " ann's" << ""
                                          << "The key's comment has characters that cannot be copied safely (quotes, "
                                             "backslashes or control characters). Edit the comment in the .pub file.";
        QTest::newRow("escape in comment") << "ssh-ed25519 " + data + " a\x1b[2J" << ""
                                           << "The key's comment has characters that cannot be copied safely (quotes, "
                                              "backslashes or control characters). Edit the comment in the .pub file.";
    }
    void keyFilesAreParsedStrictly()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QFETCH(QString, error);
        PublicKeyLine key;
        QString problem;
        QCOMPARE(parsePublicKey(text, key, problem), error.isEmpty());
        QCOMPARE(problem, error);
        QCOMPARE(key.line, line);
    }

    void theScriptIsTheFixedOneWithItsPlaceholders()
    {
        const PublicKeyLine placeholders{QStringLiteral("%3"), QString(), QStringLiteral("%2"), QString()};
        QCOMPARE(copyKeyScript(placeholders, QStringLiteral("%1")).toUtf8().size(), 406);
        QCOMPARE(expandPath(QStringLiteral(" ~/.ssh/id.pub ")), QDir::homePath() + QStringLiteral("/.ssh/id.pub"));
        QCOMPARE(expandPath(QStringLiteral("~")), QDir::homePath());
        QCOMPARE(expandPath(QStringLiteral("~x/id.pub")), QStringLiteral("~x/id.pub"));
    }

    void theChosenKeyIsCheckedAsItIsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("info");
        QTest::addColumn<bool>("copyable");
        QTest::newRow("spaces") << "   " << "Choose a public key (a .pub file). Tools \u2192 Generate SSH key can make one."
                                << false;
        QTest::newRow("missing") << " /nonexistent.pub " << "Cannot read /nonexistent.pub." << false;
        QTest::newRow("private key") << "info_key" << "This is a private key. Choose the public key (the .pub file)."
                                     << false;
        QTest::newRow("public key") << "info_key.pub" << "ssh-ed25519 key, \"info_key test key\"" << true;
    }
    void theChosenKeyIsCheckedAsItIsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, info);
        QFETCH(bool, copyable);
        QVERIFY(QFileInfo::exists(key("info_key")) || keygen("info_key"));
        const QString path = typed.startsWith("info") ? key(typed) : typed;
        CopyKeyDialog dialog(QJsonObject{{"host", "example.org"}}, profile.path(), QString());
        dialog.findChild<QComboBox *>("copyKeyFile")->setEditText(path);
        QStringList texts;
        for (QLabel *label : dialog.findChildren<QLabel *>())
            texts << QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        QVERIFY2(texts.contains(info), qPrintable(texts.join(" | ")));
        QPushButton *copy = nullptr;
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == u"Copy Key to Server")
                copy = button;
        }
        QVERIFY(copy);
        QCOMPARE(copy->isEnabled(), copyable);
    }

    void aKeyFolderThatCouldRunCodeIsRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("scripted");
        QTest::newRow("default") << QString() << "$HOME/.ssh";
        QTest::newRow("tilde") << "~/keys/.ssh" << "$HOME/keys/.ssh";
        QTest::newRow("absolute") << "/srv/keys/ann" << "/srv/keys/ann";
        QTest::newRow("command substitution") << "$(touch /tmp/owned)" << "";
        QTest::newRow("backquote") << "$HOME/`id`" << "";
        QTest::newRow("double quote") << "$HOME/\"; id; \"" << "";
        QTest::newRow("other variable") << "$SHELL/x" << "";
        QTest::newRow("newline") << "$HOME/a\nid" << "";
    }
    void aKeyFolderThatCouldRunCodeIsRefused()
    {
        QFETCH(QString, folder);
        QFETCH(QString, scripted);
        QJsonObject session;
        if (!folder.isNull())
            session.insert("copyKeyDirectory", folder);
        QString error;
        QCOMPARE(copyKeyFolder(session, error), scripted);
        QCOMPARE(error.isEmpty(), !scripted.isEmpty());
    }

    void theKeyLandsOnceWithOwnerOnlyModesAndLogsIn()
    {
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto sshd = server();
        QVERIFY(sshd);
        QVERIFY(keygen("new_key"));
        // A session that logs in with the key it installs: the promise holds as it stands.
        QJsonObject session = sessionFor(*sshd);
        session.remove("auth");
        session.insert("keyFile", key("new_key"));
        QPointer<CopyKeyDialog> dialog = install(session, key("new_key.pub"));
        QVERIFY(dialog && dialog->done);
        QVERIFY2(dialog->ok, qPrintable(dialog->result));
        QCOMPARE(dialog->result, QStringLiteral("The key was added to ~/.ssh/authorized_keys.\n"
                                                "A test login with the key worked: this session will now log in "
                                                "without a password."));
        QCOMPARE(dialog->findChild<QLabel *>("copyKeyResult")->text(), dialog->result);
        const QString authorised = keysHome + QStringLiteral("/.ssh/authorized_keys");
        const QByteArray publicKey = readAll(key("new_key.pub")).trimmed();
        QCOMPARE(readAll(authorised), publicKey + '\n');
        QCOMPARE(fileMode(keysHome + QStringLiteral("/.ssh")), 0700);
        QCOMPARE(fileMode(authorised), 0600);
        QVERIFY(!dialog->login->logText().contains(keysPassword));
        // The check login used the new key itself.
        const QString fingerprint = keygenFingerprint(key("new_key.pub"));
        QVERIFY(!fingerprint.isEmpty());
        QVERIFY2(sshd->log().contains(("Accepted publickey for " + keysUser).toUtf8())
                     && sshd->log().contains(fingerprint.toUtf8()),
                 sshd->log().constData());
        dialog->close();

        QPointer<CopyKeyDialog> again = install(session, key("new_key.pub"));
        QVERIFY(again && again->ok);
        QVERIFY(again->result.startsWith(QStringLiteral("The key was already in authorized_keys; nothing was added.")));
        QCOMPARE(readAll(authorised), publicKey + '\n');
        again->close();
    }

    // The key logged in alone; the last line says what the session itself will do with
    // it, and promises a login without a password only when that is so.
    void theResultSaysWhatTheSessionDoesWithTheKey_data()
    {
        QTest::addColumn<QString>("auth");     // "" for the usual order, keys first
        QTest::addColumn<QString>("keyFile");  // "new" for the installed key
        QTest::addColumn<int>("owner");        // 0 none, 1 keeps the key, 2 refuses it
        QTest::addColumn<QString>("line");     // %1 the installed private key, %2 the other one
        QTest::newRow("names none, not saved")
            << "" << "" << 0
            << "A test login with the key worked, but this session could not keep it as its private key (it is "
               "not a saved session). Choose %1 as the session's private key to log in without a password.";
        QTest::newRow("names none, kept by the owner")
            << "" << "" << 1
            << "A test login with the key worked: %1 is now this session's private key, so it will now log in "
               "without a password.";
        QTest::newRow("names none, the owner cannot keep it")
            << "" << "" << 2
            << "A test login with the key worked, but this session could not keep it as its private key (No space "
               "left on device). Choose %1 as the session's private key to log in without a password.";
        QTest::newRow("names another key")
            << "" << "other" << 1
            << "A test login with the key worked, but this session logs in with another private key (%2). Choose "
               "%1 as its private key to log in with this one.";
        QTest::newRow("logs in by password only")
            << "password" << "new" << 1
            << "A test login with the key worked, but the session's Authentication order leaves out publickey, so "
               "it still asks for a password. Add publickey to that order to log in with the key.";
    }

    void theResultSaysWhatTheSessionDoesWithTheKey()
    {
        QFETCH(QString, auth);
        QFETCH(QString, keyFile);
        QFETCH(int, owner);
        QFETCH(QString, line);
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto sshd = server();
        QVERIFY(sshd);
        for (const char *name : {"use_key", "other_key"})
            QVERIFY(QFile::exists(key(name)) || keygen(name));  // made once for all rows
        QJsonObject session = sessionFor(*sshd);
        session.insert("id", "5e0c2a11-0000-4000-8000-0000000000d1");
        if (auth.isEmpty())
            session.remove("auth");
        else
            session.insert("auth", auth);
        if (!keyFile.isEmpty())
            session.insert("keyFile", key(keyFile == "new" ? "use_key" : "other_key"));
        QStringList kept;
        QPointer<CopyKeyDialog> dialog = new CopyKeyDialog(session, profile.path(), key("use_key.pub"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (owner > 0)
            dialog->keepKey = [&kept, owner](const QString &id, const QString &privateKey, QString &error) {
                kept << id << privateKey;
                error = QStringLiteral("No space left on device");
                return owner == 1;
            };
        dialog->show();
        dialog->start();
        QVERIFY(QTest::qWaitFor([&] { return dialog->done || dialog->login->isAsking(); }, 60000));
        if (dialog->login->isAsking())
            QVERIFY(dialog->login->submit(keysPassword));
        QVERIFY(QTest::qWaitFor([&] { return dialog->done; }, 60000));
        QVERIFY2(dialog->ok, qPrintable(dialog->result));
        const QString expected = QString(line).replace("%1", key("use_key")).replace("%2", key("other_key"));
        QCOMPARE(dialog->result.section('\n', -1), expected);
        // Only a session that names no key is offered the one that worked.
        const QStringList offered =
            owner > 0 && keyFile.isEmpty() ? QStringList{session.value("id").toString(), key("use_key")} : QStringList();
        QCOMPARE(kept, offered);
        dialog->close();
    }

    void aFileWithoutAFinalLineFeedGetsOneFirst()
    {
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto sshd = server();
        QVERIFY(sshd);
        QVERIFY(keygen("feed_key"));
        QVERIFY(QDir().mkpath(keysHome + QStringLiteral("/.ssh")));
        QFile existing(keysHome + QStringLiteral("/.ssh/authorized_keys"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld old");
        existing.close();
        QVERIFY(runQuietly("chown", {"-R", keysUser, keysHome + QStringLiteral("/.ssh")}));
        QFile::remove(key("feed_key"));   // no private key beside the public one
        QPointer<CopyKeyDialog> dialog = install(sessionFor(*sshd), key("feed_key.pub"));
        QVERIFY(dialog && dialog->ok);
        QCOMPARE(readAll(existing.fileName()),
                 "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld old\n" + readAll(key("feed_key.pub")).trimmed() + '\n');
        QVERIFY2(dialog->result.endsWith(QStringLiteral("The test login was skipped: there is no private key next "
                                                        "to the .pub file to log in with.")),
                 qPrintable(dialog->result));
        dialog->close();
    }

    void aKeyTheServerAlreadyTakesCannotPassTheCheck()
    {
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto sshd = server();
        QVERIFY(sshd);
        QVERIFY(keygen("known_key"));
        QVERIFY(keygen("stray_key"));
        QVERIFY(QDir().mkpath(keysHome + QStringLiteral("/.ssh")));
        QFile::copy(key("known_key.pub"), keysHome + QStringLiteral("/.ssh/authorized_keys"));
        QVERIFY(runQuietly("chown", {"-R", keysUser, keysHome + QStringLiteral("/.ssh")}));
        // The session logs in with a key the server takes; the new key goes where sshd never looks.
        QJsonObject session = sessionFor(*sshd);
        session.insert("auth", "publickey");
        session.insert("keyFile", key("known_key"));
        session.insert("sshOptions", QStringLiteral("IdentityFile ") + key("known_key"));
        session.insert("copyKeyDirectory", "$HOME/elsewhere");
        QPointer<CopyKeyDialog> dialog = install(session, key("stray_key.pub"), false);
        QVERIFY(dialog && dialog->done);
        QVERIFY2(dialog->ok, qPrintable(dialog->result));
        QVERIFY2(dialog->result.contains(QStringLiteral("But a test login with only the key failed")),
                 qPrintable(dialog->result));
        QCOMPARE(readAll(keysHome + QStringLiteral("/elsewhere/authorized_keys")).trimmed(),
                 readAll(key("stray_key.pub")).trimmed());
        dialog->close();
    }

    void aHostileFolderFailsBeforeAnythingIsSent()
    {
        QVERIFY(keygen("any_key"));
        const QJsonObject session{{"protocol", "SSH2"}, {"host", "127.0.0.1"}, {"port", 1},
                                  {"username", keysUser}, {"copyKeyDirectory", "$HOME/$(touch /tmp/owned)"}};
        QPointer<CopyKeyDialog> dialog = install(session, key("any_key.pub"), false);
        QVERIFY(dialog && dialog->done);
        QVERIFY(!dialog->ok);
        QVERIFY2(dialog->result.startsWith(QStringLiteral("The key folder \"$HOME/$(touch /tmp/owned)\" cannot be used")),
                 qPrintable(dialog->result));
        QVERIFY(dialog->findChild<QLabel *>("copyKeyResult")->text().startsWith(QStringLiteral("Failed: ")));
        dialog->close();
    }

    void aServerWithoutAShellSaysSo()
    {
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto sshd = server({QStringLiteral("ForceCommand exit 127")});
        QVERIFY(sshd);
        QVERIFY(keygen("shell_key"));
        QPointer<CopyKeyDialog> dialog = install(sessionFor(*sshd), key("shell_key.pub"));
        QVERIFY(dialog && dialog->done);
        QVERIFY(!dialog->ok);
        QVERIFY2(dialog->result.startsWith(QStringLiteral("The server has no POSIX shell (sh).")),
                 qPrintable(dialog->result));
        dialog->close();
    }

    void aServerThatNeverEndsTheScriptTimesOut()
    {
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // Output that never ends; the shell dies on the closed pipe once the wait is over.
        auto sshd = server({QStringLiteral("ForceCommand while echo waiting; do sleep 0.2; done")});
        QVERIFY(sshd);
        QVERIFY(keygen("slow_key"));
        QPointer<CopyKeyDialog> dialog = install(sessionFor(*sshd), key("slow_key.pub"));
        QVERIFY(dialog && dialog->done);
        QCOMPARE(dialog->result, QStringLiteral("The server did not finish within 30 seconds."));
        dialog->close();
    }

    void closingTheDialogWhileTheServerWorksEndsItsWorker()
    {
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // A script that never answers: only closing the dialog can end the wait.
        auto sshd = server({QStringLiteral("ForceCommand sleep 300")});
        QVERIFY(sshd);
        QVERIFY(keygen("stuck_key"));
        QPointer<CopyKeyDialog> dialog = started(sessionFor(*sshd), key("stuck_key.pub"), 300000);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->login->isAsking(), 60000);
        QVERIFY(dialog->login->submit(keysPassword));
        QTRY_COMPARE_WITH_TIMEOUT(dialog->login->step(), QStringLiteral("Adding the key\u2026"), 60000);
        QVERIFY(workerThreads() > threadsBefore);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() <= threadsBefore, 20000);
    }

    void closingDuringThePasswordQuestionLeavesNothingBehind()
    {
        if (const QString why = ensureKeysUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto sshd = server();
        QVERIFY(sshd);
        QVERIFY(keygen("closed_key"));
        QPointer<CopyKeyDialog> dialog = started(sessionFor(*sshd), key("closed_key.pub"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->login->isAsking(), 60000);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
        QVERIFY(!QFileInfo::exists(keysHome + QStringLiteral("/.ssh/authorized_keys")));
    }
};

QTEST_MAIN(TestCopyKey)
#include "tst_copy_key.moc"
