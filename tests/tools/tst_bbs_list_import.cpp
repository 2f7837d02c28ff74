// Importing a SyncTERM BBS list as saved sessions; passwords only into a real Secret Service.
#include "drawn_pairs.h"
#include "app/bbslist.h"
#include "../api/api_client.h"
#include "modal_driver.h"
#include "secret_service.h"
#include "tools/bbs_list_dialog.h"
#include "tools/bbs_list_import.h"
#include "tools_fixture.h"
#include "profile_file.h"
#include "../session/tst_transport_socket_peers.h"
#include "session/session.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Driver = ModalDriver;

// The list is chosen so that one import meets several cases. The two Twin sections clash by name,
// the second Twin and Door give no port, and Broken must be skipped. The two passwords are
// distinct strings, so a test can search the settings file for them.
const QByteArray smallList = "; two boards of one name, an RLogin door and a line nobody can dial\n"
                             "[Twin]\nConnectionType=Telnet\nAddress=one.example\nPort=2323\nPassword=tpass-1\n"
                             "[Twin]\nConnectionType=Telnet\nAddress=two.example\n"
                             "[Door]\nConnectionType=RLogin\nAddress=door.example\nUsername=alice\n"
                             "Password=rsecret-2\n"
                             "[Broken]\nConnectionType=Carrier Pigeon\nAddress=nowhere\n";

// One valid board without a password key. It also serves as the head of the 3000-section list,
// where it makes sure there is something to import.
const QByteArray noPasswords = "[Plain]\nConnectionType=Telnet\nAddress=plain.example\n";

// The list dialog: `act` sets it up, then Import is pressed.
Driver::Step listDialog(std::function<void(BbsListDialog &)> act)
{
    // The step runs later, while importBbsList has its dialog open, so `act` is captured by value.
    // An empty `act`, as in listDialog({}), skips the setup and leaves the dialog at its defaults.
    return Driver::on<BbsListDialog>([act](BbsListDialog &dialog) {
        if (act)
            act(dialog);
        // The button is found by its visible text, so a renamed or translated Import button would
        // go unpressed and the dialog would not be answered.
        for (QPushButton *button : dialog.findChild<QDialogButtonBox *>()->findChildren<QPushButton *>()) {
            if (button->text() == "Import")
                button->click();
        }
    });
}

// Names come back in array order, so comparing the result checks the order of the sessions as well
// as their numbering. The folder must match exactly; a session without a folder key counts as
// folder "".
QStringList namesIn(const QJsonArray &sessions, const QString &folder)
{
    QStringList names;
    for (const QJsonValue &value : sessions) {
        if (value.toObject().value("folder").toString() == folder)
            names << value.toObject().value("name").toString();
    }
    return names;
}

} // namespace

// The vault is shared by the whole run, while profile and list file live in a directory made anew
// for each test function and data row. A test can therefore assume there is no earlier
// settings.json, but not that the vault is empty.
class BbsListImportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void tickedPasswordsBecomeCredentialsInTheVaultOnly();
    void aSessionRemovedWhileTheVaultAnswersKeepsNoCredential();
    void namesTakenInTheFolderGetNumbersAndUntickedPasswordsAreDropped();
    void aListedBoardGetsNoSecretOfTheDefaultSession();
    void whatTheGateHoldsIsSavedOnlyWhenTrusted();
    void anEntryWithAValueNoFormCouldSetIsLeftOutByName_data();
    void anEntryWithAValueNoFormCouldSetIsLeftOutByName();
    void aSectionNamedLikeAConnectionTextIsAsked_data();
    void aSectionNamedLikeAConnectionTextIsAsked();
    void aSectionDrawnAsTheUsersBoardIsAsked_data();
    void aSectionDrawnAsTheUsersBoardIsAsked();
    void theAnswerActsOnTheSessionsAsTheyAreThen_data();
    void theAnswerActsOnTheSessionsAsTheyAreThen();
    void untickingEveryRowSavesNothingAndSaysSo();
    void aListWithoutPasswordsDisablesTheChoice();
    void thousandsOfSkippedSectionsScrollAndTheButtonsStayOnScreen();
    void aListOfOnlySkippedSectionsNamesAFewAndCountsTheRest();
    void unreadableOrOversizedFilesAreRefusedByName_data();
    void unreadableOrOversizedFilesAreRefusedByName();

private:
    // Started once in initTestCase and kept until the test object goes. Secrets are looked up by
    // credential id, so what another test left there does not disturb a lookup.
    SecretServiceFixture service;
    // Stays false when the service could not be started. The tests that tick the password box then
    // skip themselves; the others run without a vault.
    bool vaultUp = false;
    std::unique_ptr<QTemporaryDir> temp;
    QString profile() const { return temp->filePath("profile"); }
    // The file name is fixed, and messages that name boards.lst rely on that. A failed write gives
    // an empty path.
    QString listFile(const QByteArray &bytes) const
    {
        const QString path = temp->filePath("boards.lst");
        return writeFile(path, bytes) ? path : QString();
    }
};

