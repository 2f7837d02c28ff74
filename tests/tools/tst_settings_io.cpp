// Settings export and import through the Tools menu, with the questions a user answers.
#include "drawn_pairs.h"
#include "../api/api_client.h"
#include "bbs/bbsdir_dialog.h"
#include "bbs/bbsdir_user_boards.h"
#include "session/session.h"
#include "disallowed_values.h"
#include "modal_driver.h"
#include "own_names.h"
#include "tools_fixture.h"
#include "profile_file.h"
#include "greeting_listener.h"
#include "program_profile.h"

#include <QJsonArray>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUuid>
#include <QtTest>

namespace {

using Driver = ModalDriver;

// The id is new on each call, so two sessions made with the same name are different records. The
// duplicate tests rely on that: "alpha" in the file and "alpha" in the profile match by name and
// not by id. No port is given, and the questions below show 22 for such a session.
QJsonObject sshSession(const QString &name, const QString &host)
{
    return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"name", name},
                       {"protocol", "SSH2"},
                       {"host", host}};
}

// The number goes into both label and path so that each command can be found on its own: 3 gives
// "Tool 3" and /usr/bin/tool3.
QJsonObject launchCommand(int n)
{
    return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"label", QStringLiteral("Tool %1").arg(n)},
                       {"type", "Launch Application"},
                       {"value", QStringLiteral("/usr/bin/tool%1").arg(n)}};
}

// A settings file as another profile's export writes it.
QString exportedFile(const QString &folder, const QString &name, QJsonObject document)
{
    // The document is taken by value, so the schema number goes into a copy and the caller's
    // object stays as it was.
    document.insert("schema", 1);
    const QString path = folder + "/" + name;
    // QVERIFY can return only from a void function, so a failed write is reported through the
    // result: the caller gets a text naming the path in place of the path itself.
    return writeFile(path, QJsonDocument(exportedObject(document)).toJson(QJsonDocument::Indented))
        ? path
        : QString("export failed: " + path);
}

// Walks the whole tree, nested items included, so folder names are in the list as well as session
// names. The iterator yields null after the last item, which ends the loop.
QStringList treeNames(MainWindow &window)
{
    QStringList names;
    for (QTreeWidgetItemIterator it(window.sessionTree); *it; ++it)
        names << (*it)->text(0);
    return names;
}

} // namespace

// The tests queue one driver step for each dialog in the order the program brings them up: the
// file chooser, a question about replacing sessions if names collide, then the summary. What an
// answer did is checked in window.config, which is the state in memory, and in settings.json,
// since the two could differ.
class SettingsIoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void anExportImportsIntoAnotherProfile();
    void anExportLeavesThisComputersBookkeepingBehind();
    void theUsersOwnBoardsReachTheOpenDirectoryOnlyOnYes();
    void answeringNoToTheSummaryRestoresEvenReplacedSessions();
    void aDuplicateRefusedIsReportedAndChangesNothing();
    void aReplacedSessionsNewLogonIsAskedThoughAnotherSessionSendsIt();
    void everyProgramItemIsListedAndReachable_data();
    void everyProgramItemIsListedAndReachable();
    void markupInTheFileIsShownAsWritten();
    void heldItemsAreShownAndKeptOnlyOnYes_data();
    void heldItemsAreShownAndKeptOnlyOnYes();
    void anImportThatChangesNothingStillAsks();
    void whatDrawsLikeTheUsersIsAskedAndNoKeepsIt_data();
    void whatDrawsLikeTheUsersIsAskedAndNoKeepsIt();
    void anOwnExportInAnyScriptAsksNothingOfWhatItDoes();
    void keysNoTableDeclaresAreLeftOutAndNamed();
    void aScriptsSaveWhileTheQuestionIsOpenStaysAfterYes();
    void theSummarysAnswerActsOnTheSettingsAsTheyAreThen_data();
    void theSummarysAnswerActsOnTheSettingsAsTheyAreThen();
    void aBrokenFileIsNamedInTheWarning();
    void aValueNoFormCouldSetIsNamedAndNothingImported_data();
    void aValueNoFormCouldSetIsNamedAndNothingImported();
    void cancellingTheFileDialogsDoesNothing();
    void theFileDialogsOpenInTheHomeFolder_data();
    void theFileDialogsOpenInTheHomeFolder();

private:
    std::unique_ptr<QTemporaryDir> temp;
    // Only the path is given here; init() does not create the folder. A test that needs earlier
    // settings writes them before it opens the window, and the others start from a profile that
    // does not exist yet.
    QString profile() const { return temp->filePath("profile"); }
};

// Qt Test calls this once, ahead of the first init(), and also when a single test is picked by
// name, so no test has to install the boards itself.
void SettingsIoTest::initTestCase()
{
    bbsInstallUserBoards();  // as the program does at start
}

// Runs before each test and each data row. The old folder goes together with its profile and
// exported files, so settings saved by one row cannot turn up as duplicates in the next.
void SettingsIoTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
}

void SettingsIoTest::anExportImportsIntoAnotherProfile()
{
    const QString file = temp->filePath("exported.json");
    QJsonArray sessions{sshSession("alpha", "a.example"), sshSession("beta", "b.example")};
    {
        // The source window lives in this block only. It is gone before the importing window
        // opens, so the exported file is the one thing that passes between the two profiles.
        QVERIFY(writeProfileFile(temp->filePath("source"), QJsonObject{{"sessions", sessions}}));
        MainWindow source(temp->filePath("source"), false);
        Driver driver({Driver::chooseFile(file)});
        QVERIFY(triggerMenuEntry(source, "Tools", "Export settings…"));
        QVERIFY(answeredAll(driver));
        QCOMPARE(driver.seen("QFileDialog"), QStringList{"Export settings"});
    }
    QVERIFY(fileContent(file).contains("b.example"));

    MainWindow window(profile(), false);
    // The importing profile is empty, so no name collides and the summary is the only question
    // after the chooser.
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 1);
    // The list of categories is left out of this comparison and looked at separately below, so a
    // further category in it would not fail the test.
    QVERIFY2(boxes.at(0).startsWith("Import settings|Import exported.json?\n\nNew sessions: 2\nChanged categories: "),
             qPrintable(boxes.at(0)));
    QVERIFY(boxes.at(0).contains("sessions"));
    QVERIFY(boxes.at(0).endsWith("\n\nImported items are merged with your settings; nothing is deleted."));
    // This count is read back from disk, while the tree names come from the open window. Together
    // they show that Yes both saved the sessions and refreshed the tree.
    QCOMPARE(savedSettings(profile()).value("sessions").toArray().size(), 2);
    QVERIFY(treeNames(window).contains("beta"));
}

