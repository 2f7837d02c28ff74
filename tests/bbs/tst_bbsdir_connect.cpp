// Connecting directory entries to a socat "BBS" on 127.0.0.1, the login choice
// for BBSes listed for SSH, and saving entries as sessions.
#include "../session/tst_transport_socket_peers.h"
#include "directory_view.h"
#include "modal_driver.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Runs directory entries through the real dialog and main window, against a peer on this machine
// where something is to connect. init gives a test its own settings folder, window and loaded
// dialog, and cleanup drops them. Entries go in through addEntry or straight into the dialog's
// directory; connectNow, chooseNow and saveNow then start a call that reports by callback and run
// the event loop until it has. Answers to questions are set up in a ModalDriver before that call,
// because the helper does not return while a question is open. What was stored is read back by a
// second BbsDirectory once waitSaved is through.
const QString greeting = QStringLiteral("Welcome to Night Owl");

// The blank user name is what brings up the login question: the same record with "sysop" filled in
// passes chooseNow without one. The source is the name of a list, so the board counts as a listed
// one and not as the user's own.
QJsonObject sshListed(const QString &id, const QString &host, int port)
{
    return QJsonObject{{"id", id},     {"name", "Night Owl"}, {"protocol", "SSH2"}, {"host", host},
                       {"port", port}, {"username", ""},      {"source", "Telnet BBS Guide"}};
}

// socat answers every connection with the greeting, as a BBS shows its banner.
QString bbsGreeting()
{
    // The sleep holds the connection open for five seconds after the banner, so the session does
    // not end the moment its text is out. The greeting lands inside the quotes of the command and
    // so has to stay free of quote characters.
    return QStringLiteral("SYSTEM:'echo %1; sleep 5'").arg(greeting);
}

// The text is compared whole, so it has to be the button's full caption.
QPushButton *loginButton(QDialog &choice, const QString &text)
{
    return dialogButton(&choice, {text});
}

// The outcome a connect, a save or a login choice reports once its question, if it
// asks one, is answered. Shared, since a late answer must find it alive.
struct Outcome {
    // Empty until the callback has run, then its answer. Keeping "no answer yet" apart from "no"
    // lets wait end at once on a refusal instead of sitting out its limit.
    std::shared_ptr<std::optional<bool>> done = std::make_shared<std::optional<bool>>();
    // Filled by flagWithMessage alone; after flag it stays empty.
    std::shared_ptr<QString> message = std::make_shared<QString>();

    bool wait() const
    {
        (void)QTest::qWaitFor([done = done] { return done->has_value(); }, 20000);
        // False stands both for a refusal and for no answer within 20 seconds. A caller that has
        // to tell them apart looks at has_value, as saveNow does.
        return done->value_or(false);
    }
    std::function<void(bool)> flag() const
    {
        // The callback takes its own copy of the pointer and not the Outcome, so it can still
        // write after the helper that made the Outcome has returned.
        return [done = done](bool ok) { *done = ok; };
    }
    std::function<void(bool, const QString &)> flagWithMessage() const
    {
        return [done = done, message = message](bool ok, const QString &text) {
            *done = ok;
            *message = text;
        };
    }
};

// The outcome is what the callback reports; the direct return value of connectEntry is dropped,
// since a question may still be open at that point. With `via` left empty, a board that needs a
// login choice asks for it.
bool connectNow(BbsDirectoryDialog *dialog, const QString &id, const QString &via = {}, const QString &user = {})
{
    Outcome outcome;
    (void)dialog->connectEntry(id, via, user, outcome.flag());
    return outcome.wait();
}

// Goes through the login choice alone. Tests then read the entry's override to see what the choice
// has stored.
bool chooseNow(BbsDirectoryDialog *dialog, const QString &id, const QString &via = {}, const QString &user = {})
{
    Outcome outcome;
    (void)dialog->chooseLogin(id, via, user, outcome.flag());
    return outcome.wait();
}