void BbsListImportTest::initTestCase()
{
    // The order matters: with a required program missing, the && stops before start() is tried.
    vaultUp = SecretServiceFixture::missingProgram().isEmpty() && service.start();
}

void BbsListImportTest::init()
{
    // Assigning the new directory destroys the old QTemporaryDir, which deletes its files. Qt Test
    // calls init before each data row too, so rows do not see each other's profile.
    temp = std::make_unique<QTemporaryDir>();
}

// The full path of a password: from the list through the ticked box into the vault, with the
// settings file holding no more than a credential that points there. The file chooser is part of
// this test because importBbsList gets no path.
void BbsListImportTest::tickedPasswordsBecomeCredentialsInTheVaultOnly()
{
    if (!vaultUp)
        QSKIP(qPrintable("No private Secret Service: " + SecretServiceFixture::missingProgram() + service.lastError()));
    const QString path = listFile(smallList);
    MainWindow window(profile(), false);
    QStringList rows;
    QString skipped;
    // The driver must exist before importBbsList is called, since the dialogs open during that
    // call. Its steps follow the order of the dialogs: first the file chooser, then the list.
    Driver driver({Driver::chooseFile(path), listDialog([&](BbsListDialog &dialog) {
                       auto *table = dialog.findChild<QTableWidget *>("bbsEntries");
                       for (int row = 0; row < table->rowCount(); ++row) {
                           // Cells are joined to one string per row, so an empty user name shows
                           // as a trailing bar: "Twin|one.example|2323|Telnet|".
                           QStringList cells;
                           for (int column = 0; column < table->columnCount(); ++column)
                               cells << table->item(row, column)->text();
                           rows << cells.join('|');
                       }
                       for (QLabel *label : dialog.findChildren<QLabel *>()) {
                           // The label is recognised by its heading, as other labels are in the
                           // dialog too.
                           if (label->text().startsWith("Skipped:\n"))
                               skipped = label->text();
                       }
                       auto *passwords = dialog.findChild<QCheckBox *>("bbsPasswords");
                       // A failing QVERIFY returns from this lambda alone. listDialog still
                       // presses Import afterwards, so the import ends and the failure is reported
                       // instead of the test hanging in an open dialog.
                       QVERIFY(passwords->isEnabled());
                       passwords->setChecked(true);
                   })});
    window.importBbsList(QString());
    QVERIFY(answeredAll(driver));
    // Missing ports are filled in by connection type: 23 for the second Twin's Telnet, 513 for
    // Door's RLogin. Broken has no row; it must turn up in the skipped text instead.
    QCOMPARE(rows, (QStringList{"Twin|one.example|2323|Telnet|", "Twin|two.example|23|Telnet|",
                                "Door|door.example|513|RLogin|alice"}));
    QVERIFY2(skipped.contains("Broken"), qPrintable(skipped));
    QCOMPARE(window.statusBar()->currentMessage(), QString("3 BBS session(s) imported into folder BBS."));
    // The vault answers after the import returned; each credential comes with its answer.
    QTRY_COMPARE_WITH_TIMEOUT(savedSettings(profile()).value("credentials").toArray().size(), 2, 30000);

    // Read after both credentials have arrived. Read earlier, the file could lack the very write
    // that might carry a password, and the check would prove nothing.
    const QByteArray onDisk = fileContent(profile() + "/settings.json");
    QVERIFY(!onDisk.contains("tpass-1") && !onDisk.contains("rsecret-2"));
    const QJsonObject saved = savedSettings(profile());
    const QJsonArray sessions = saved.value("sessions").toArray();
    QCOMPARE(namesIn(sessions, "BBS"), (QStringList{"Twin", "Twin (2)", "Door"}));
    const QJsonArray credentials = saved.value("credentials").toArray();
    QCOMPARE(credentials.size(), 2);
    // The vault's answers may come in either order. A QMap sorts its keys, so Door stands before
    // Twin whichever was stored first. Two credentials of one name would collapse into one key and
    // fail the comparison below.
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue &value : credentials)
        byName.insert(value.toObject().value("name").toString(), value.toObject());
    QCOMPARE(byName.keys(), (QStringList{"BBS: Door", "BBS: Twin"}));
    QCOMPARE(byName["BBS: Door"].value("username").toString(), QString("alice"));
    QCOMPARE(byName["BBS: Door"].value("hasSecret"), QJsonValue(true));
    // The settings tell only that a secret exists; the secret itself is fetched from the vault
    // under the credential's id.
    QCOMPARE(vaultLookup(byName["BBS: Door"].value("id").toString()), QByteArray("rsecret-2"));
    QCOMPARE(vaultLookup(byName["BBS: Twin"].value("id").toString()), QByteArray("tpass-1"));
    for (const QJsonValue &value : sessions) {
        const QJsonObject session = value.toObject();
        QVERIFY(!session.contains("password"));
        // Of the three sessions Door alone refers to its credential, by id and not by name. The
        // Telnet board Twin has a credential as well but no rloginCredential; a missing key reads
        // as an empty string, which is what the comparison expects.
        const bool door = session.value("name") == QLatin1String("Door");
        QCOMPARE(session.value("rloginCredential").toString(),
                 door ? byName["BBS: Door"].value("id").toString() : QString());
    }
}

