/*
 * Runs the Agent functions and the AgentWindow against the real ssh-agent, ssh-add and ssh-keygen,
 * and with SoftHSM where it is installed. The keys are made once for all tests, while each test
 * starts its own agent and cleanup() stops it, so no agent state passes from one test to the next.
 * The window works in the background: a test presses a button, waits until idle() holds and the
 * expected text or rows are there, and only then compares. Dialogs are answered by a ModalDriver,
 * which has to exist before the button is pressed. The program also serves as ssh-add's askpass
 * helper, which main() settles before any test runs.
 */
#include "ssh_login_fixture.h"

#include "modal_driver.h"

#include "app/askpass.h"
#include "ssh/ssh_agent_socket.h"
#include "sshtools/agent.h"
#include "sshtools/agent_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>

namespace {

// Protects locked_key. The key file test types it into the form for its successful row.
const QString passphrase = QStringLiteral("Agent-Pass-5");
const QString softhsmModule = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");

// One of the agent's operations carried to its end, as the windows wait for it: its
// answer arrives from the event loop. The tools' own limits end a run that hangs and
// report it, so the wait outlasts them a little.
bool agentAnswer(const std::function<void(QObject *, Agent::Done)> &operation, QString &text)
{
    QObject context;
    bool answered = false;
    bool result = false;
    // The callback fills `text` on success and on failure, so callers can print it as the reason
    // when this function returns false.
    operation(&context, [&](bool ok, const QString &answer) {
        result = ok;
        text = answer;
        answered = true;
    });
    // qWaitFor() keeps the event loop running, without which the answer could not arrive. The
    // 15000 ms on top let the tool's own limit strike first and give a more exact message than the
    // one below.
    if (!QTest::qWaitFor([&answered] { return answered; }, Agent::runLimitMs + 15000)) {
        text = QStringLiteral("no answer from the agent's tool");
        return false;
    }
    return result;
}

} // namespace

// The tests share the key folder, the thread count and the pointer to the open window. A test
// leaves its window and agent behind for cleanup() to end, which also happens after a failed
// check.
class TestAgent : public QObject {
    Q_OBJECT

    QTemporaryDir keys;
    // Taken once at the end of initTestCase(). A higher count after a test means that a worker is
    // still running.
    int threadsBefore = 0;
    // The window deletes itself when closed, and this pointer then turns null by itself. cleanup()
    // uses that to see that the window is really gone.
    QPointer<AgentWindow> window;

    QString key(const QString &name) const { return keys.filePath(name); }