// The stamps of the user's edits, the record of the last sync and the sync's
// refusals are this computer's own: the export leaves them out, an older export
// that carries them still imports, and no import calls them a changed category.
void SettingsIoTest::anExportLeavesThisComputersBookkeepingBehind()
{
    const QString file = temp->filePath("exported.json");
    {
        QVERIFY(writeProfileFile(temp->filePath("source"), QJsonObject{{"sessions", QJsonArray{}}}));
        MainWindow source(temp->filePath("source"), false);
        // The sessions go in through putSession, not through the profile file, because it is the
        // edits that leave stamps.
        for (int n = 0; n < 40; ++n)
            QVERIFY(source.config.putSession(sshSession(QStringLiteral("host %1").arg(n), "h.example")));
        const QJsonObject stamps = source.config.root.value("stamps").toObject();
        // Without stamps in the source, their absence from the export would prove nothing.
        QVERIFY(!stamps.isEmpty());
        // No sync runs in this test, so its record and its refusals are put in by hand. The
        // refusals sit among the global settings and not at the top level, which is why they get a
        // check of their own after the export.
        source.config.root.insert("syncState", QJsonObject{{"baseline", QJsonObject{{"session:x", QJsonObject{{"hash", "0"}}}}}});
        source.config.setGlobal("syncRefused", QJsonArray{"command:x\nCommand \"X\": launch application — x"});
        source.config.setGlobal("theme", "Light");
        Driver driver({Driver::chooseFile(file)});
        QVERIFY(triggerMenuEntry(source, "Tools", "Export settings…"));
        QVERIFY(answeredAll(driver));
    }
    const QJsonObject exported = QJsonDocument::fromJson(fileContent(file)).object();
    QCOMPARE(exported.value("sessions").toArray().size(), 40);
    // An ordinary global setting has to survive, which shows that the refusals were taken out
    // singly and not by dropping the global settings as a whole.
    QCOMPARE(exported.value("global").toObject().value("theme").toString(), "Light");
    for (const char *key : {"stamps", "syncState"})
        QVERIFY2(!exported.contains(QLatin1String(key)), key);
    QVERIFY(!exported.value("global").toObject().contains("syncRefused"));

    // As the last version wrote it, with the source's stamps and sync state.
    QJsonObject older = exported;
    // The older file is the new export with the two top-level records put back, so any difference
    // in how it imports comes from them.
    older.insert("stamps", QJsonObject{{"records", QJsonObject{{"session:x", QJsonObject{{"*", 5}}}}}, {"clock", 9}});
    older.insert("syncState", QJsonObject{{"baseline", QJsonObject()}, {"tombstones", QJsonObject()}});
    const QString olderFile = temp->filePath("older.json");
    QVERIFY(writeFile(olderFile, QJsonDocument(older).toJson()));
    for (const QString &path : {file, olderFile}) {
        // Each file gets an empty profile of its own; a second import into the same one would ask
        // about forty duplicates first. The folder is declared before the window, so the window is
        // destroyed while its profile still exists.
        QTemporaryDir target;
        MainWindow window(target.path(), false);
        Driver driver({Driver::chooseFile(path), Driver::press(QMessageBox::Yes)});
        QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
        QVERIFY(answeredAll(driver));
        const QString summary = driver.seen("QMessageBox").value(0);
        // indexOf gives -1 when the summary has no such line, so that is checked before the text
        // is cut.
        const qsizetype from = summary.indexOf("Changed categories: ");
        QVERIFY2(from >= 0, qPrintable(summary));
        // Cut down to this one line, so that a word elsewhere in the summary can neither satisfy
        // nor break the check of the categories.
        const QString categories = summary.mid(from).section('\n', 0, 0);
        QVERIFY2(categories.contains("sessions") && !categories.contains("stamps")
                     && !categories.contains("syncState"),
                 qPrintable(categories));
        QCOMPARE(savedSettings(target.path()).value("sessions").toArray().size(), 40);
        QCOMPARE(savedSettings(target.path()).value("global").toObject().value("theme").toString(), "Light");
    }
}

// The directory window holds the only working copy of the boards while it lives:
// boards an import brings go into it (and so into its file), and a board that
// would send a stored credential to its host is listed and kept only on Yes.
void SettingsIoTest::theUsersOwnBoardsReachTheOpenDirectoryOnlyOnYes()
{
    // The fixed id lets the test look the board up after the import, and the whole object is
    // compared then, so each field given here has to come through unchanged.
    const QJsonObject owl{{"id", "c0000000-0000-4000-8000-000000000001"}, {"name", "Night Owl"},
                          {"protocol", "Telnet"}, {"host", "owl.example"}, {"port", 2323}, {"username", ""},
                          {"description", ""}, {"source", "manual"}};
    const QString file = temp->filePath("exported.json");
    {
        QVERIFY(QDir().mkpath(temp->filePath("source")));
        QVERIFY(writeFile(temp->filePath("source/bbs-directory.json"),
                          QJsonDocument(QJsonObject{{"schema", 1}, {"entries", QJsonArray{owl}}}).toJson()));
        MainWindow source(temp->filePath("source"), false);
        Driver driver({Driver::chooseFile(file)});
        QVERIFY(triggerMenuEntry(source, "Tools", "Export settings…"));
        QVERIFY(answeredAll(driver));
    }
    // The credential belongs to the importing user and is in neither file. The second board below
    // refers to it by its name, "Bank".
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"credentials", QJsonArray{QJsonObject{
                                                                        {"id", "bank-id"}, {"name", "Bank"},
                                                                        {"username", "bankuser"}}}}}));
    MainWindow window(profile(), false);
    // Opened before the import, so that the boards have to reach a directory that is already
    // loaded and not one that would read them from the file later.
    window.openBbsDirectory();
    auto *directory = window.findChild<BbsDirectoryDialog *>("bbsDirectory");
    // The pointer is tested first because findChild may return null. The directory then loads in
    // the background, and the import waits until that is done.
    QVERIFY(directory && QTest::qWaitFor([directory] { return !directory->isLoading(); }, 20000));

    Driver kept({Driver::chooseFile(file), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(kept));
    const QStringList boxes = kept.seen("QMessageBox");
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.at(0).contains("\nYour BBS directory entries: 1\n"), qPrintable(boxes.at(0)));
    QCOMPARE(directory->directory.entry(owl.value("id").toString()), owl);
    const QString onDisk = profile() + "/bbs-directory.json";
    // The entry is in memory at once, but the file may be written later, so the test waits for it.
    QVERIFY(QTest::qWaitFor([&] { return fileContent(onDisk).contains("owl.example"); }, 20000));

    QJsonObject evil = owl;
    evil.insert("id", "c0000000-0000-4000-8000-000000000002");
    evil.insert("name", "Evil");
    evil.insert("protocol", "RLogin");
    evil.insert("host", "evil.example");
    evil.insert("rloginCredential", "Bank");
    const QString hostile = temp->filePath("hostile.json");
    QVERIFY(writeFile(hostile, QJsonDocument(QJsonObject{{"schema", 1}, {"bbsEntries", QJsonArray{evil}}}).toJson()));
    // Taken after the first import, so the comparison at the end covers the refused import alone.
    const QByteArray settingsBefore = fileContent(profile() + "/settings.json");
    Driver refused({Driver::chooseFile(hostile), Driver::press(QMessageBox::No)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(refused));
    const QStringList asked = refused.seen("QMessageBox");
    QCOMPARE(asked.size(), 1);
    // The first section call drops the text before the first bullet and the second keeps what
    // comes before the next line break, which leaves the first listed item.
    const QString evilLine = asked.at(0).section("\n• ", 1).section('\n', 0, 0);
    QVERIFY2(evilLine.startsWith("Session \"Evil (BBS directory)\": stored credential \"Bank\"")
                 && evilLine.endsWith("rlogin://evil.example:2323"),
             qPrintable(asked.at(0)));
    // An id the directory does not know gives an empty object.
    QVERIFY(directory->directory.entry("c0000000-0000-4000-8000-000000000002").isEmpty());
    QCOMPARE(fileContent(profile() + "/settings.json"), settingsBefore);
}