// Saves through the same call a script would wait on, with no login choice given. `message` may be
// null when the caller does not care for the text.
bool saveNow(BbsDirectoryDialog *dialog, const QString &id, QString *message = nullptr)
{
    Outcome outcome;
    (void)dialog->saveAsSession(id, {}, {}, outcome.flagWithMessage());
    const bool saved = outcome.wait();
    // The caller's string is replaced on success, or on a refusal that says why. After a timeout
    // or a refusal without text it keeps its old value, so a test that presets "untouched" can see
    // that a reason really came back.
    if (message && outcome.done->has_value() && (saved || !outcome.message->isEmpty()))
        *message = *outcome.message;
    return saved;
}

} // namespace

class BbsDirConnectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void aTelnetEntryReachesTheBbsAndCountsItsConnections();
    void aBoardSendsNoSecretOfTheDefaultSession_data();
    void aBoardSendsNoSecretOfTheDefaultSession();
    void anSshListedEntryAsksOnceHowToLogIn();
    void theSshChoiceWantsAUserName();
    void aGivenLoginChoiceIsUsedWithoutAQuestion_data();
    void aGivenLoginChoiceIsUsedWithoutAQuestion();
    void anEntryThatFailsTheCheckIsSavedButNotConnected();
    void aBoardRemovedWhileItsLoginIsChosenStaysRemoved();
    void savingTwiceNumbersTheTopLevelName();
    void findByNameIgnoresCaseOnly();

private:
    void showWindow()
    {
        window->show();  // the terminal takes its grid from the shown tab
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Declared before the window, so that even without cleanup the window is destroyed first and
    // its folder after it.
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<MainWindow> window;
    // Not deleted by the fixture: it is created on the window and goes with it.
    BbsDirectoryDialog *dialog = nullptr;
};

// Runs before each test and each data row. The wait matters because the directory is read on a
// worker, and tests put entries straight into it; that has to happen after the file's content has
// arrived.
void BbsDirConnectTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
    window = std::make_unique<MainWindow>(temp->path(), true);
    dialog = new BbsDirectoryDialog(window.get());
    QVERIFY(waitLoaded(dialog));
}

// The window goes first, since it and its dialog keep their files in the temporary folder, which
// is deleted with `temp`.
void BbsDirConnectTest::cleanup()
{
    window.reset();
    temp.reset();
}