// The sessions are saved at Import and the vault answers later: a session removed
// meanwhile (by a script, or a sync from another computer) is not brought back by
// its credential, and the user is told.
void BbsListImportTest::aSessionRemovedWhileTheVaultAnswersKeepsNoCredential()
{
    if (!vaultUp)
        QSKIP(qPrintable("No private Secret Service: " + SecretServiceFixture::missingProgram() + service.lastError()));
    const QString path = listFile(smallList);
    MainWindow window(profile(), false);
    // listDialog would end with the press of Import. Here the removal has to follow in the same
    // step, before control returns to the event loop and the vault's answer can be handled.
    const auto importThenRemoveDoor = Driver::on<BbsListDialog>([&window](BbsListDialog &dialog) {
        dialog.findChild<QCheckBox *>("bbsPasswords")->setChecked(true);
        pressButton(dialog, "Import");
        // The session's id is given at import and is not known beforehand, so Door is found by
        // name and then removed by its id.
        for (const QJsonValue &value : window.config.sessions()) {
            if (value.toObject().value("name") == QLatin1String("Door"))
                QVERIFY(window.config.removeSession(value.toObject().value("id").toString()));
        }
    });
    // The second step answers the message that comes with the vault's reply, after the import
    // itself is through. That is why answeredAll gets 30 seconds here.
    Driver driver({importThenRemoveDoor, Driver::press(QMessageBox::Ok)});
    window.importBbsList(path);
    QVERIFY(answeredAll(driver, 30000));
    QCOMPARE(driver.seen("QMessageBox"),
             QStringList{"Import BBS list|Door: the session was removed meanwhile; its password was not kept."});
    const QJsonObject saved = savedSettings(profile());
    // Losing Door must not touch the rest: both Twins stay, and the one other password in the list
    // still becomes a credential.
    QCOMPARE(namesIn(saved.value("sessions").toArray(), "BBS"), (QStringList{"Twin", "Twin (2)"}));
    const QJsonArray credentials = saved.value("credentials").toArray();
    QCOMPARE(credentials.size(), 1);
    QCOMPARE(credentials.at(0).toObject().value("name").toString(), QString("BBS: Twin"));
}

// Importing the same list twice into one folder shows how numbers are given out. The password box
// is left alone, so this test needs no vault.
void BbsListImportTest::namesTakenInTheFolderGetNumbersAndUntickedPasswordsAreDropped()
{
    const QString path = listFile(smallList);
    // This Door lies in folder Other. Names are counted per folder, so the first import may still
    // call its own board plain "Door".
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{QJsonObject{
                                                                        {"id", "elsewhere"}, {"name", "Door"},
                                                                        {"folder", "Other"}, {"protocol", "Telnet"},
                                                                        {"host", "x"}}}}}));
    MainWindow window(profile(), false);
    Driver first({listDialog([](BbsListDialog &dialog) {
        // The blanks around the folder name must be trimmed. Otherwise the second import, which
        // types the name without them, would land in another folder and find no names taken.
        dialog.findChild<QLineEdit *>("bbsFolder")->setText("  Boards/Dial  ");
    })});
    window.importBbsList(path);
    QVERIFY(answeredAll(first));
    Driver second({listDialog([](BbsListDialog &dialog) {
        dialog.findChild<QLineEdit *>("bbsFolder")->setText("Boards/Dial");
    })});
    window.importBbsList(path);
    QVERIFY(answeredAll(second));
    const QJsonObject saved = savedSettings(profile());
    // In the first import the second Twin becomes "Twin (2)". The second import finds both taken
    // and goes on with (3) and (4), while Door, taken once, becomes "Door (2)".
    QCOMPARE(namesIn(saved.value("sessions").toArray(), "Boards/Dial"),
             (QStringList{"Twin", "Twin (2)", "Door", "Twin (3)", "Twin (4)", "Door (2)"}));
    QCOMPARE(namesIn(saved.value("sessions").toArray(), "Other"), QStringList{"Door"});
    // An unticked password is dropped altogether: neither its text nor an empty credential may
    // remain in the settings.
    QVERIFY(!fileContent(profile() + "/settings.json").contains("rsecret-2"));
    QVERIFY(saved.value("credentials").toArray().isEmpty());
}