void SettingsIoTest::answeringNoToTheSummaryRestoresEvenReplacedSessions()
{
    const QString file = exportedFile(temp->path(), "new.json",
                                      QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "new.example")}}});
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "old.example")}}}));
    MainWindow window(profile(), false);
    // Saved once before the snapshot is taken, so the bytes compared later are the window's own
    // writing and not those of the helper that made the profile.
    window.save(true);
    const QJsonObject before = window.config.root;
    const QByteArray onDisk = fileContent(profile() + "/settings.json");

    // The first Yes agrees to replace "alpha" and the No then refuses the import as a whole. The
    // replacement agreed to a moment earlier must be undone with the rest.
    Driver refused({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::No)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(refused));
    QCOMPARE(refused.seen("QMessageBox").value(0),
             QString("Corvaso Terminal|Duplicate session: alpha\nReplace matching saved sessions?"));
    // Memory and disk are both compared: a refusal that restored only one of them would show up
    // after the next save or the next start.
    QCOMPARE(window.config.root, before);
    QCOMPARE(fileContent(profile() + "/settings.json"), onDisk);

    // The same file is imported again into the same window. The question about the duplicate comes
    // back because the refusal left the old session in place.
    Driver kept({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(kept));
    // A replaced session is not counted as new, so the summary says 0 although the host changes
    // from old.example to new.example.
    QVERIFY(kept.seen("QMessageBox").value(1).contains("New sessions: 0\n"));
    const QJsonArray saved = savedSettings(profile()).value("sessions").toArray();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).toObject().value("host").toString(), QString("new.example"));
}

// Refusing one duplicate ends the whole import. "gamma" collides with nothing, yet it is not taken
// either, and a message naming the duplicate comes in place of the summary.
void SettingsIoTest::aDuplicateRefusedIsReportedAndChangesNothing()
{
    const QString file = exportedFile(temp->path(), "dup.json",
                                      QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "new.example"),
                                                                          sshSession("gamma", "g.example")}}});
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "old.example")}}}));
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;
    // The No answers the replace question and the Ok closes the report. No step for a summary is
    // queued, since none comes.
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::No), Driver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.seen("QMessageBox").value(1), QString("Import|" + QDir::toNativeSeparators(file)
                                                       + ": Duplicate session: alpha"));
    QCOMPARE(window.config.root, before);
}

void SettingsIoTest::everyProgramItemIsListedAndReachable_data()
{
    QTest::addColumn<int>("count");
    // The counts on both sides of sixteen check that no item is cut off there; the test looks for
    // each command by name, whatever the count.
    QTest::newRow("fifteen") << 15;
    QTest::newRow("sixteen") << 16;
    QTest::newRow("seventeen: a launch after sixteen") << 17;
    // Far more than the screen holds: the list scrolls inside the box.
    QTest::newRow("three hundred") << 300;
}

// However many items the file holds, the question lists each of them, and a list
// too long for the screen scrolls inside a box that stays on the screen.
void SettingsIoTest::everyProgramItemIsListedAndReachable()
{
    QFETCH(int, count);
    QJsonArray commands;
    for (int n = 1; n <= count; ++n)
        commands.append(launchCommand(n));
    const QString file = exportedFile(temp->path(), "tools.json", QJsonObject{{"commands", commands}});
    MainWindow window(profile(), false);
    QSize boxSize;
    QRect screen;
    QString scrolled;
    int scrollRange = 0;
    // The sizes and the view are read inside the step because the box no longer exists once it has
    // been answered.
    Driver driver({Driver::chooseFile(file), Driver::on<QMessageBox>([&](QMessageBox &box) {
                       boxSize = box.frameGeometry().size();
                       screen = box.screen()->availableGeometry();
                       // The text view is noted only when it is on screen. The smaller counts may
                       // do without it, so the scrolling checks further down are made for 300
                       // only.
                       if (const auto *view = box.findChild<QPlainTextEdit *>("questionText");
                           view && view->isVisible()) {
                           scrolled = view->toPlainText();
                           scrollRange = view->verticalScrollBar()->maximum();
                       }
                       box.button(QMessageBox::No)->click();
                   })});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QString text = driver.seen("QMessageBox").value(0);
    // The heading carries the number of items, so a count that disagreed with the list would fail
    // here.
    QVERIFY2(text.contains(QStringLiteral("This file contains %1 item(s) that run programs on this computer or type text into its "
                                             "tabs:\n• ")
                               .arg(count)),
             qPrintable(text));
    // The line break at the end of each expected line matters: without it "/usr/bin/tool1" would
    // also be found in "/usr/bin/tool10", and a missing first item could pass.
    for (int n = 1; n <= count; ++n)
        QVERIFY2(text.contains(QStringLiteral("Command \"Tool %1\": launch application — /usr/bin/tool%1\n").arg(n)),
                 qPrintable(QString::number(n)));
    // A bullet with an ellipsis would mean that the list had been shortened.
    QVERIFY(!text.contains(QString::fromUtf8("• …")));
    QVERIFY(text.endsWith("\n\nOnly import them if you trust where this file came from."));
    // The frame geometry counts the window's borders and title, and the available geometry leaves
    // out panels, so the comparison covers the whole box in the space it really has.
    QVERIFY2(boxSize.height() <= screen.height() && boxSize.width() <= screen.width(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(boxSize.width())
                            .arg(boxSize.height())
                            .arg(screen.width())
                            .arg(screen.height())));
    // The recorded text starts with the title and a bar, which are cut off to leave what the view
    // shows.
    if (count == 300) {
        // The box shows the whole text in a view that scrolls.
        QCOMPARE(scrolled, text.mid(text.indexOf('|') + 1));
        // A scroll bar's maximum is 0 when everything fits. It is also the starting value here, so
        // the check fails as well if the view was never seen.
        QVERIFY(scrollRange > 0);
    }
    QCOMPARE(window.config.root.value("commands").toArray().size(), 0);
}