    // Used only in failure messages, to tell which threads stayed. A thread may end between the
    // listing and the open(); its file is then gone and it is left out.
    static QString threadNames()
    {
        QStringList names;
        for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm("/proc/self/task/" + task + "/comm");
            if (comm.open(QIODevice::ReadOnly))
                names << QString::fromLocal8Bit(comm.readAll().trimmed());
        }
        return names.join(", ");
    }

    // The name serves both as file name and as key comment, which is why the tests can compare
    // comments() with file names. An empty secret makes a key without a passphrase.
    bool keygen(const QString &name, const QString &secret = QString())
    {
        return runQuietly(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                         QStringLiteral("ed25519"), QStringLiteral("-N"), secret,
                                                         QStringLiteral("-C"), name, QStringLiteral("-f"), key(name)});
    }

    // The label describes the agent first and, after a "<br>", the result of the last operation.
    // Tests wait for "<br>" to know that a result is there, and take "c0392b" in the text as the
    // mark of a failure.
    QString state() const { return window->stateLabel->text(); }

    // ssh-add as a user's shell would run it, told where the agent started here listens.
    static bool sshAdd(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set only in the child's copy of the environment. The test program's own SSH_AUTH_SOCK
        // stays empty, which other tests check.
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), Agent::startedSocket());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("ssh-add"), arguments);
        // A program that could not be started makes waitForFinished() return false too, so callers
        // see a missing tool as a failure.
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // The ssh-add processes this program started that are still running.
    static int sshAddChildren()
    {
        int count = 0;
        const QString self = QString::number(QCoreApplication::applicationPid());
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            // Processes come and go while /proc is read, so an entry that can no longer be opened
            // is passed over.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces, so split after the ')'.
            const QByteArray line = stat.readAll();
            // For "41 (ssh-add) S 12 ..." the text after ") " splits into "S", "12" and so on:
            // field 0 is the state and field 1 the parent's pid. The last ')' is used because the
            // name itself may contain one.
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            // State Z is a process that has ended but has not been waited for yet; it no longer
            // runs, so it is not counted.
            if (line.contains("(ssh-add)") && fields.value(1) == self.toLatin1() && fields.value(0) != "Z")
                ++count;
        }
        return count;
    }

    // The window has finished every ssh-add it started.
    bool idle() const
    {
        // The window disables buttons while a tool runs, so a single disabled one means that it is
        // busy. The window must be open: its pointer is used unchecked.
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (!button->isEnabled())
                return false;
        }
        return true;
    }

    // The wait comes first because click() does nothing on a disabled button, and the test would
    // then wait for a result that never comes. The text must match in full, including the single
    // character "…" where a button has one.
    void press(const QString &text)
    {
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button ") + text));
    }

    // Column 3 holds the comment; the type is in column 0 and the fingerprint in column 2.
    QStringList comments() const
    {
        QStringList shown;
        for (int row = 0; row < window->keyTree->topLevelItemCount(); ++row)
            shown << window->keyTree->topLevelItem(row)->text(3);
        return shown;
    }

    // Signal 0 is not delivered; kill() only checks that the process exists. An empty pid would
    // become 0, which means the caller's own process group and succeeds, so cleanup() tests for an
    // empty one first.
    static bool agentAlive(const QString &pid) { return ::kill(pid.toInt(), 0) == 0; }

    // The final wait covers the listing that the window starts by itself, so callers find the rows
    // filled in when this returns.
    void openWindow()
    {
        window = new AgentWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 30000);
    }

    // A failed check returns from this helper only. The test is marked as failed, but its caller
    // goes on without an agent.
    void startAgent()
    {
        QString message;
        QVERIFY2(agentAnswer([](QObject *context, Agent::Done done) { Agent::startAsync(context, std::move(done)); },
                          message),
                 qPrintable(message));
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"ssh-agent", "ssh-add", "ssh-keygen"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QLatin1String(tool) + QStringLiteral(" is not installed")));
        }
        // From here on the tests cannot reach the desktop's own agent, so they neither list nor
        // remove the user's keys.
        qunsetenv("SSH_AUTH_SOCK");
        qunsetenv("SSH_AGENT_PID");
        QVERIFY(keygen("plain_key"));
        QVERIFY(keygen("locked_key", passphrase));
        // Counted after the key files are made, so threads that the setup itself brought up belong
        // to the base.
        threadsBefore = workerThreads();
    }

    void cleanup()
    {
        if (window)
            window->close();
        // A window with WA_DeleteOnClose is deleted later, from the event loop, so its end has to
        // be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
        // Read before stop(), while the agent is still known; the pid is needed afterwards to see
        // the process end.
        const QString pid = Agent::startedPid();
        Agent::stop();
        if (!pid.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!agentAlive(pid), 5000);
        qunsetenv("SSH_AUTH_SOCK");
        qunsetenv("SSH_AGENT_PID");
        // No ssh-add run outlives its window.
        QTRY_VERIFY2_WITH_TIMEOUT(workerThreads() <= threadsBefore, qPrintable(threadNames()), 30000);
    }

    void listLinesGiveTheirFields_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("full") << "256 SHA256:abc ann@host (ED25519)" << QStringList{"256", "SHA256:abc", "ann@host", "ED25519"};
        // The comment has spaces and parentheses of its own. Only the last pair of parentheses is
        // the type, and everything between the fingerprint and that pair is comment.
        QTest::newRow("parenthesis in comment") << "3072 SHA256:x my key (old) here (RSA)"
                                                << QStringList{"3072", "SHA256:x", "my key (old) here", "RSA"};
        // Missing fields come back as empty strings, and the key still counts. The two rows after
        // this one do not begin with a size and give no key at all.
        QTest::newRow("size and fingerprint") << "256 SHA256:only" << QStringList{"256", "SHA256:only", "", ""};
        QTest::newRow("no identities") << "The agent has no identities." << QStringList{};
        QTest::newRow("error line") << "Error connecting to agent: No such file" << QStringList{};
    }
    void listLinesGiveTheirFields()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        // This local list hides the member of the same name, the folder with the key files.
        const QList<AgentKey> keys = Agent::parseList(line + QStringLiteral("\n"));
        QCOMPARE(keys.size(), fields.isEmpty() ? 0 : 1);
        // An empty list has no first element to read, and its size was already compared above.
        if (!keys.isEmpty())
            QCOMPARE((QStringList{keys[0].bits, keys[0].fingerprint, keys[0].comment, keys[0].type}), fields);
    }

    void theAskpassModeGivesUpAfterABadPassphrase_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("first question") << "Enter passphrase for /k: " << QByteArray("secret\n");
        QTest::newRow("lock again") << "Again: " << QByteArray("secret\n");
        // An empty line makes ssh-add give up. Sending the same passphrase again would have it ask
        // without end.
        QTest::newRow("after a wrong one") << "Bad passphrase, try again for /k: " << QByteArray("\n");
    }
    void theAskpassModeGivesUpAfterABadPassphrase()
    {
        QFETCH(QString, prompt);
        QFETCH(QByteArray, answer);
        QProcess askpass;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CORVASO_ASKPASS", "1");
        environment.insert("CORVASO_KEY_PASSPHRASE", "secret");
        askpass.setProcessEnvironment(environment);
        // Starts this test program a second time. With the two variables set, main() prints the
        // answer and leaves before it creates an application or runs a test.
        askpass.start(QCoreApplication::applicationFilePath(), {prompt});
        QVERIFY(askpass.waitForFinished(10000));
        QCOMPARE(askpass.exitCode(), 0);
        QCOMPARE(askpass.readAllStandardOutput(), answer);
    }

    void stopWithoutAStartedAgentRunsNothing()
    {
        Agent::stop();
        QVERIFY(!Agent::startedHere());
    }

    void anAgentStartedHereIsPublishedAndStopped()
    {
        openWindow();
        QCOMPARE(state(), QStringLiteral("No SSH agent is running for this desktop. Start one for Corvaso below, or "
                                         "start your desktop's agent."));
        press(QStringLiteral("Start an Agent for Corvaso"));
        // Being idle is not enough, since the window is also idle before the start takes effect.
        // The count of keys shows that the new agent has been listed.
        QTRY_VERIFY_WITH_TIMEOUT(idle() && state().contains("key(s)"), 30000);
        const QString socket = sshAgentSocket();
        QVERIFY(QFileInfo(socket).exists());
        // Worker threads read the environment, so it is never what carries the agent.
        QVERIFY(qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"));
        QCOMPARE(Agent::startedSocket(), socket);
        QVERIFY(agentAlive(Agent::startedPid()));
        // The whole text is compared: the agent with its socket and key count first, then the
        // result of the start after the "<br>".
        QCOMPARE(state(), QStringLiteral("Agent: ") + socket
                              + QStringLiteral(" (started by Corvaso; stopped when Corvaso closes) \u2014 0 key(s).<br>"
                                               "Started an SSH agent (")
                              + socket + QStringLiteral("). New sessions use it."));
        QVERIFY(!state().contains("c0392b"));
    }

    void keysAddedWithSshAddAreListed()
    {
        startAgent();
        // Added before the window opens, so the window's first listing has to find the key without
        // a button being pressed.
        QVERIFY(sshAdd({key("plain_key")}));
        openWindow();
        QCOMPARE(comments(), QStringList{"plain_key"});
        QCOMPARE(window->keyTree->topLevelItem(0)->text(2), keygenFingerprint(key("plain_key.pub")));
        QCOMPARE(window->keyTree->topLevelItem(0)->text(0), QStringLiteral("ED25519"));
        // Nothing has been done in the window yet, so the text ends with the count and no result
        // follows.
        QVERIFY(state().endsWith(QStringLiteral("1 key(s).")));
    }

    void aKeyFileIsAddedWithItsPassphrase_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("added");
        QTest::newRow("right") << passphrase << true;
        QTest::newRow("wrong") << QStringLiteral("not it") << false;
    }
    void aKeyFileIsAddedWithItsPassphrase()
    {
        QFETCH(QString, typed);
        QFETCH(bool, added);
        startAgent();
        openWindow();
        // The steps are used up in the order of the dialogs: first the file chooser, then the form
        // for the passphrase.
        ModalDriver driver({ModalDriver::chooseFile(key("locked_key")),
                            ModalDriver::fill<QDialog>([typed](QDialog &form) {
                                // The passphrase field is found by its hidden input, so other line
                                // edits in the form stay as they are.
                                for (QLineEdit *field : form.findChildren<QLineEdit *>()) {
                                    if (field->echoMode() == QLineEdit::Password)
                                        field->setText(typed);
                                }
                                form.findChild<QSpinBox *>()->setValue(90);
                                return true;
                            })});
        press(QStringLiteral("Add Key File\u2026"));
        // A wrong passphrase is given up at once, not asked again for ever.
        QTRY_VERIFY_WITH_TIMEOUT(driver.steps.isEmpty() && idle() && state().contains("<br>"), 30000);
        QCOMPARE(driver.seen(), (QStringList{"Private key", "Add key to agent"}));
        // With the wrong passphrase the list has to stay empty and the result must carry the
        // failure mark; with the right one it is the other way round.
        QCOMPARE(comments(), added ? QStringList{"locked_key"} : QStringList{});
        QCOMPARE(state().contains("c0392b"), !added);
    }

    void keysAreRemovedOneOrAll()
    {
        startAgent();
        QVERIFY(sshAdd({key("plain_key")}));
        QVERIFY(keygen("third_key"));
        QVERIFY(sshAdd({key("third_key")}));
        openWindow();
        // The agent lists keys in the order they were added, so row 0 is plain_key and its removal
        // leaves third_key.
        QCOMPARE(comments(), (QStringList{"plain_key", "third_key"}));
        window->keyTree->setCurrentItem(window->keyTree->topLevelItem(0));
        press(QStringLiteral("Remove Selected"));
        QTRY_VERIFY_WITH_TIMEOUT(idle() && comments() == QStringList{"third_key"}, 30000);

        // A row whose key went elsewhere in the meantime.
        QVERIFY(sshAdd({QStringLiteral("-D")}));
        // The window has not listed again since the keys were deleted from outside, so its row for
        // third_key is still there to be selected.
        window->keyTree->setCurrentItem(window->keyTree->topLevelItem(0));
        press(QStringLiteral("Remove Selected"));
        QTRY_VERIFY_WITH_TIMEOUT(idle() && state().contains("That key is no longer in the agent."), 30000);

        // These keys are added without the window knowing. The removal must clear what the agent
        // holds, not just the rows on show.
        QVERIFY(sshAdd({key("plain_key")}));
        QVERIFY(sshAdd({key("third_key")}));
        ModalDriver driver({ModalDriver::press(QMessageBox::Yes)});
        press(QStringLiteral("Remove All\u2026"));
        QTRY_COMPARE(driver.shown.size(), 1);  // answered, and ssh-add under way
        QTRY_VERIFY_WITH_TIMEOUT(idle() && state().contains("<br>"), 30000);
        QCOMPARE(driver.seen(), QStringList{"SSH Agent|Remove all keys from the SSH agent?"});
        QCOMPARE(comments(), QStringList{});
    }

    void theAgentLocksAndUnlocks()
    {
        startAgent();
        QVERIFY(sshAdd({key("plain_key")}));
        openWindow();
        {
            // An empty passphrase counts as giving up. The agent must stay unlocked, which the
            // check after this block confirms. Each block ends its driver before the next one
            // answers a dialog.
            ModalDriver empty({ModalDriver::type(QString())});
            press(QStringLiteral("Lock\u2026"));
            QTRY_COMPARE_WITH_TIMEOUT(empty.shown.size(), 1, 10000);
        }
        QVERIFY(!state().contains("locked"));
        {
            ModalDriver driver({ModalDriver::type(QStringLiteral("lock-it"))});
            press(QStringLiteral("Lock\u2026"));
            // OpenSSH's agent lists no keys while locked, rather than saying so.
            QTRY_VERIFY2_WITH_TIMEOUT(idle() && state().endsWith("0 key(s).<br>Agent locked."), qPrintable(state()),
                                      30000);
            QCOMPARE(comments(), QStringList{});
            // The question must hide what is typed.
            QVERIFY(driver.shown.first().password);
        }
        {
            ModalDriver driver({ModalDriver::type(QStringLiteral("wrong"))});
            press(QStringLiteral("Unlock\u2026"));
            // A wrong passphrase leaves the agent locked, so the list stays empty and the result
            // is marked as failed.
            QTRY_VERIFY_WITH_TIMEOUT(idle() && state().contains("c0392b"), 30000);
            QCOMPARE(comments(), QStringList{});
        }
        {
            ModalDriver driver({ModalDriver::type(QStringLiteral("lock-it"))});
            press(QStringLiteral("Unlock\u2026"));
            // The key comes back without being added again: locking hides the keys and does not
            // drop them.
            QTRY_VERIFY_WITH_TIMEOUT(idle() && comments() == QStringList{"plain_key"}, 30000);
            QVERIFY(!state().contains("c0392b"));
        }
    }

    void aTokenGivesItsKeysThroughPkcs11()
    {
        if (!QFileInfo::exists(softhsmModule) || QStandardPaths::findExecutable("softhsm2-util").isEmpty()
            || QStandardPaths::findExecutable("pkcs11-tool").isEmpty())
            QSKIP("SoftHSM (softhsm2) and pkcs11-tool (opensc) are not installed");
        QTemporaryDir tokens;
        QFile config(tokens.filePath("softhsm2.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("directories.tokendir = " + tokens.path().toLocal8Bit() + "\nobjectstore.backend = file\n");
        // Closing writes the buffered text to disk before the tools read the file.
        config.close();
        // Set before the tools run and before the agent starts, since child processes inherit the
        // environment as it is at their start. An agent started earlier would not find this token.
        qputenv("SOFTHSM2_CONF", config.fileName().toLocal8Bit());
        const QString pin = QStringLiteral("123456");
        QVERIFY(runQuietly("softhsm2-util", {"--init-token", "--free", "--label", "corvaso", "--so-pin", "654321",
                                             "--pin", pin}));
        // The label given here reappears below as the key's comment in the window.
        QVERIFY(runQuietly("pkcs11-tool", {"--module", softhsmModule, "--login", "--pin", pin, "--keypairgen",
                                           "--key-type", "EC:prime256v1", "--label", "token-key", "--id", "01"}));
        startAgent();
        openWindow();
        {
            // Two questions are answered in turn, the module's path and then the PIN. The first
            // comes filled in with the first candidate, and the second hides its input.
            ModalDriver driver({ModalDriver::type(softhsmModule), ModalDriver::type(pin)});
            press(QStringLiteral("Add Smartcard / Token\u2026"));
            QTRY_VERIFY_WITH_TIMEOUT(idle() && window->keyTree->topLevelItemCount() == 1, 30000);
            QCOMPARE(driver.shown.first().value, Agent::pkcs11Candidates().first());
            QVERIFY(Agent::pkcs11Candidates().contains(softhsmModule));
            QVERIFY(driver.shown.at(1).password);
            QCOMPARE(window->keyTree->topLevelItem(0)->text(3), QStringLiteral("token-key"));
        }
        {
            // Removal asks for the module only, so one answer is enough.
            ModalDriver driver({ModalDriver::type(softhsmModule)});
            press(QStringLiteral("Remove Smartcard Keys\u2026"));
            QTRY_COMPARE(driver.shown.size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(idle() && state().contains("<br>"), 30000);
            QCOMPARE(window->keyTree->topLevelItemCount(), 0);
        }
        qunsetenv("SOFTHSM2_CONF");
    }

    void startingAnAgentLeavesTheEventLoopRunning()
    {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        // With an interval of 0 the timer fires each time the event loop comes round, so `ticks`
        // shows whether the loop kept running.
        timer.start(0);
        // -1 stands for no answer yet, since a real count starts at 0.
        int ticksWhenStarted = -1;
        bool started = false;
        QString message;
        QObject context;
        Agent::startAsync(&context, [&](bool ok, const QString &text) {
            ticksWhenStarted = ticks;
            started = ok;
            message = text;
        });
        // Nothing has run yet: the answer only ever comes from the event loop.
        QCOMPARE(ticksWhenStarted, -1);
        QTRY_VERIFY_WITH_TIMEOUT(ticksWhenStarted >= 0, 30000);
        QVERIFY2(started, qPrintable(message));
        // A start that blocked the event loop until the agent was up would leave no ticks to
        // count.
        QVERIFY(ticksWhenStarted > 0);
        QVERIFY(agentAlive(Agent::startedPid()));
        QCOMPARE(sshAgentSocket(), Agent::startedSocket());
    }

    void theStartedAgentLogsInABuiltInEngineSession()
    {
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
        SshdServer server;
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        startAgent();
        QString output;
        QVERIFY2(agentAnswer(
                     [&server](QObject *context, Agent::Done done) {
                         // Runs ssh-add with the server's key file as its only argument. The key
                         // has no passphrase, so an empty one is passed.
                         Agent::runAsync({server.userKey()}, QString(), context, std::move(done));
                     },
                     output),
                 qPrintable(output));
        // The login below must therefore find the agent through the socket published inside the
        // program.
        QVERIFY(qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"));
        QTemporaryDir profile;
        // Only the agent holds the key: no identity file is named, and no password is given.
        const QJsonObject session{{"protocol", "SSH2"},
                                  {"host", server.host()},
                                  {"port", server.port()},
                                  {"username", SshdServer::userName()},
                                  {"sshOptions", "StrictHostKeyChecking accept-new"}};
        auto attempt = startConnect(session, profile.path());
        WAIT_FOR_CONNECT(attempt);
        QVERIFY2(attempt->connection, qPrintable(attempt->error + " / " + attempt->io->said));
        attempt->connection.reset();
    }

    void closingTheWindowEndsTheSshAddStillRunning()
    {
        // An agent that takes connections and never answers keeps ssh-add waiting.
        QTemporaryDir folder;
        QLocalServer silent;
        QVERIFY(silent.listen(folder.filePath(QStringLiteral("agent.sock"))));
        QList<QLocalSocket *> held;
        // The connections are taken but never answered or closed. They belong to the server
        // object, which deletes them at the end of the test; the list only holds them.
        QObject::connect(&silent, &QLocalServer::newConnection, [&] {
            while (QLocalSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        sshPublishAgent(silent.fullServerName(), QString());
        // openWindow() cannot be used here: it waits until the window is idle, which this agent
        // prevents.
        window = new AgentWindow;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        // The listing at opening has started ssh-add, which now waits for an answer. Only then
        // does closing the window put its end to the test.
        QTRY_COMPARE_WITH_TIMEOUT(sshAddChildren(), 1, 10000);
        QVERIFY(!idle());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(sshAddChildren(), 0, 5000);
        // Five seconds instead of the 30 in cleanup(): the worker must leave because the window
        // closed, not because a time limit ran out.
        QTRY_VERIFY2_WITH_TIMEOUT(workerThreads() <= threadsBefore, qPrintable(threadNames()), 5000);
    }
};

// QTEST_MAIN would create the application first. A helper run has to print its answer and leave
// before that, so main() is written out here.
int main(int argc, char **argv)
{
    // ssh-add runs this very program as its askpass helper, as it runs corvaso-terminal.
    if (askpassAnswer(argc, argv))
        return 0;
    QApplication application(argc, argv);
    TestAgent test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agent.moc"