// The default session names a credential, a client user name and logon pairs for
// the user's own RLogin host. A board of a downloaded list is stored with the BBS
// preset and the list's own keys: dialed, its host hears none of them.
void BbsListImportTest::aListedBoardGetsNoSecretOfTheDefaultSession()
{
    // A local server that records what the client sends, so the test judges the bytes on the wire
    // and not just the stored profile.
    ScriptedPeer bbs;
    QVERIFY2(bbs.start(), qPrintable(bbs.lastError()));
    // Each secret default contains "bank": bankuser, bankclient and bankpass. One search of the
    // received bytes then covers them all. fontSize is the harmless default that should still
    // apply.
    QVERIFY(writeProfileFile(
        profile(),
        QJsonObject{{"defaults", QJsonObject{{"rloginCredential", "Bank"},
                                             {"rloginClientUser", "bankclient"},
                                             {"expectSend", "login:\tbankpass\\r"},
                                             {"fontSize", 15}}},
                    {"credentials", QJsonArray{QJsonObject{
                                        {"id", "bank-id"}, {"name", "Bank"}, {"username", "bankuser"}}}}}));
    const QString path = listFile("[Door]\nConnectionType=RLogin\nAddress=127.0.0.1\nPort="
                                  + QByteArray::number(bbs.port()) + "\n");
    MainWindow window(profile(), false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Driver driver({listDialog({})});
    window.importBbsList(path);
    QVERIFY(answeredAll(driver));
    QCOMPARE(window.statusBar()->currentMessage(), QString("1 BBS session(s) imported into folder BBS."));
    QCOMPARE(driver.shown.size(), 1);  // the list, and no question: nothing of it waits for trust

    // What is opened below is the session as read back from disk, so the check covers the stored
    // form and not some state left over in the window.
    const QJsonObject stored = savedSettings(profile()).value("sessions").toArray().at(0).toObject();
    QCOMPARE(stored.value("name").toString(), QString("Door"));
    // Not written out: the default session still gives what is not a secret.
    QVERIFY(!stored.contains("fontSize"));
    QVERIFY(window.open(stored, true, nullptr));
    QByteArray heard;
    QString error;
    QVERIFY2(rloginHeard(bbs, heard, error), qPrintable(error));
    // An RLogin client opens with a zero byte, then client user, server user and terminal/speed,
    // each ended by a zero. Three zeros in a row therefore mean both user names are empty. The
    // length is given, 3 + 15 + 1 = 19, because a plain C string would end at the first zero.
    QVERIFY2(heard.startsWith(QByteArray("\0\0\0ansi-bbs/115200\0", 19)), heard.toHex(' ').constData());
    QVERIFY2(!heard.contains("bank"), heard.toHex(' ').constData());
    // The counterpart of the missing fontSize in the stored session: the default is merged in when
    // the session is opened.
    QCOMPARE(window.current()->profile.value("fontSize").toInt(), 15);
}

// Entries pass the settings gate like every other way in: what it holds is asked
// about with its lines, and a No saves nothing of the list.
void BbsListImportTest::whatTheGateHoldsIsSavedOnlyWhenTrusted()
{
    // The command is put in after parsing, so the entry is an ordinary board but for the one key
    // the gate must hold.
    QJsonObject typing = parseSyncTermList("[Board]\nAddress=board.example\n", nullptr).at(0);
    typing.insert("remoteCommand", "touch MARKER");
    Config config(profile());
    QVERIFY(config.load());
    const QJsonObject before = config.root;
    // Staging asks nothing itself. It returns the changed copy, the lines to ask about and the
    // entries left out, and the caller decides whether the copy is taken.
    const BbsListStaged staged = bbsListStage(config, {typing}, "BBS", false);
    QCOMPARE(staged.held.size(), 1);
    QVERIFY2(staged.held.at(0).contains("touch MARKER"), qPrintable(staged.held.at(0)));
    // Made on a copy: only the answer takes it into the document.
    QCOMPARE(config.root, before);
    // A held entry is already in the staged copy. Being held is not a problem: `problems` is for
    // entries that stay out whatever the answer.
    QCOMPARE(namesIn(staged.config.sessions(), "BBS"), QStringList{"Board"});
    QVERIFY(staged.problems.isEmpty());
}

// A list's entry is a session from outside: a value no form could set keeps the
// entry out, and the problem names it; the list's other boards come in.
void BbsListImportTest::anEntryWithAValueNoFormCouldSetIsLeftOutByName_data()
{
    // `named` is the start of the expected problem, not all of it, so the row for an unknown
    // choice can stop before the list of choices.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("named");
    QTest::newRow("number out of range") << "port" << QJsonValue(70000)
                                         << "Odd: \"port\" cannot be 70000: it takes a whole number from 1 to 65535.";
    QTest::newRow("unknown choice") << "protocol" << QJsonValue("Gopher")
                                    << "Odd: \"protocol\" cannot be \"Gopher\": it takes one of ";
    // As a number 25 would lie within 2 to 500. The row shows that the type counts: the text "25"
    // is refused and not converted.
    QTest::newRow("text for a number") << "rows" << QJsonValue("25")
                                       << "Odd: \"rows\" cannot be \"25\": it takes a whole number from 2 to 500.";
}

void BbsListImportTest::anEntryWithAValueNoFormCouldSetIsLeftOutByName()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, named);
    // The faulty entry comes first, so the test also shows that staging carries on with the
    // entries after it.
    const QList<QJsonObject> entries = parseSyncTermList("[Odd]\nAddress=odd.example\n[Fine]\nAddress=fine.example\n", nullptr);
    QCOMPARE(entries.size(), 2);
    QJsonObject odd = entries.at(0);
    odd.insert(key, value);
    Config config(profile());
    QVERIFY(config.load());
    const BbsListStaged staged = bbsListStage(config, {odd, entries.at(1)}, "BBS", false);
    QCOMPARE(staged.problems.size(), 1);
    QVERIFY2(staged.problems.at(0).startsWith(named), qPrintable(staged.problems.at(0)));
    QCOMPARE(namesIn(staged.config.sessions(), "BBS"), QStringList{"Fine"});
}