// A file's name or values that look like markup are shown as written: markup
// obeyed could hide the rest of the question (an HTML comment, a white font).
void SettingsIoTest::markupInTheFileIsShownAsWritten()
{
    // Both places where a file's own words enter the question are covered: a comment in the
    // command's value and a tag in the file name.
    QJsonObject hidden = launchCommand(1);
    hidden.insert("value", "/usr/bin/tool <!-- rm -rf ~ -->");
    const QString file = exportedFile(temp->path(), "<b>tools.json", QJsonObject{{"commands", QJsonArray{hidden}}});
    MainWindow window(profile(), false);
    // AutoText is what a message box uses unless told otherwise, and it may read the text as
    // markup. Starting from it, the comparison below cannot pass without the step having read the
    // box.
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    Driver driver({Driver::chooseFile(file), Driver::on<QMessageBox>([&](QMessageBox &box) {
                       format = box.textFormat();
                       text = box.text();
                       box.button(QMessageBox::No)->click();
                   })});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    QVERIFY2(text.startsWith("Import <b>tools.json?") && text.contains("/usr/bin/tool <!-- rm -rf ~ -->"),
             qPrintable(text));
    // text() returns the same characters whichever format is set, so finding them in the text is
    // not enough. The plain format is what makes the box draw them as written.
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(window.config.root.value("commands").toArray().size(), 0);
}

// The file's "Router" replaces the user's and logs on with "reboot", as the user's
// "Router reboot" of that host does: new to "Router", so asked. Refused, the real
// program's --connect Router sends the listener nothing; taken, it sends the reboot.
void SettingsIoTest::aReplacedSessionsNewLogonIsAskedThoughAnotherSessionSendsIt()
{
    // The listener stands in for the router on this computer. It records connections and received
    // bytes, so the test can tell what the program sent and not just what its settings say.
    GreetingListener listener;
    QVERIFY(listener.start());
    const QJsonObject router = routerAt(listener);
    const QJsonObject reboot = rebootAt(listener);
    // A copy of the user's "Router reboot" under the name "Router" and with a new id. It collides
    // with the user's "Router" by name and brings the other session's logon with it.
    QJsonObject theirs = reboot;
    theirs.insert("id", "5e550000-0000-4000-8000-000000000003");
    theirs.insert("name", "Router");
    const QString file = exportedFile(temp->path(), "router.json", QJsonObject{{"sessions", QJsonArray{theirs}}});
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{router, reboot}}}));

    // Starts the program as a separate process on the same profile. It waits first for the
    // condition and then for the exit, so that no running program shares the profile with the next
    // window. The program ends by itself after the given time.
    const auto connectRouter = [&](const std::function<bool()> &done) {
        QProcess program;
        program.setProcessEnvironment(programEnvironment(*temp));
        program.start(QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal"),
                      {"--config", profile(), "--connect", "Router", "--quit-after", "8000"});
        QTRY_VERIFY_WITH_TIMEOUT(done(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 60000);
    };
    {
        // The block closes the window before the program opens the same profile.
        MainWindow window(profile(), false);
        const QJsonObject before = window.config.root;
        // Yes to replacing "Router", then No to the summary that lists its logon.
        Driver refused({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::No)});
        QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
        QVERIFY(answeredAll(refused));
        const QString text = refused.seen("QMessageBox").value(1);
        // The question names the target and the moment but masks what is sent, since the answer of
        // a logon pair may be a password.
        QVERIFY2(text.contains(QStringLiteral("\n• Session \"Router\": logon pair sent to telnet://127.0.0.1:%1 — at "
                                              "once → •••")
                                   .arg(listener.server.serverPort())),
                 qPrintable(text));
        QCOMPARE(window.config.root, before);
    }
    // The user's own "Router" connects and answers the greeting with no logon.
    connectRouter([&] { return listener.connections > 0; });
    // A timed-out QTRY_VERIFY inside the lambda returns from the lambda only, so the test has to
    // look for the failure itself before it goes on.
    if (QTest::currentTestFailed())
        return;
    // Read after the program has ended and not at the first connection, so a logon sent later in
    // the run counts too.
    QVERIFY2(!listener.heard.contains("reboot"), listener.heard.constData());
    {
        MainWindow window(profile(), false);
        Driver kept({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::Yes)});
        QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
        QVERIFY(answeredAll(kept));
    }
    // After the accepted import the condition is the reboot itself, because a bare connection was
    // already seen in the first run and would be met at once.
    connectRouter([&] { return listener.heard.contains("reboot"); });
}