void BbsDirConnectTest::aTelnetEntryReachesTheBbsAndCountsItsConnections()
{
    SocatPeer bbs;
    // With fork, socat serves each connection in a child process and goes on listening. Without it
    // the listener would end after the first connection and the second one below would find
    // nobody.
    START_SOCAT(startListener(bbsGreeting(), ",fork"), bbs);
    showWindow();
    const QString id = dialog->addEntry(
        {{"name", "Night Owl"}, {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", bbs.listenPort}});
    dialog->show();
    QVERIFY(selectEntry(dialog, id));

    // A driver without steps: a question that comes up is recorded in `shown`, so an empty list
    // proves that nothing was asked.
    ModalDriver none;
    dialogButton(dialog, {"Connect"})->click();
    QVERIFY(none.shown.isEmpty());
    QVERIFY(!dialog->isVisible());
    SessionPage *page = window->current();
    QVERIFY(page);
    QCOMPARE(page->profile.value("protocol").toString(), QString("Telnet"));
    // The entry names no encoding; the session opened for a board has CP437 all the same.
    QCOMPARE(page->profile.value("encoding").toString(), QString("CP437"));
    QTRY_VERIFY_WITH_TIMEOUT(page->terminal->screenText(false).contains(greeting), 10000);

    // The stored time has to lie between a minute ago and now: recent, without asking for an exact
    // moment.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    QVERIFY(connectNow(dialog, id));
    QTRY_VERIFY_WITH_TIMEOUT(window->current() && window->current()->terminal->screenText(false).contains(greeting),
                             10000);
    // The count is written by the directory's worker, so reading the file before this could still
    // show the state before the second connection.
    QVERIFY(waitSaved(dialog));
    BbsDirectory onDisk(temp->path());
    QVERIFY(onDisk.load());
    const QJsonObject stored = onDisk.entry(id);
    // One connection came from the button and one from connectEntry; both ways count.
    QCOMPARE(stored.value("connections").toInt(), 2);
    const QDateTime last = QDateTime::fromString(stored.value("lastConnected").toString(), Qt::ISODateWithMs);
    QVERIFY2(last >= before && last <= QDateTime::currentDateTimeUtc(), qPrintable(last.toString(Qt::ISODate)));
    QCOMPARE(treeLines(dialog).at(2).section('|', 0, 0), QString("  Night Owl"));  // under Recent now
}

void BbsDirConnectTest::aBoardSendsNoSecretOfTheDefaultSession_data()
{
    QTest::addColumn<QJsonObject>("own");         // keys of the board beyond its address
    QTest::addColumn<QByteArray>("handshake");  // what the board's host hears first
    // The length is given because the bytes contain zeros, at which a plain string would end.
    // RLogin opens with a zero byte, then the client user, the server user and the terminal with
    // its speed, each ended by a zero. With both users empty that is 3 + 15 + 1 = 19 bytes; with
    // "bankuser" as server user it is 2 + 8 + 1 + 15 + 1 = 27.
    QTest::newRow("a listed board") << QJsonObject() << QByteArray("\0\0\0ansi-bbs/115200\0", 19);
    // The user named the credential for this board: its user name goes there, and
    // still nothing else of the default session.
    QTest::newRow("a board naming the credential")
        << QJsonObject{{"rloginCredential", "Bank"}} << QByteArray("\0\0bankuser\0ansi-bbs/115200\0", 27);
}

// The default session names a credential, a client user name and logon pairs for
// the user's own RLogin host; a board dialed from the directory gets none of them.
void BbsDirConnectTest::aBoardSendsNoSecretOfTheDefaultSession()
{
    QFETCH(QJsonObject, own);
    QFETCH(QByteArray, handshake);
    ScriptedPeer bbs;
    QVERIFY2(bbs.start(), qPrintable(bbs.lastError()));
    window->config.setCredentials(QJsonArray{
        QJsonObject{{"id", "bank-id"}, {"name", "Bank"}, {"username", "bankuser"}, {"hasSecret", false}}});
    // The defaults are read, extended and set again as a whole, so the keys already there are
    // kept.
    QJsonObject defaults = window->config.root.value("defaults").toObject();
    defaults.insert("rloginCredential", "Bank");
    defaults.insert("rloginClientUser", "bankclient");
    // The prompt and its reply are parted by a tab. The reply ends in a backslash and an r as two
    // characters, not in a carriage return.
    defaults.insert("expectSend", "login:\tbankpass\\r");
    window->config.setDefaults(defaults);
    showWindow();
    QJsonObject entry{{"id", "door"},         {"name", "Door"},  {"protocol", "RLogin"},
                      {"host", "127.0.0.1"}, {"port", int(bbs.port())}, {"username", ""},
                      {"source", "Telnet BBS Guide"}};
    // The row's own keys go in last, on top of the common address.
    for (auto it = own.begin(); it != own.end(); ++it)
        entry.insert(it.key(), it.value());
    dialog->directory.put(entry);
    // put changes the directory, and refresh brings the table in line with it. Calls that name an
    // entry by id do not depend on the table: theSshChoiceWantsAUserName makes its choices without
    // a refresh.
    dialog->refresh();

    ModalDriver none;
    QVERIFY(connectNow(dialog, "door"));
    QByteArray heard;
    QString error;
    QVERIFY2(rloginHeard(bbs, heard, error), qPrintable(error));
    // This pins the start of what the host heard; the next check searches everything heard so far
    // for the default session's user name and password.
    QVERIFY2(heard.startsWith(handshake), heard.toHex(' ').constData());
    QVERIFY2(!heard.contains("bankclient") && !heard.contains("bankpass"), heard.toHex(' ').constData());
    QVERIFY(none.shown.isEmpty());
}

void BbsDirConnectTest::anSshListedEntryAsksOnceHowToLogIn()
{
    SocatPeer bbs;
    START_SOCAT(startListener(bbsGreeting(), ",fork"), bbs);
    showWindow();
    dialog->directory.put(sshListed("owl", "127.0.0.1", 22));
    dialog->refresh();

    ModalDriver ask({ModalDriver::on<QDialog>([&bbs](QDialog &choice) {
        // The list gives port 22, but the peer listens on a port of its own, so the port has to be
        // changed in the question itself.
        choice.findChild<QSpinBox *>()->setValue(bbs.listenPort);
        loginButton(choice, "Connect with Telnet")->click();
    })});
    QVERIFY(connectNow(dialog, "owl"));
    QCOMPARE(ask.shown.size(), 1);
    QCOMPARE(ask.shown.first().title, QString("Night Owl"));
    // The choice is laid beside the listed values and not over them: the override holds the
    // protocol and port, while the record keeps SSH2 and 22.
    QCOMPARE(dialog->directory.entry("owl").value("override").toObject(),
             QJsonObject({{"protocol", "Telnet"}, {"port", bbs.listenPort}}));
    QCOMPARE(window->current()->profile.value("protocol").toString(), QString("Telnet"));
    QTRY_VERIFY_WITH_TIMEOUT(window->current()->terminal->screenText(false).contains(greeting), 10000);
    QVERIFY(treeLines(dialog).contains(
        QString("  Night Owl|127.0.0.1  (your choice: Telnet)|%1|Telnet").arg(bbs.listenPort)));

    // The stored override settles the login now, so the second connection must go through with no
    // question.
    ModalDriver again;
    QVERIFY(connectNow(dialog, "owl"));
    QVERIFY(again.shown.isEmpty());
    QVERIFY(waitSaved(dialog));
    BbsDirectory onDisk(temp->path());
    QVERIFY(onDisk.load());
    QCOMPARE(onDisk.entry("owl").value("override").toObject().value("port").toInt(), int(bbs.listenPort));
    QCOMPARE(onDisk.entry("owl").value("connections").toInt(), 2);
}

void BbsDirConnectTest::theSshChoiceWantsAUserName()
{
    dialog->directory.put(sshListed("owl", "owl.example.org", 22));
    // The first press has no user name and leads to the message box; the third step answers the
    // choice once more, this time with a padded name.
    ModalDriver ask({
        ModalDriver::on<QDialog>([](QDialog &choice) { loginButton(choice, "Connect with SSH")->click(); }),
        ModalDriver::press(QMessageBox::Ok),
        ModalDriver::on<QDialog>([](QDialog &choice) {
            choice.findChild<QLineEdit *>()->setText("  pat ");
            loginButton(choice, "Connect with SSH")->click();
        }),
    });
    QVERIFY(chooseNow(dialog, "owl"));
    QCOMPARE(ask.seen("QMessageBox"), QStringList({"Night Owl|Type your user name on this BBS to connect with SSH."}));
    // The name is stored trimmed. Protocol and port are missing from the override because SSH
    // keeps what the list gives.
    QCOMPARE(dialog->directory.entry("owl").value("override").toObject(), QJsonObject({{"username", "pat"}}));

    // Chosen once: the effective record now has a user name, so nothing is asked.
    ModalDriver none;
    QVERIFY(chooseNow(dialog, "owl"));
    QVERIFY(none.shown.isEmpty());
    QCOMPARE(BbsDirectory::sessionFor(dialog->directory.entry("owl")).value("username").toString(), QString("pat"));

    dialog->directory.put(sshListed("dusk", "dusk.example.org", 22));
    // Cancelling counts as a refusal and must leave the entry without an override.
    ModalDriver cancelled({ModalDriver::cancel()});
    QVERIFY(!chooseNow(dialog, "dusk"));
    QVERIFY(!dialog->directory.entry("dusk").contains("override"));
}

void BbsDirConnectTest::aGivenLoginChoiceIsUsedWithoutAQuestion_data()
{
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("username");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QJsonObject>("override");
    // Telnet given without a port stores 23, not the 22 that the list gives for SSH.
    QTest::newRow("telnet, any case") << "TeLnEt" << "" << true << QJsonObject{{"protocol", "Telnet"}, {"port", 23}};
    QTest::newRow("ssh with a padded name") << "ssh" << "  pat  " << true << QJsonObject{{"username", "pat"}};
    QTest::newRow("ssh without a name") << "ssh" << "   " << false << QJsonObject();
    QTest::newRow("neither word") << "RLogin" << "pat" << false << QJsonObject();
    // The word is matched in any case but with its spaces, unlike the user name, which is trimmed.
    QTest::newRow("telnet padded is neither") << " telnet" << "" << false << QJsonObject();
}

void BbsDirConnectTest::aGivenLoginChoiceIsUsedWithoutAQuestion()
{
    QFETCH(QString, via);
    QFETCH(QString, username);
    QFETCH(bool, chosen);
    QFETCH(QJsonObject, override);
    QJsonObject entry = sshListed("owl", "owl.example.org", 22);
    // A key the choice knows nothing of. It must survive both a stored choice and a refused one,
    // so the choice has to be merged into the override and not replace it.
    entry.insert("override", QJsonObject{{"note", "kept"}});
    dialog->directory.put(entry);
    ModalDriver none;
    QCOMPARE(chooseNow(dialog, "owl", via, username), chosen);
    QVERIFY(none.shown.isEmpty());
    // For the refused rows the expected override is empty up to here, which leaves just the note.
    override.insert("note", "kept");
    QCOMPARE(dialog->directory.entry("owl").value("override").toObject(), override);

    // A BBS listed for SSH with a user name, or for Telnet, needs no choice at all.
    QJsonObject named = sshListed("named", "named.example.org", 22);
    named.insert("username", "sysop");
    dialog->directory.put(named);
    // "neither" is no valid choice, yet this succeeds: with a user name listed the word is not
    // even needed.
    QVERIFY(chooseNow(dialog, "named", "neither"));
    QVERIFY(!dialog->directory.entry("named").contains("override"));
}

void BbsDirConnectTest::anEntryThatFailsTheCheckIsSavedButNotConnected()
{
    const QString id = dialog->addEntry({{"name", "No Address"}, {"protocol", "Telnet"}});
    dialog->show();
    ModalDriver warned({ModalDriver::press(QMessageBox::Ok)});
    QVERIFY(!connectNow(dialog, id));
    // The callback may report the refusal before the message box has been answered, hence the
    // retrying compare.
    QTRY_COMPARE(warned.seen(), QStringList({"BBS Directory|Enter a valid hostname or IP address."}));
    QVERIFY(!window->current());
    QVERIFY(!connected(dialog->directory.entry(id)));
    QVERIFY(dialog->isVisible());
    QVERIFY(!connectNow(dialog, "no such id"));

    QString message;
    // Saving is less strict than connecting: the missing address that stopped the connection does
    // not stop the session from being stored.
    QVERIFY(saveNow(dialog, id, &message));
    QCOMPARE(message, QString("Saved as session No Address."));
}

// A script removes the board while the user chooses how to log in: the answer
// brings it back nowhere and opens no tab to it.
void BbsDirConnectTest::aBoardRemovedWhileItsLoginIsChosenStaysRemoved()
{
    showWindow();
    const QString id =
        dialog->addEntry({{"name", "Gone BBS"}, {"protocol", "SSH2"}, {"host", "127.0.0.1"}, {"port", 22}});
    ModalDriver ask({
        ModalDriver::on<QDialog>([this, id](QDialog &choice) {
            // The removal happens while the question is open, and the click that follows answers
            // for a board that no longer exists.
            QVERIFY(dialog->removeEntry(id));
            loginButton(choice, "Connect with Telnet")->click();
        }),
        ModalDriver::press(QMessageBox::Ok),
    });
    QVERIFY(!connectNow(dialog, id));
    QTRY_COMPARE(ask.seen("QMessageBox"),
                 QStringList{"BBS Directory|Gone BBS was removed from the directory while its login was being "
                             "chosen, so nothing was opened or stored."});
    QVERIFY(dialog->directory.entry(id).isEmpty());
    QVERIFY(dialog->findByName("Gone BBS").isEmpty());
    QVERIFY(!window->current());
}

void BbsDirConnectTest::savingTwiceNumbersTheTopLevelName()
{
    // Neither of these two sessions takes the name: one lies in a folder, the other differs in
    // case. The first save therefore still gets plain "Night Owl", and numbering starts with the
    // second.
    QVERIFY(window->config.putSession(QJsonObject{{"id", "in-folder"}, {"name", "Night Owl"}, {"folder", "Doors"}}));
    QVERIFY(window->config.putSession(QJsonObject{{"id", "lower"}, {"name", "night owl"}, {"folder", ""}}));
    const QString id = dialog->addEntry(
        {{"name", "Night Owl"}, {"protocol", "Telnet"}, {"host", "owl.example.org"}, {"port", 2323}});
    QVERIFY(selectEntry(dialog, id));
    dialog->show();

    dialogButton(dialog, {"Save as session"})->click();
    QCOMPARE(statusLine(dialog), QString("Saved as session Night Owl."));
    QString message;
    QVERIFY(saveNow(dialog, id, &message));
    QCOMPARE(message, QString("Saved as session Night Owl (2)."));
    QVERIFY(saveNow(dialog, id));

    QStringList topLevel;
    QSet<QString> ids;
    for (const QJsonValue &value : window->config.sessions()) {
        const QJsonObject session = value.toObject();
        ids.insert(session.value("id").toString());
        // A top-level session carries an empty folder text. A missing folder key would not compare
        // equal here.
        if (session.value("folder") == QJsonValue(QString()))
            topLevel << session.value("name").toString();
        // The prefix is matched with its case, so "night owl", which was stored without an
        // address, is left out of these checks.
        if (session.value("name").toString().startsWith("Night Owl") && session.value("folder") == QJsonValue("")) {
            QCOMPARE(session.value("host").toString(), QString("owl.example.org"));
            QCOMPARE(session.value("port").toInt(), 2323);
            QCOMPARE(session.value("encoding").toString(), QString("CP437"));
        }
    }
    QCOMPARE(topLevel, QStringList({"night owl", "Night Owl", "Night Owl (2)", "Night Owl (3)"}));
    // Two sessions put in by hand and three saves, each under an id of its own.
    QCOMPARE(ids.size(), 5);
    QVERIFY(dialog->isVisible());

    // The settings store's refusal comes back as the message.
    const QString nameless = dialog->addEntry({{"protocol", "Telnet"}, {"host", "x.example.org"}});
    message = "untouched";
    QVERIFY(!saveNow(dialog, nameless, &message));
    QCOMPARE(message, QString("A session needs a name."));
    // The refused save has left no session behind.
    QCOMPARE(window->config.sessions().size(), 5);
}

void BbsDirConnectTest::findByNameIgnoresCaseOnly()
{
    dialog->directory.put(QJsonObject{{"id", "first"}, {"name", "Night Owl"}, {"source", "manual"}});
    dialog->directory.put(QJsonObject{{"id", "second"}, {"name", "night owl"}, {"source", "manual"}});
    // Both boards match without regard to case, and the one put in first wins. A leading space is
    // not trimmed away, so the next search finds nothing and gives an empty id.
    QCOMPARE(dialog->findByName("NIGHT OWL"), QString("first"));
    QCOMPARE(dialog->findByName(" Night Owl"), QString());
    QCOMPARE(dialog->findByName("Quillowen Retro BBS"), QString("quillowen-retro-bbs"));
}

QTEST_MAIN(BbsDirConnectTest)
#include "tst_bbsdir_connect.moc"