// A section named like the text of the user's Connect Session command would make
// the command's button open the list's host: asked, and a No saves nothing.
void BbsListImportTest::aSectionNamedLikeAConnectionTextIsAsked_data()
{
    // `asked` holds the complete lines in their order; an empty list means the board comes in
    // without a question.
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QStringList>("asked");
    // One name can change two things. The user's command has the value mail.example, and the same
    // text typed by hand would have opened ssh2 on port 22, so two lines are expected.
    QTest::newRow("named like the text")
        << QByteArray("[mail.example]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2323\n")
        << QStringList{"Command \"Mail\": connect session — mail.example → saved session \"BBS/mail.example\" "
                       "(telnet://127.0.0.1:2323)",
                       "Typing \"mail.example\" at --connect or the connection field: now opens — saved session "
                       "\"BBS/mail.example\" (telnet://127.0.0.1:2323) instead of ssh2://mail.example:22"};
    // No command uses this name, so just the line about typing remains.
    QTest::newRow("named like a host the user types")
        << QByteArray("[db.example]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2323\n")
        << QStringList{"Typing \"db.example\" at --connect or the connection field: now opens — saved session "
                       "\"BBS/db.example\" (telnet://127.0.0.1:2323) instead of ssh2://db.example:22"};
    QTest::newRow("named otherwise")
        << QByteArray("[Mail board]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2323\n") << QStringList();
    // The user's own board "BBS/Router" as the tree draws it.
    QTest::newRow("named like the user's board but for a zero-width space")
        << QByteArray("[Router\u200B]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2324\n")
        << QStringList{"Clicking \"BBS/Router\\u{200b}\" in the session tree: now opens — saved session "
                       "\"BBS/Router\\u{200b}\" (telnet://127.0.0.1:2324) instead of saved session \"BBS/Router\" "
                       "(telnet://127.0.0.1:2323)"};
    // The second letter is the Cyrillic o, U+043E. It is a visible character and so appears
    // unescaped; the ports, 2324 against 2323, tell the two boards apart.
    QTest::newRow("named like the user's board in look-alike letters")
        << QByteArray("[R\u043euter]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2324\n")
        << QStringList{"Clicking \"BBS/R\u043euter\" in the session tree: now opens — saved session "
                       "\"BBS/R\u043euter\" (telnet://127.0.0.1:2324) instead of saved session \"BBS/Router\" "
                       "(telnet://127.0.0.1:2323)"};
    QTest::newRow("named like this computer in capitals")
        << QByteArray("[LOCALHOST]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2323\n")
        << QStringList{"Typing \"LOCALHOST\" at --connect or the connection field: now opens — saved session "
                       "\"BBS/LOCALHOST\" (telnet://127.0.0.1:2323) instead of ssh2://localhost:22"};
}