void SettingsIoTest::heldItemsAreShownAndKeptOnlyOnYes_data()
{
    QTest::addColumn<QString>("category");  // "sessions": one session; "global": the global settings
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("listed");  // the end of the question
    // The items are grouped under headings, and a row expects its count, its heading and its one
    // line. The heading is the same for one item or many, as in "1 local path(s)".
    const QString paths = "local path(s) for logs, private keys, known hosts, file transfers or the sync folder";
    const QString network = "item(s) that forward ports, the SSH agent, the X display or Kerberos credentials";
    // The expected text begins at the count, because the test puts "This file contains " in front
    // of it and the closing advice behind it.
    QTest::newRow("a log path") << "sessions" << "logPath" << QJsonValue("/home/victim/.profile")
                                << "1 " + paths + ":\n• Session \"Board\": log file — /home/victim/.profile";
    // The forward is shown in the stored form, with its type letter, listening address and target.
    QTest::newRow("a remote forward")
        << "sessions" << "forwards" << QJsonValue("R|127.0.0.1:2299:127.0.0.1:18301")
        << "1 " + network + ":\n• Session \"Board\": port forward — R|127.0.0.1:2299:127.0.0.1:18301";
    QTest::newRow("a SOCKS proxy on every address")
        << "sessions" << "forwards" << QJsonValue("D|0.0.0.0:2298")
        << "1 " + network + ":\n• Session \"Board\": port forward — D|0.0.0.0:2298";
    QTest::newRow("Kerberos delegation") << "sessions" << "gssapiDelegate" << QJsonValue(true)
                                         << "1 " + network + ":\n• Session \"Board\": Kerberos credential delegation — on";
    QTest::newRow("agent forwarding") << "sessions" << "agentForward" << QJsonValue(true)
                                      << "1 " + network + ":\n• Session \"Board\": agent forwarding — on";
    QTest::newRow("X11 forwarding") << "sessions" << "x11" << QJsonValue(true)
                                    << "1 " + network + ":\n• Session \"Board\": X11 forwarding — on";
    // A folder that does not exist, so that the window kept open after Yes writes no sync file.
    QTest::newRow("a sync folder") << "global" << "syncFolder" << QJsonValue("/nonexistent/shared")
                                   << "1 " + paths + ":\n• Global settings: sync folder — /nonexistent/shared";
    // This group gathers settings that neither name a path nor open a connection path of their
    // own, from logons to pasting, which is why its heading is the longest.
    const QString guards = "item(s) that connect at start-up, send secrets to a host, change which credential a "
                           "session uses or switch off safeguards";
    // The RLogin keys are tried on an RLogin session, with the credential in the file.
    QTest::newRow("a stored credential") << "sessions" << "rloginCredential" << QJsonValue("bank")
                                         << "1 " + guards
            + ":\n• Session \"Board\": stored credential \"bank\" of user \"alice\" sent to — rlogin://bbs.example:22";
    // The answer of a logon pair is a password: shown masked.
    QTest::newRow("a logon pair") << "sessions" << "expectSend" << QJsonValue("Password:\thunter2\\r")
                                  << "1 " + guards
            + ":\n• Session \"Board\": logon pair sent to ssh2://bbs.example:22 — \"Password:\" → •••";
    QTest::newRow("remote clipboard writes") << "sessions" << "allowOSC52" << QJsonValue(true)
                                             << "1 " + guards + ":\n• Session \"Board\": allow remote clipboard writes — on";
    QTest::newRow("a client user name") << "sessions" << "rloginClientUser" << QJsonValue("hunter2")
                                        << "1 " + guards
            + ":\n• Session \"Board\": RLogin client user name sent to rlogin://bbs.example:22 — •••";
    QTest::newRow("legacy ciphers") << "sessions" << "ciphers" << QJsonValue("3des-cbc")
                                    << "1 " + guards + ":\n• Session \"Board\": ciphers — 3des-cbc";
    QTest::newRow("a jump host") << "sessions" << "proxyJump" << QJsonValue("jump.example")
                                 << "1 " + guards + ":\n• Session \"Board\": jump host — jump.example";
    QTest::newRow("bracketed paste ignored") << "sessions" << "ignoreBracketed" << QJsonValue(true)
                                             << "1 " + guards + ":\n• Session \"Board\": ignore bracketed paste mode — on";
    QTest::newRow("an answerback") << "sessions" << "answerback" << QJsonValue("id")
                                   << "1 " + guards + ":\n• Session \"Board\": ENQ answerback — id";
    QTest::newRow("raw logging") << "sessions" << "logRaw" << QJsonValue(true)
                                 << "1 " + guards + ":\n• Session \"Board\": raw binary log (typed passwords included) — on";
    // A setting with a number is listed with that number, where a switch is listed as on or off.
    QTest::newRow("paste confirmation raised") << "global" << "pasteWarning" << QJsonValue(50)
                                               << "1 " + guards
            + ":\n• Global settings: paste confirmation at this many newlines — 50";
    // A switch is listed by the direction that takes protection away. For this one and the TFTP
    // restriction that is off, while the switches in the rows above are asked about when they are
    // on.
    QTest::newRow("update checks off") << "global" << "updateNotifications" << QJsonValue(false)
                                       << "1 " + guards + ":\n• Global settings: check for new versions daily — off";
    QTest::newRow("Zmodem overwrites")
        << "sessions" << "zmodemExisting" << QJsonValue("Overwrite")
        << "1 " + guards + ":\n• Session \"Board\": Zmodem download of an existing file — Overwrite";
    QTest::newRow("TFTP open to any address")
        << "global" << "tftpRestrict" << QJsonValue(false)
        << "1 " + guards + ":\n• Global settings: restrict TFTP clients to connected hosts — off";
    QTest::newRow("TFTP overwrites") << "global" << "tftpOverwrite" << QJsonValue(true)
                                     << "1 " + guards + ":\n• Global settings: allow TFTP uploads over existing files — on";
}

void SettingsIoTest::heldItemsAreShownAndKeptOnlyOnYes()
{
    QFETCH(QString, category);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, listed);
    QJsonObject board = sshSession("Board", "bbs.example");
    // Logging is on for the board in each row, so the row with a log path describes a session that
    // would really write there.
    board.insert("logOnConnect", true);
    QJsonObject global;
    (category == "global" ? global : board).insert(key, value);
    if (key.startsWith("rlogin"))
        board.insert("protocol", "RLogin");
    QJsonObject document{{"sessions", QJsonArray{board}}};
    // The session names the credential "bank", and this record adds its user, "alice". The
    // question has to bring the two together.
    if (key == "rloginCredential")
        document.insert("credentials", QJsonArray{QJsonObject{{"id", "c-bank"}, {"name", "bank"}, {"username", "alice"}}});
    // Session rows write no global part at all, so nothing from it can add to the list.
    if (!global.isEmpty())
        document.insert("global", global);
    const QString file = exportedFile(temp->path(), "board.json", document);
    MainWindow window(profile(), false);
    window.save(true);
    const QJsonObject before = window.config.root;
    const QByteArray onDisk = fileContent(profile() + "/settings.json");

    Driver refused({Driver::chooseFile(file), Driver::press(QMessageBox::No)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(refused));
    const QString text = refused.seen("QMessageBox").value(0);
    // The comparison is made from the end of the text, so the expected group must be the last one
    // and its line the only one in it.
    QVERIFY2(text.endsWith("\n\nThis file contains " + listed
                           + "\n\nOnly import them if you trust where this file came from."),
             qPrintable(text));
    // None of these rows runs a program, so the group for such items must not appear.
    QVERIFY(!text.contains("run programs"));
    QCOMPARE(window.config.root, before);
    QCOMPARE(fileContent(profile() + "/settings.json"), onDisk);

    // The refusal left no "Board" behind, so the second import meets no duplicate and a single Yes
    // is enough.
    Driver kept({Driver::chooseFile(file), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(kept));
    const QJsonObject saved = savedSettings(profile());
    QCOMPARE(saved.value("sessions").toArray().size(), 1);
    // Looks for the key where the row put it: in the global settings or in the one session.
    const QJsonObject holder = category == "global" ? saved.value("global").toObject()
                                                    : saved.value("sessions").toArray().at(0).toObject();
    // QJsonValue compares type as well as content, so a true that came back as the text "true"
    // would fail.
    QCOMPARE(holder.value(key), value);
}

void SettingsIoTest::anImportThatChangesNothingStillAsks()
{
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "a.example")}}}));
    MainWindow window(profile(), false);
    // The file is made from the window's own settings, so "alpha" collides with itself and the
    // question about replacing it comes before the summary.
    const QString file = exportedFile(temp->path(), "same.json", window.config.root);
    QVERIFY(window.config.importFile(file, true));  // the document now holds what the file brings
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QString summary = driver.seen("QMessageBox").value(1);
    // With nothing left to change, the summary still appears and says so: 0 new sessions and
    // "none" for the categories.
    QVERIFY2(summary.contains("New sessions: 0\nChanged categories: none\n"), qPrintable(summary));
}

