// SSH key generation: the form, ssh-keygen in a terminal tab answered by typing,
// and the keys it leaves behind, checked by ssh-keygen and by sshd.
#include "answered.h"
#include "modal_driver.h"
#include "session/session.h"
#include "session/transport.h"
#include "sessions/field_editor.h"
#include "sshd_server.h"
#include "terminal/terminal.h"
#include "tools_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Driver = ModalDriver;

// Empty strings and a size of 0 leave their fields alone, so keyForm(QString(), 0, key) sets
// nothing but the file. The arguments are copied because the step runs after this function has
// returned.
Driver::Step keyForm(const QString &algorithm, int bits, const QString &file)
{
    return Driver::fill<FieldEditor>([=](FieldEditor &form) {
        if (!algorithm.isEmpty())
            form.findChild<QComboBox *>(QStringLiteral("algorithm"))->setCurrentText(algorithm);
        if (bits)
            form.findChild<QSpinBox *>(QStringLiteral("bits"))->setValue(bits);
        if (!file.isEmpty())
            form.findChild<QLineEdit *>(QStringLiteral("file"))->setText(file);
        return true;
    });
}

// Types a line into the tab's terminal, as at the keyboard.
void typeLine(SessionPage *page, const QString &text)
{
    QTest::keyClicks(page->terminal, text);
    QTest::keyClick(page->terminal, Qt::Key_Return);
}

// Answers ssh-keygen's two passphrase questions in the tab.
bool answerPassphrase(SessionPage *page, const QString &passphrase)
{
    // `capture` holds what the tab has received. The second question reads "Enter same
    // passphrase", which does not contain "Enter passphrase", so the two waits cannot be met by
    // the same prompt.
    if (!QTest::qWaitFor([page] { return page->capture.contains("Enter passphrase"); }, 20000))
        return false;
    typeLine(page, passphrase);
    if (!QTest::qWaitFor([page] { return page->capture.contains("Enter same passphrase"); }, 20000))
        return false;
    typeLine(page, passphrase);
    // True means that both answers were typed, not that the key is written; callers wait for the
    // .pub file after this.
    return true;
}

} // namespace

// The tests run the real ssh-keygen inside a window's terminal tab, with a temporary folder as
// home. generate() fills in the form and returns the tab, answerPassphrase() types into it, and
// the finished key is then checked on disk or by using it. The remaining tests cover the cases
// where no tab may open.
class KeyToolsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void theUnchangedFormMakesAnEd25519KeyInANewPrivateFolder();
    void theChosenTypeAndSizeReachTheKey_data();
    void theChosenTypeAndSizeReachTheKey();
    void anExistingKeyIsRefusedBeforeAnyTabOpens();
    void anExistingFolderKeepsItsMode();
    void aGeneratedKeyLogsInToSshd();
    void aMissingSshKeygenIsNamedAndNoTabOpens();
    void theFormGoesWithTheWindowAndNothingRunsLater();

private:
    SessionPage *generate(MainWindow &window, const QString &algorithm, int bits, const QString &file);
    std::unique_ptr<QTemporaryDir> home;
    // The real home folder, read once before init() first replaces the variable.
    QByteArray savedHome;
};

void KeyToolsTest::initTestCase()
{
    if (QStandardPaths::findExecutable("ssh-keygen").isEmpty())
        QSKIP("ssh-keygen is not installed");
    savedHome = qgetenv("HOME");
}

void KeyToolsTest::init()
{
    // A new home for each test means that no .ssh folder and no key from an earlier test is in the
    // way, and the user's own keys are not touched.
    home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", QFile::encodeName(home->path()));  // the form's key path starts in the home folder
}

void KeyToolsTest::cleanup()
{
    // cleanup() also runs after a failed test, so the real home is back in every case.
    qputenv("HOME", savedHome);
}

// Returns the tab in front after the form was accepted, which is the one ssh-keygen runs in. It is
// null when the menu entry or the form failed, so callers check it before they type.
SessionPage *KeyToolsTest::generate(MainWindow &window, const QString &algorithm, int bits, const QString &file)
{
    Driver driver({keyForm(algorithm, bits, file)});
    if (!triggerMenuEntry(window, "Tools", "Generate SSH key…") || !allAnswered(driver))
        return nullptr;
    return window.current();
}