void BbsListImportTest::aSectionNamedLikeAConnectionTextIsAsked()
{
    QFETCH(QByteArray, section);
    QFETCH(QStringList, asked);
    // The user's board sits in BBS, the folder the list is staged into. In another folder the two
    // would not meet under one path in the tree.
    const QJsonObject router{{"id", "5e550000-0000-4000-8000-000000000001"}, {"name", "Router"}, {"folder", "BBS"},
                             {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 2323}};
    // The same profile serves all rows. The command's label is "Mail" but its value is
    // mail.example, and it is the value that a section name can capture; "Mail board" therefore
    // raises nothing.
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"commands", QJsonArray{QJsonObject{
                                                         {"id", "cmd-mail"}, {"label", "Mail"},
                                                         {"type", "Connect Session"}, {"value", "mail.example"}}}},
                                                    {"sessions", QJsonArray{router}}}));
    Config config(profile());
    QVERIFY(config.load());
    const QJsonObject before = config.root;
    const BbsListStaged staged = bbsListStage(config, parseSyncTermList(section, nullptr), "BBS", false);
    // Compared as a whole list, so an extra, missing or reordered line fails too.
    QCOMPARE(staged.held, asked);
    QCOMPARE(staged.boards.size(), 1);
    QCOMPARE(config.root, before);
    QVERIFY(staged.problems.isEmpty());
}

// A section named as the session tree draws the user's board, in this computer's
// font: clicking that name would open the list's board, so it is asked about. A
// name a mark apart is a board of its own.
void BbsListImportTest::aSectionDrawnAsTheUsersBoardIsAsked_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("asked");
    // The rows come from drawnSwaps(), so how many there are and which names they use is decided
    // there.
    for (const DrawnSwap &swap : drawnSwaps()) {
        // When theirsB equals mineA, using it would give the section exactly the user's own name,
        // which is a plain duplicate and no look-alike. Such a row takes mineB instead and expects
        // no question.
        const bool marked = swap.theirsB == swap.mineA;
        QTest::newRow(qPrintable(QString("named as drawn, written with ") + swap.name))
            << swap.mineA << (marked ? swap.mineB : swap.theirsB) << !marked;
    }
}

void BbsListImportTest::aSectionDrawnAsTheUsersBoardIsAsked()
{
    QFETCH(QString, mine);
    QFETCH(QString, section);
    QFETCH(bool, asked);
    const QJsonObject board{{"id", "5e550000-0000-4000-8000-000000000001"}, {"name", mine}, {"folder", "BBS"},
                            {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 2323}};
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{board}}}));
    Config config(profile());
    QVERIFY(config.load());
    const QJsonObject before = config.root;
    // The parser takes bytes, so the section name is encoded as UTF-8. The board differs from the
    // user's in its port, 2324 instead of 2323.
    const BbsListStaged staged = bbsListStage(
        config, parseSyncTermList("[" + section.toUtf8() + "]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2324\n", nullptr),
        "BBS", false);
    QCOMPARE(staged.boards.size(), 1);
    QCOMPARE(config.root, before);
    // The board must be staged in both cases, which is checked above. The return keeps the row
    // from reaching held.first() with an empty list.
    if (!asked) {
        QVERIFY2(staged.held.isEmpty(), qPrintable(staged.held.join('\n')));
        return;
    }
    QCOMPARE(staged.held.size(), 1);
    // Just the end of the line is compared. The ports in it show the direction of the change: the
    // list's board on 2324 would take the place of the user's on 2323.
    QVERIFY2(staged.held.first().endsWith("(telnet://127.0.0.1:2324) instead of saved session \"BBS/" + mine
                                          + "\" (telnet://127.0.0.1:2323)"),
             qPrintable(staged.held.first()));
}

void BbsListImportTest::theAnswerActsOnTheSessionsAsTheyAreThen_data()
{
    // The answers are given in order, one for each question that expects one; their number is also
    // the number of questions the test demands.
    QTest::addColumn<QString>("meanwhile");  // what happens while the question is open
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("saved");  // the session names on disk at the end
    QTest::newRow("No imports nothing") << "" << QList<bool>{false} << QStringList();
    QTest::newRow("Yes imports") << "" << QList<bool>{true} << QStringList{"mail.example"};
    QTest::newRow("a session saved through the API stays after Yes")
        << "api save" << QList<bool>{true} << QStringList{"mail.example", "scripted"};
    // The command's button would open the list's board: asked again, and refused.
    QTest::newRow("a command added that the list would redirect is asked about")
        << "command" << QList<bool>{true, false} << QStringList();
    // No answer is given, yet one question does appear before the window goes. The count in the
    // test allows for this.
    QTest::newRow("the window closed: nothing imported later") << "close" << QList<bool>{} << QStringList();
}