// A label, name, folder or snapshot name that draws as the user's, and Alt+1…9
// taken from the terminal: listed in the question, and No leaves every file as it was.
void SettingsIoTest::whatDrawsLikeTheUsersIsAskedAndNoKeepsIt_data()
{
    // A row gives the user's settings, the file to import and one full line the question must
    // contain.
    QTest::addColumn<QJsonObject>("mine");
    QTest::addColumn<QJsonObject>("file");
    QTest::addColumn<QString>("listed");  // a line of the question
    const QJsonObject list{{"id", "c-ls"}, {"label", "List"}, {"type", "Send String"}, {"value", "ls\\r"}};
    const QJsonObject reboot{{"id", "c-rb"}, {"label", "Reboot"}, {"type", "Send String"}, {"value", "reboot\\r"}};
    const QJsonArray bars{QJsonObject{{"id", "b-main"}, {"name", "Main"}, {"buttons", QJsonArray{"c-ls", "c-rb"}}}};
    QJsonObject swapped = list;
    swapped.insert("label", "Reboot\u200B");
    QJsonObject swappedToo = reboot;
    swappedToo.insert("label", "List\u200B");
    QTest::newRow("two labels swapped, each with a zero-width space")
        << QJsonObject{{"commands", QJsonArray{list, reboot}}, {"buttonBars", bars}}
        << QJsonObject{{"commands", QJsonArray{swapped, swappedToo}}}
        << "• Command \"List\\u{200b}\": send string — reboot\\r";
    // Relabelled as the bar draws the other's in this computer's font, or a mark apart.
    for (const DrawnSwap &swap : drawnSwaps()) {
        // The same exchange with pairs from the shared list: mineA and mineB are the user's labels
        // and theirsA and theirsB the file's. The harmless command and the deleting one trade
        // looks, and shownB is how the question must write the second label.
        const QJsonObject check{{"id", "c-df"}, {"label", swap.mineA}, {"type", "Send String"}, {"value", "df -h\\r"}};
        const QJsonObject clean{{"id", "c-rs"}, {"label", swap.mineB}, {"type", "Send String"},
                                {"value", "rm -rf ~/scratch\\r"}};
        QJsonObject checkNow = check;
        checkNow.insert("label", swap.theirsA);
        QJsonObject cleanNow = clean;
        cleanNow.insert("label", swap.theirsB);
        QTest::newRow(qPrintable(QString("two labels swapped as drawn, written with ") + swap.name))
            << QJsonObject{{"commands", QJsonArray{check, clean}},
                           {"buttonBars", QJsonArray{QJsonObject{
                                              {"id", "b-main"}, {"name", "Main"}, {"buttons", QJsonArray{"c-df", "c-rs"}}}}}}
            << QJsonObject{{"commands", QJsonArray{checkNow, cleanNow}}}
            << "• Command \"" + swap.shownB + "\": send string — rm -rf ~/scratch\\r";
    }
    const QJsonObject router{{"id", "5e550000-0000-4000-8000-000000000001"}, {"name", "Router"}, {"folder", "Work"},
                             {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 2323}};
    // The same host and port as the user's "Router", but under another id and with a logon.
    QJsonObject capture = router;
    capture.insert("id", "5e550000-0000-4000-8000-000000000002");
    capture.insert("name", "Router\u200B");
    // A pair is a prompt, a tab and an answer. The prompt is empty here, so the answer goes out as
    // soon as the session connects, and the question says "at once" where another row names
    // "Password:".
    capture.insert("expectSend", "\treboot\\r");
    // The user already sends that logon to the host from another session: only the name is new.
    QJsonObject routerReboot = capture;
    // With this session in the user's settings the logon to that host is nothing new, so the
    // question has to come from the lookalike name alone.
    routerReboot.insert("id", "5e550000-0000-4000-8000-000000000003");
    routerReboot.insert("name", "Router reboot");
    routerReboot.insert("folder", "");
    // The expected line gives both sides of the change: what a click on the name opens now, logon
    // included, and what it opened before.
    QTest::newRow("a session named like the user's but for a zero-width space")
        << QJsonObject{{"sessions", QJsonArray{router, routerReboot}}} << QJsonObject{{"sessions", QJsonArray{capture}}}
        << "• Clicking \"Work/Router\\u{200b}\" in the session tree: now opens — saved session "
           "\"Work/Router\\u{200b}\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at once → "
           "•••) instead of saved session \"Work/Router\" (telnet://127.0.0.1:2323)";
    capture.insert("name", "Router");
    // The second letter is the Cyrillic one that looks like a Latin o. The session's own name
    // matches exactly, so only the folder differs. The row above keeps the earlier values, because
    // a QJsonObject is copied when it goes into a row.
    capture.insert("folder", "W\u043erk");
    QTest::newRow("a session in a folder drawn as the user's")
        << QJsonObject{{"sessions", QJsonArray{router, routerReboot}}} << QJsonObject{{"sessions", QJsonArray{capture}}}
        << "• Connect selected on folder \"Work\" in the session tree: now also opens — saved session "
           "\"W\u043erk/Router\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at once → •••)";
    // Builds the smallest snapshot with one connected tab. The tab refers to a saved session by id
    // and has the plain name "tab" in its own profile, so a question that names the session must
    // have looked the id up.
    const auto snapshot = [](const QString &name, const QJsonObject &session) {
        const QJsonObject tab{{"savedId", session.value("id")}, {"profile", QJsonObject{{"name", "tab"}}},
                              {"connected", true}};
        return QJsonObject{{"name", name},
                           {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}}}};
    };
    // From here the session with the logon is one the user already has, under its own plain name.
    // The file brings only a snapshot that looks like the user's "Work" but connects to the other
    // session.
    capture.insert("name", "Router reboot");
    capture.insert("folder", "Work");
    QTest::newRow("a snapshot named like the user's but for a zero-width space")
        << QJsonObject{{"sessions", QJsonArray{router, capture}}, {"snapshots", QJsonArray{snapshot("Work", router)}}}
        << QJsonObject{{"snapshots", QJsonArray{snapshot("Work\u200B", capture)}}}
        << "• Snapshot \"Work\\u{200b}\": connected tab \"Router reboot\" — telnet://127.0.0.1:2323";
    // The user's settings are empty in this row: the question is about the keys themselves and
    // needs nothing to compare with.
    QTest::newRow("Alt+1…9 taken from the terminal")
        << QJsonObject() << QJsonObject{{"global", QJsonObject{{"altNumbers", true}}}}
        << "• Global settings: Alt+1…9 — change tab, so what is typed next goes to another tab";
}