void KeyToolsTest::theUnchangedFormMakesAnEd25519KeyInANewPrivateFolder()
{
    MainWindow window(home->filePath("profile"), false);
    // Nothing is filled in, so type, size and path are the form's own defaults.
    SessionPage *page = generate(window, QString(), 0, QString());
    QVERIFY(page);
    QCOMPARE(window.groupFor(page)->tabText(window.groupFor(page)->indexOf(page)), QString("ssh-keygen"));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Choose the key passphrase in the new terminal tab."));
    QVERIFY(answerPassphrase(page, "tab typed phrase"));

    const QString key = home->path() + "/.ssh/corvaso_ed25519";
    // ssh-keygen writes the private key first and the public one after it, so once the .pub file
    // exists both are there.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(key + ".pub"), 20000);
    // Qt's permission value has one hex digit each for owner, current user, group and others. Here
    // the first two are full and the last two empty, which is mode 0700.
    QCOMPARE(QFile::permissions(home->path() + "/.ssh") & 0x7777,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                 | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QByteArray output;
    QCOMPARE(runProgram("ssh-keygen", {"-l", "-f", key}, &output), 0);
    QVERIFY2(output.startsWith("256 SHA256:") && output.contains("Corvaso Terminal key (ED25519)"),
             output.constData());
    // With -y ssh-keygen has to decrypt the private key to print the public one. That the typed
    // phrase works and a wrong one fails shows that the phrase reached the key unaltered.
    QCOMPARE(runProgram("ssh-keygen", {"-y", "-P", "tab typed phrase", "-f", key}, &output), 0);
    QVERIFY(runProgram("ssh-keygen", {"-y", "-P", "wrong", "-f", key}, &output) != 0);
    // The program ended; the tab stays and says so.
    QTRY_VERIFY_WITH_TIMEOUT(!page->transport->running, 10000);
    QVERIFY(window.sessions().contains(page));
}

void KeyToolsTest::theChosenTypeAndSizeReachTheKey_data()
{
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("listed");
    QTest::newRow("rsa with its size") << "rsa" << 2048 << QByteArray("2048 SHA256:");
    // The size is meant for rsa: with 4096 entered, the ecdsa key must still be listed with 256
    // bits.
    QTest::newRow("ecdsa ignores the rsa size") << "ecdsa" << 4096 << QByteArray("256 SHA256:");
}

void KeyToolsTest::theChosenTypeAndSizeReachTheKey()
{
    QFETCH(QString, algorithm);
    QFETCH(int, bits);
    QFETCH(QByteArray, listed);
    MainWindow window(home->filePath("profile"), false);
    // The folder "keys" does not exist yet, so it has to be made before ssh-keygen can write
    // there.
    const QString key = home->filePath("keys/" + algorithm);
    SessionPage *page = generate(window, algorithm, bits, key);
    QVERIFY(page);
    // An empty passphrase is two bare Returns, one for each question.
    QVERIFY(answerPassphrase(page, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(key + ".pub"), 30000);
    QByteArray output;
    QCOMPARE(runProgram("ssh-keygen", {"-l", "-f", key}, &output), 0);
    // ssh-keygen lists the type in capitals and brackets, so "rsa" is looked for as "(RSA)".
    QVERIFY2(output.startsWith(listed) && output.contains("(" + algorithm.toUpper().toLatin1() + ")"),
             output.constData());
}

void KeyToolsTest::anExistingKeyIsRefusedBeforeAnyTabOpens()
{
    const QString key = home->filePath("id_existing");
    // The content is no real key: the name being taken is enough for the refusal, and the same
    // bytes have to be there at the end.
    QVERIFY(writeFile(key, "PRIVATE"));
    MainWindow window(home->filePath("profile"), false);
    Driver driver({keyForm(QString(), 0, key)}, {Driver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Generate SSH key…"));
    QVERIFY(allAnswered(driver));
    QCOMPARE(driver.seen("QMessageBox"),
             QStringList{"Key exists|Choose a new filename. Existing private keys will not be overwritten."});
    QCOMPARE(window.sessions().size(), 0);
    QCOMPARE(fileContent(key), QByteArray("PRIVATE"));
}

void KeyToolsTest::anExistingFolderKeepsItsMode()
{
    const QString folder = home->filePath("shared");
    QVERIFY(QDir().mkpath(folder));
    // Mode 0755 in Qt's notation. It is set explicitly because the mode mkpath() gives depends on
    // the umask, and it differs from the 0700 of a folder the application makes, so tightening it
    // would be noticed.
    const auto mode = QFileDevice::Permissions(0x7755);
    QVERIFY(QFile::setPermissions(folder, mode));
    MainWindow window(home->filePath("profile"), false);
    SessionPage *page = generate(window, QString(), 0, folder + "/key");
    QVERIFY(page);
    QVERIFY(answerPassphrase(page, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "/key.pub"), 20000);
    QCOMPARE(QFile::permissions(folder), mode);
}

void KeyToolsTest::aGeneratedKeyLogsInToSshd()
{
    if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    SshdServer sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.lastError()));
    MainWindow window(home->filePath("profile"), false);
    const QString key = home->filePath("login/id");
    SessionPage *page = generate(window, QString(), 0, key);
    QVERIFY(page);
    // The key gets no passphrase because ssh runs in batch mode below and could not ask for one.
    QVERIFY(answerPassphrase(page, QString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(key + ".pub"), 20000);

    QFile authorized(sshd.path("authorized_keys"));
    // Opened for appending, so that keys the server already accepts stay valid.
    QVERIFY(authorized.open(QIODevice::Append));
    authorized.write(fileContent(key + ".pub"));
    // Closing flushes the line to disk; sshd reads the file when the login is tried.
    authorized.close();
    QByteArray output;
    // The user's ssh configuration is left out, and IdentitiesOnly keeps ssh from offering other
    // keys of an agent. A login that succeeds therefore speaks for the new key.
    const int code = runProgram(
        "ssh", {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-i", key, "-p", QString::number(sshd.port()),
                SshdServer::userName() + "@" + sshd.host(), "echo", "generated-key-login"},
        &output);
    // The echoed word shows that the command really ran on the server, beyond ssh ending with code
    // 0.
    QVERIFY2(code == 0 && output.contains("generated-key-login"), output.constData());
}

void KeyToolsTest::aMissingSshKeygenIsNamedAndNoTabOpens()
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(home->path()));  // a folder with no programs in it
    // A failed check returns from the method at once; the guard puts PATH back on that way out
    // too, so later tests find their programs.
    auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    MainWindow window(home->filePath("profile"), false);
    Driver driver({keyForm(QString(), 0, home->filePath("k")), Driver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Generate SSH key…"));
    QVERIFY(allAnswered(driver));
    QCOMPARE(driver.seen("QMessageBox"),
             QStringList{"Missing tool|ssh-keygen is not installed. Install the OpenSSH client tools or place them in "
                         "the application's tools directory."});
    QCOMPARE(window.sessions().size(), 0);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Choose the key passphrase in the new terminal tab."));
}

// The window goes while its key form is open, filled in: the form goes with it, and an
// answer a user could still give would make no folder and start no key generator.
void KeyToolsTest::theFormGoesWithTheWindowAndNothingRunsLater()
{
    // Held by pointer because the driver step destroys the window while its form is open.
    auto window = std::make_unique<MainWindow>(home->filePath("profile"), false);
    const QString key = home->filePath("late/key");
    bool lingered = false;
    Driver driver({[&](QWidget *modal) {
                      auto *form = dynamic_cast<FieldEditor *>(modal);
                      // False tells the driver that this modal was not the one the step is for.
                      if (!form)
                          return false;
                      form->findChild<QLineEdit *>(QStringLiteral("file"))->setText(key);
                      const QPointer<QWidget> asked = modal;
                      // The form goes along with the window, so neither `form` nor `modal` may be
                      // used after this; `asked` turns null and can still be read. It is read at
                      // once, without a wait: the form has to be gone when the window's destructor
                      // returns.
                      window.reset();
                      lingered = !asked.isNull();
                      return true;
                  }},
                  {keyForm(QString(), 0, key)});
    // The window is still alive here and is destroyed only once the step runs. If the form
    // outlived it, the second list would accept it with the same path.
    QVERIFY(triggerMenuEntry(*window, "Tools", "Generate SSH key…"));
    QVERIFY(allAnswered(driver));
    QVERIFY(!lingered);
    QTRY_COMPARE(dialogsLeft<QDialog>(), 0);
    // Looking for the folder covers more than the key: it would already exist if the form had been
    // accepted and ssh-keygen had then failed.
    QVERIFY(!QFileInfo::exists(home->filePath("late")));
}

// QTEST_MAIN supplies main() with the application object that the windows need; the moc output
// follows because the class is defined in this .cpp file.
QTEST_MAIN(KeyToolsTest)
#include "tst_key_tools.moc"