// While the question is open the sessions can change. The rows check that a Yes is applied to the
// state at that moment, not to the one staged before the question.
void BbsListImportTest::theAnswerActsOnTheSessionsAsTheyAreThen()
{
    QFETCH(QString, meanwhile);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, saved);
    const QString path = listFile("[mail.example]\nConnectionType=Telnet\nAddress=127.0.0.1\nPort=2323\n");
    // Held by pointer so that the "close" row can destroy the window in the middle of the
    // question.
    auto window = std::make_unique<MainWindow>(profile(), false);
    SessionPage *page = window->open(
        QJsonObject{{"name", "scripted"}, {"protocol", "Raw TCP"}, {"host", "s.example"}, {"port", 7}}, false, nullptr);
    QVERIFY(page);
    // Copied now because `page` must not be used once the window may be gone; the API call needs
    // just the id.
    const QString tab = page->tabId;
    // Starts out as the expected reply, so rows that make no API call pass the comparison below,
    // while a failed save overwrites it.
    QJsonObject reply{{"saved", true}};
    Driver driver(QList<Driver::Step>{listDialog({})} + answering(answers, [&] {
                      if (meanwhile == "close")
                          window.reset();  // the question goes with its window
                      if (meanwhile == "api save")
                          reply = apiResult(*window, QJsonObject{{"op", "profile.save"}, {"tab", tab}});
                      if (meanwhile == "command")
                          QCOMPARE(putConnectCommand(window->config, "Mail", "mail.example"), QString());
                  }));
    window->importBbsList(path);
    QVERIFY(answeredAll(driver));
    QCOMPARE(reply, (QJsonObject{{"saved", true}}));
    const QStringList questions = driver.seen("QMessageBox");
    // At least one question is expected even with no answers, as in the "close" row. In the
    // "command" row there are two: the Yes to the first no longer covers the command added
    // meanwhile.
    QCOMPARE(questions.size(), qMax<qsizetype>(answers.size(), 1));
    if (meanwhile == "command")
        QVERIFY2(questions.last().contains("Command \"Mail\": connect session — mail.example"),
                 qPrintable(questions.last()));
    QStringList names;
    for (const QJsonValue &value : savedSettings(profile()).value("sessions").toArray())
        names << value.toObject().value("name").toString();
    // Sorted because the board and the session saved through the API may stand in either order;
    // what counts is that neither is lost.
    names.sort();
    QCOMPARE(names, saved);
    // The window's settings in memory must agree with the file. After "close" there is no window
    // to compare.
    if (window)
        QCOMPARE(window->config.sessions().size(), saved.size());
    // Also after the window was destroyed: its question must not survive as a box without an
    // owner.
    QCOMPARE(dialogsLeft<QMessageBox>(), 0);
}

// Import with nothing ticked is a valid answer and not an error: the usual message appears with a
// count of 0, and no session is stored.
void BbsListImportTest::untickingEveryRowSavesNothingAndSaysSo()
{
    const QString path = listFile(smallList);
    MainWindow window(profile(), false);
    Driver driver({listDialog([](BbsListDialog &dialog) {
        auto *table = dialog.findChild<QTableWidget *>("bbsEntries");
        // The check mark sits on the item in the first column, the one that shows the name.
        for (int row = 0; row < table->rowCount(); ++row)
            table->item(row, 0)->setCheckState(Qt::Unchecked);
    })});
    window.importBbsList(path);
    QVERIFY(answeredAll(driver));
    QCOMPARE(window.statusBar()->currentMessage(), QString("0 BBS session(s) imported into folder BBS."));
    QVERIFY(savedSettings(profile()).value("sessions").toArray().isEmpty());
}

void BbsListImportTest::aListWithoutPasswordsDisablesTheChoice()
{
    const QString path = listFile(noPasswords);
    MainWindow window(profile(), false);
    // Starts as true, and the tip as empty, so the test fails if the step never runs and the
    // values are not read.
    bool enabled = true;
    QString tip;
    Driver driver({listDialog([&](BbsListDialog &dialog) {
        auto *passwords = dialog.findChild<QCheckBox *>("bbsPasswords");
        enabled = passwords->isEnabled();
        tip = passwords->toolTip();
    })});
    window.importBbsList(path);
    QVERIFY(answeredAll(driver));
    QCOMPARE(window.statusBar()->currentMessage(), QString("1 BBS session(s) imported into folder BBS."));
    QVERIFY(!enabled);
    QCOMPARE(tip, QString("The list contains no passwords."));
}