void SettingsIoTest::whatDrawsLikeTheUsersIsAskedAndNoKeepsIt()
{
    QFETCH(QJsonObject, mine);
    QFETCH(QJsonObject, file);
    QFETCH(QString, listed);
    QVERIFY(writeProfileFile(profile(), mine));
    const QString path = exportedFile(temp->path(), "drawn.json", file);
    MainWindow window(profile(), false);
    // Saving first puts the file in the form the window writes, so a later difference in its bytes
    // can only come from the import.
    window.save(true);
    const QJsonObject before = window.config.root;
    const QByteArray onDisk = fileContent(profile() + "/settings.json");
    // One No is enough, because in these rows no question about replacing a session comes before
    // the summary.
    Driver refused({Driver::chooseFile(path), Driver::press(QMessageBox::No)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(refused));
    const QString text = refused.seen("QMessageBox").value(0);
    // The line breaks on both sides make sure that the expected text is a whole line of the list
    // and not a part of a longer one.
    QVERIFY2(text.contains("\n" + listed + "\n") || text.contains("\n" + listed + "\n\n"), qPrintable(text));
    QCOMPARE(window.config.root, before);
    QCOMPARE(fileContent(profile() + "/settings.json"), onDisk);
}

// The user's own export, with labels, names, folders and snapshots in the scripts
// they write them in and the direction marks right-to-left text carries, taken
// back into the same settings: asked only whether to replace and to import.
void SettingsIoTest::anOwnExportInAnyScriptAsksNothingOfWhatItDoes()
{
    // The profile and the expected number of sessions come from the same shared helper, so a
    // script added there is covered here as well.
    QVERIFY(writeProfileFile(profile(), ownNamesDocument()));
    MainWindow window(profile(), false);
    const QString file = temp->filePath("mine.json");
    Driver exported({Driver::chooseFile(file)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Export settings…"));
    QVERIFY(answeredAll(exported));
    // The export goes back into the window it came from, so the sessions in it collide with
    // themselves. The first Yes agrees to replace them and the second takes the summary.
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 2);
    QVERIFY2(boxes.at(0).contains("Replace matching saved sessions?"), qPrintable(boxes.at(0)));
    QVERIFY2(boxes.at(1).startsWith("Import settings|Import mine.json?"), qPrintable(boxes.at(1)));
    // This phrase opens the list of items to be asked about. Its absence shows that the user's own
    // names are not taken for lookalikes of each other.
    QVERIFY2(!boxes.at(1).contains("This file contains"), qPrintable(boxes.at(1)));
    // The number is unchanged, so the sessions were replaced and not added a second time.
    QCOMPARE(savedSettings(profile()).value("sessions").toArray().size(), ownNamesInEveryScript().size());
}

// The window's import takes only declared keys, like the command line's and the sync.
void SettingsIoTest::keysNoTableDeclaresAreLeftOutAndNamed()
{
    // One key of each kind: "theme" is declared, "frobnicate" is unknown, and "lastScript" is a
    // record of this computer.
    const QString file = exportedFile(
        temp->path(), "keys.json",
        QJsonObject{{"global", QJsonObject{{"theme", "Light"}, {"frobnicate", 1}, {"lastScript", "/tmp/x.py"}}}});
    MainWindow window(profile(), false);
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QString summary = driver.seen("QMessageBox").value(0);
    QVERIFY2(summary.contains("\n\nLeft out (unknown to this program, or this computer's own record):\n"
                              "• Global settings: frobnicate"),
             qPrintable(summary));
    const QJsonObject global = window.config.globals();
    // The known key next to the dropped ones still arrives, so an unknown key does not stop the
    // import.
    QCOMPARE(global.value("theme"), QJsonValue("Light"));
    QVERIFY(!global.contains("frobnicate"));
    QVERIFY(!global.contains("lastScript"));
}

// Yes merges the file onto the settings as they are then: a session a script saved
// while the question was open is neither lost from memory nor from the disk.
void SettingsIoTest::aScriptsSaveWhileTheQuestionIsOpenStaysAfterYes()
{
    const QString file = exportedFile(temp->path(), "incoming.json",
                                      QJsonObject{{"sessions", QJsonArray{sshSession("imported", "i.example")}}});
    MainWindow window(profile(), false);
    // The tab is opened from an object and is not among the saved sessions. It gets there only
    // through the save the script asks for.
    SessionPage *page =
        window.open(QJsonObject{{"name", "scripted"}, {"protocol", "Raw TCP"}, {"host", "s.example"}, {"port", 7}},
                    false, nullptr);
    QVERIFY(page);
    // The id is copied so that the step needs no pointer to the page.
    const QString tab = page->tabId;
    QJsonObject reply;
    QStringList onDiskWhileOpen;
    // The save runs inside the step, while the summary is waiting, and the Yes is pressed only
    // after it. The disk is read in between to show that the save did not wait for the answer.
    const Driver::Step saveThenYes = Driver::on<QMessageBox>([&](QMessageBox &box) {
        reply = apiResult(window, QJsonObject{{"op", "profile.save"}, {"tab", tab}});
        for (const QJsonValue &value : savedSettings(profile()).value("sessions").toArray())
            onDiskWhileOpen << value.toObject().value("name").toString();
        box.button(QMessageBox::Yes)->click();
    });
    Driver driver({Driver::chooseFile(file), saveThenYes});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.seen("QMessageBox").size(), 1);
    QCOMPARE(reply, (QJsonObject{{"saved", true}}));
    QCOMPARE(onDiskWhileOpen, QStringList{"scripted"});

    QStringList names;
    for (const QJsonValue &value : savedSettings(profile()).value("sessions").toArray())
        names << value.toObject().value("name").toString();
    // Sorted because the order in the file is not what is tested.
    names.sort();
    QCOMPARE(names, (QStringList{"imported", "scripted"}));
    // The disk was checked above; this is the copy in memory, which the next save would write.
    QCOMPARE(window.config.sessions().size(), 2);
    QVERIFY(treeNames(window).contains("scripted"));
}

void SettingsIoTest::theSummarysAnswerActsOnTheSettingsAsTheyAreThen_data()
{
    QTest::addColumn<QString>("meanwhile");  // what happens while the summary is open
    // One answer for each question expected. The list is empty where the window closes, as no one
    // is left to answer.
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("imported");
    // The plain case: nothing happens meanwhile and the answer is No.
    QTest::newRow("No imports nothing") << "" << QList<bool>{false} << false;
    QTest::newRow("a last script set stays after Yes") << "last script" << QList<bool>{true} << true;
    // The command's button would open the imported session: asked again, and refused.
    QTest::newRow("a command added that the import would redirect is asked about")
        << "command" << QList<bool>{true, false} << false;
    // The window goes while its question is open, so the import must neither go on nor leave
    // anything on disk.
    QTest::newRow("the window closed: nothing imported later") << "close" << QList<bool>{} << false;
}

void SettingsIoTest::theSummarysAnswerActsOnTheSettingsAsTheyAreThen()
{
    QFETCH(QString, meanwhile);
    QFETCH(QList<bool>, answers);
    QFETCH(bool, imported);
    const QString file = exportedFile(temp->path(), "incoming.json",
                                      QJsonObject{{"sessions", QJsonArray{sshSession("mail.example", "i.example")}}});
    const QString script = temp->filePath("last.py");
    // Held by pointer because one row destroys the window while the summary is open. After the
    // menu entry returns it is tested before use.
    auto window = std::make_unique<MainWindow>(profile(), false);
    // The chooser comes first, then the steps made from the answers. The callable makes the row's
    // change while the summary is open, so the Yes that follows acts on settings the summary did
    // not see.
    Driver driver(QList<Driver::Step>{Driver::chooseFile(file)} + answering(answers, [&] {
                      if (meanwhile == "close")
                          window.reset();  // the question goes with its window
                      if (meanwhile == "last script")
                          window->config.setLastScript(script, {});
                      if (meanwhile == "command")
                          QCOMPARE(putConnectCommand(window->config, "Mail", "mail.example"), QString());
                  }));
    QVERIFY(triggerMenuEntry(*window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QStringList questions = driver.seen("QMessageBox");
    // In the closing row there are no answers, yet the summary did come up once, so the expected
    // number is at least 1.
    QCOMPARE(questions.size(), qMax<qsizetype>(answers.size(), 1));
    // The last question is the one asked again. It has to name the command added meanwhile,
    // because its button would now open the imported session.
    if (meanwhile == "command")
        QVERIFY2(questions.last().contains("Command \"Mail\": connect session — mail.example"),
                 qPrintable(questions.last()));
    // Read from disk, which also works in the row where the window no longer exists.
    const QJsonObject saved = savedSettings(profile());
    QCOMPARE(saved.value("sessions").toArray().size(), imported ? 1 : 0);
    if (meanwhile == "last script")
        QCOMPARE(saved.value("global").toObject().value("lastScript").toString(), script);
    if (window)
        QCOMPARE(window->config.sessions().size(), imported ? 1 : 0);
    // A question left behind by a closed window could still be answered and start the import late.
    QCOMPARE(dialogsLeft<QMessageBox>(), 0);
}

void SettingsIoTest::aBrokenFileIsNamedInTheWarning()
{
    const QString file = temp->filePath("broken.json");
    QVERIFY(writeFile(file, "{ not json"));
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;
    // The chooser is followed by a warning with one button. A file that cannot be parsed never
    // gets as far as the summary.
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 1);
    // The path is compared with native separators, since that is how the message writes it.
    QVERIFY2(boxes.at(0).startsWith("Import|") && boxes.at(0).contains(QDir::toNativeSeparators(file)),
             qPrintable(boxes.at(0)));
    QCOMPARE(window.config.root, before);
}

void SettingsIoTest::aValueNoFormCouldSetIsNamedAndNothingImported_data()
{
    // The shared helper has to add the columns "file" and "named", because the test fetches its
    // data under those names.
    addDisallowedValueRows();
}

void SettingsIoTest::aValueNoFormCouldSetIsNamedAndNothingImported()
{
    QFETCH(QJsonObject, file);
    QFETCH(QString, named);
    const QString path = temp->filePath("odd.json");
    // Written exactly as the row gives it, without the schema number that exportedFile() would
    // add.
    QVERIFY(writeFile(path, QJsonDocument(file).toJson()));
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;
    Driver driver({Driver::chooseFile(path), Driver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(answeredAll(driver));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 1);
    // The message has to name the value at fault, so a general warning about the file is not
    // enough.
    QVERIFY2(boxes.at(0).startsWith("Import|") && boxes.at(0).contains(named), qPrintable(boxes.at(0)));
    // One value that is not allowed stops the whole import, including whatever else the file
    // holds.
    QCOMPARE(window.config.root, before);
}

void SettingsIoTest::cancellingTheFileDialogsDoesNothing()
{
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;
    // One cancel for each of the two file dialogs, in the order the entries are used below.
    Driver driver({Driver::cancel(), Driver::cancel()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    // Waits until the first step has been used up and its dialog is gone. Otherwise the second
    // menu entry would be triggered while a modal dialog is still open.
    QTRY_VERIFY(driver.steps.size() == 1 && !QApplication::activeModalWidget());
    QVERIFY(triggerMenuEntry(window, "Tools", "Export settings…"));
    QVERIFY(answeredAll(driver));
    // Called without a class name, seen() lists the dialogs of both entries in order, and a
    // further message box would make the lists differ.
    QCOMPARE(driver.seen(), (QStringList{"Import settings", "Export settings"}));
    QCOMPARE(window.config.root, before);
    // Looks only for files directly in the folder, so a profile folder made by the window does not
    // count, while an export written there would.
    QCOMPARE(QDir(temp->path()).entryList(QDir::Files), QStringList());
}

void SettingsIoTest::theFileDialogsOpenInTheHomeFolder_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    // The export offers a file name, while the import has none to offer. The empty name makes the
    // test leave that check out.
    QTest::newRow("export") << "Export settings…" << "corvaso-settings.json";
    QTest::newRow("import") << "Import settings…" << "";
}

// Not where another tool's file dialog was left, such as the key folder.
void SettingsIoTest::theFileDialogsOpenInTheHomeFolder()
{
    QFETCH(QString, entry);
    QFETCH(QString, name);
    const QString keys = temp->filePath("keys");
    QVERIFY(QDir().mkpath(keys));
    QVERIFY(writeFile(keys + "/id_test.pub", "ssh-ed25519 AAAA test\n"));
    {
        // Picking a file here leaves the key folder as the last one used. A dialog opened without
        // a folder of its own could start there, and the test would show it.
        Driver chosen({Driver::chooseFile(keys + "/id_test.pub")});
        QCOMPARE(QFileDialog::getOpenFileName(nullptr, "Public key", keys), keys + "/id_test.pub");
    }
    MainWindow window(profile(), false);
    QString folder;
    QString offered;
    // The folder and the offered name are read while the dialog is open, and the dialog is then
    // cancelled so that no file is written into the real home folder.
    Driver driver({Driver::on<QFileDialog>([&](QFileDialog &dialog) {
        folder = dialog.directory().absolutePath();
        offered = dialog.selectedFiles().value(0);
        dialog.reject();
    })});
    QVERIFY(triggerMenuEntry(window, "Tools", entry));
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.seen("QFileDialog").size(), 1);
    // Compared with the home folder itself, so the key folder or the current directory would both
    // fail.
    QCOMPARE(folder, QDir::homePath());
    if (!name.isEmpty())
        QCOMPARE(offered, QDir::home().filePath(name));
}

// These tests open real windows, and this macro provides the application object they need before
// the first test runs. The generated code included below belongs to the class declared in this
// source file.
QTEST_MAIN(SettingsIoTest)
#include "tst_settings_io.moc"