void BbsListImportTest::thousandsOfSkippedSectionsScrollAndTheButtonsStayOnScreen()
{
    // One valid board goes in front. With none, the import shows a message box instead of the list
    // dialog, and there would be no buttons to measure.
    QByteArray list = noPasswords;
    for (int n = 0; n < 3000; ++n)
        list += "[Pigeon " + QByteArray::number(n) + "]\nConnectionType=Carrier Pigeon\nAddress=loft\n";
    const QString path = listFile(list);
    MainWindow window(profile(), false);
    QRect room;
    QStringList outside;
    // Results are gathered in the lambda and checked after the import, so the dialog is closed in
    // any case and the failure message can name everything that did not fit.
    bool skippedShown = false;
    Driver driver({listDialog([&](BbsListDialog &dialog) {
        room = dialog.screen()->availableGeometry();
        // Where the dialog stands is the window manager's choice; that it fits is ours.
        const QRect frame = dialog.frameGeometry();
        if (frame.width() > room.width() || frame.height() > room.height())
            outside << QStringLiteral("dialog %1x%2").arg(frame.width()).arg(frame.height());
        // A button's position is relative to its parent, so it is mapped to the dialog first.
        // Buttons inside the dialog, and a dialog no larger than the screen's free area, together
        // mean that they can be reached.
        for (QPushButton *button : dialog.findChild<QDialogButtonBox *>()->findChildren<QPushButton *>()) {
            const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
            if (!button->isVisible() || !dialog.rect().contains(inDialog))
                outside << button->text();
        }
        // Sections are numbered from 0, so "Pigeon 2999" is the last of the 3000. Finding it shows
        // that the label holds the whole list and the space is saved by scrolling, not by cutting.
        for (QLabel *label : dialog.findChildren<QLabel *>())
            skippedShown = skippedShown || (label->text().startsWith("Skipped:\n") && label->text().contains("Pigeon 2999"));
    })});
    window.importBbsList(path);
    QVERIFY(answeredAll(driver));
    QCOMPARE(window.statusBar()->currentMessage(), QString("1 BBS session(s) imported into folder BBS."));
    QVERIFY(skippedShown);
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(", ") + QStringLiteral(" do not fit the screen's %1x%2")
                                                                    .arg(room.width())
                                                                    .arg(room.height())));
}

// With nothing to import there is no list dialog, just one message box. A box does not scroll, so
// the number of lines in it has to be limited.
void BbsListImportTest::aListOfOnlySkippedSectionsNamesAFewAndCountsTheRest()
{
    QByteArray list;
    // The tags in the name are there to show whether the box treats a section's name as text or as
    // markup.
    for (int n = 0; n < 500; ++n)
        list += "[<b>Pigeon</b> " + QByteArray::number(n) + "]\nConnectionType=Carrier Pigeon\nAddress=loft\n";
    const QString path = listFile(list);
    MainWindow window(profile(), false);
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    Driver driver({Driver::on<QMessageBox>([&](QMessageBox &box) {
        text = box.text();
        format = box.textFormat();
        box.accept();
    })});
    window.importBbsList(path);
    QVERIFY(answeredAll(driver));
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.first(), QString("No BBS entries were found in boards.lst"));
    QCOMPARE(lines.at(2), QString("<b>Pigeon</b> 0: Carrier Pigeon connections are not supported; skipped."));
    // Headline and one more line make 2, then 20 named sections, then the line with the rest: 23
    // lines for 500 sections, and 500 - 20 = 480.
    QCOMPARE(lines.size(), 2 + 20 + 1);
    QCOMPARE(lines.last(), QString("… and 480 more."));
    // Under AutoText, Qt may take text with tags for rich text and draw the name in bold. Plain
    // text shows it as the list wrote it.
    QCOMPARE(format, Qt::PlainText);
}

void BbsListImportTest::unreadableOrOversizedFilesAreRefusedByName_data()
{
    // A size of -1 stands for a file that is not there at all; other sizes are the number of
    // blanks written.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("box");
    QTest::newRow("missing") << qint64(-1) << "Import BBS list|Could not read %1.";
    QTest::newRow("one byte over 8 MiB") << qint64(8388609) << "Import BBS list|Could not read %1.";
    // 8 x 1024 x 1024 = 8388608 bytes is the last size accepted. The file is read and, being all
    // blanks, has no entries, so the message differs from the one for a byte more.
    QTest::newRow("exactly 8 MiB is read") << qint64(8388608) << "Import BBS list|No BBS entries were found in boards.lst";
}

void BbsListImportTest::unreadableOrOversizedFilesAreRefusedByName()
{
    QFETCH(qint64, size);
    QFETCH(QString, box);
    // The missing file still gets its path, since the message must name it, but nothing is written
    // there.
    const QString path = size < 0 ? temp->filePath("boards.lst") : listFile(QByteArray(size, ' '));
    MainWindow window(profile(), false);
    Driver driver({Driver::press(QMessageBox::Ok)});
    window.importBbsList(path);
    QVERIFY(answeredAll(driver));
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    // The full path is filled in where the message has a place for it; the message about an empty
    // list has none, and arg() would warn about that.
    QCOMPARE(driver.seen("QMessageBox"), QStringList{box.contains("%1") ? box.arg(path) : box});
    // A refused or empty list must leave the profile as it was: here, without a settings file.
    QVERIFY(!QFile::exists(profile() + "/settings.json"));
}

// Makes the application object and runs the slots. The .moc file has to be included after it
// because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_MAIN(BbsListImportTest)
#include "tst_bbs_list_import.moc"
