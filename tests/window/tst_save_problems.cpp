// Settings that cannot reach the disk: the window says why and where, keeps saying
// that nothing is saved, and offers the changes for export when it closes. The
// folders refuse writes for real (chattr +i, a full tmpfs), since tests run as root.
#include "blocked_folders.h"
#include "modal_driver.h"
#include "window/window.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a caller for whom
// that matters has to rule it out, as the full disk test does before it uses its bytes as the
// reference.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing export, broken JSON or a document without sessions all end as an empty list, because
// each Qt JSON step falls back to an empty value. Comparing with {"Board"} therefore also proves
// that the export was written and can be parsed.
QStringList sessionNames(const QString &exportPath)
{
    QStringList names;
    for (const QJsonValue &value :
         QJsonDocument::fromJson(readBytes(exportPath)).object().value("sessions").toArray())
        names << value.toObject().value("name").toString();
    return names;
}

// Looks only at the direct entries of the menus in the menu bar and matches the exact text;
// entries of submenus are not searched. QFAIL leaves this helper alone, so after a missing entry
// the test is marked failed but its function runs on.
void triggerMenuEntry(MainWindow &window, const QString &text)
{
    for (QAction *menuAction : window.menuBar()->actions()) {
        if (!menuAction->menu())
            continue;
        for (QAction *entry : menuAction->menu()->actions()) {
            if (entry->text() == text) {
                entry->trigger();
                return;
            }
        }
    }
    QFAIL(qPrintable("no menu entry " + text));
}

// A new session, stored as the session editor stores one: put, then save.
void addSession(MainWindow &window, const QString &name)
{
    QVERIFY(window.config.putSession(QJsonObject{{"name", name}, {"protocol", "Telnet"}, {"host", "bbs.example"}}));
    window.save(false);
}

// A profile of thousands of sessions, as a large sync join leaves it.
QJsonArray manySessions()
{
    QJsonArray many;
    for (int n = 0; n < 3000; ++n)
        many.append(QJsonObject{{"id", QStringLiteral("s-%1").arg(n)}, {"name", QStringLiteral("h%1").arg(n)},
                                {"protocol", "Telnet"}, {"host", "bbs.example"}});
    return many;
}

QString descriptionOf(const QJsonObject &document, const QString &id)
{
    for (const QJsonValue &value : document.value("sessions").toArray()) {
        if (value.toObject().value("id").toString() == id)
            return value.toObject().value("description").toString();
    }
    return QString();
}

const QString notSavedTitle = QStringLiteral("Corvaso Terminal — settings not saved");
const QString exportQuestion =
    QStringLiteral("Save settings|Your changes to the settings are not saved. Export them to a file before closing?");

} // namespace

class SaveProblemsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aFolderThatRefusesWritesIsNamedAndTheChangesExported();
    void aDamagedProfileStaysByteForByteAndItsChangesAreExported();
    void closingAsksAgainUntilTheChangesAreKeptOrLetGo_data();
    void closingAsksAgainUntilTheChangesAreKeptOrLetGo();
    void aFullDiskShowsItsOwnErrorAndTheFileStays();
    void aHealthyProfileClosesWithoutAQuestion();
    void aLargeProfileKeepsTheOrderOfItsSavesAndTheLastOneAtClose();
    void aLargeProfileThatCannotBeWrittenSaysSo();

private:
    // One directory serves the whole run, so each test, and each row of the closing test, works in
    // a subfolder of its own; a shared name would let one test's settings.json turn up in another.
    QTemporaryDir temp;
};

void SaveProblemsTest::aFolderThatRefusesWritesIsNamedAndTheChangesExported()
{
    const QString profile = temp.filePath("immutable");
    MainWindow window(profile, false);
    // The window is built first and the folder is locked under it, so the block does not apply yet
    // while the window starts; the write that has to fail is the one addSession() asks for.
    ImmutableFolder locked(profile);
    if (!locked.ready)
        QSKIP(qPrintable(locked.why));
    QCOMPARE(window.windowTitle(), QString("Corvaso Terminal"));

    ModalDriver warning({ModalDriver::press(QMessageBox::Ok)});
    addSession(window, "Board");
    QVERIFY(answeredAll(warning));
    QCOMPARE(warning.shown.size(), 1);
    QCOMPARE(warning.shown.first().title, QString("Save settings"));
    QCOMPARE(warning.shown.first().text, QString("Cannot save %1/settings.json: the lock file %1/settings.lock "
                                                 "cannot be created (Operation not permitted).")
                                             .arg(profile));
    QCOMPARE(window.windowTitle(), notSavedTitle);

    const QString exported = temp.filePath("kept-from-immutable.json");
    // Three answers in the order the dialogs come: Ok to a first box, Yes to the export question,
    // then the file. That is why the question is looked up at index 1 below; value() gives an
    // empty string when there is no second box, so the comparison fails instead of reading past
    // the end.
    ModalDriver closing({ModalDriver::press(QMessageBox::Ok), ModalDriver::press(QMessageBox::Yes),
                         ModalDriver::chooseFile(exported)});
    window.close();  // closes once its questions are answered
    QVERIFY(answeredAll(closing));
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(closing.seen("QMessageBox").value(1), exportQuestion);
    QCOMPARE(sessionNames(exported), QStringList{"Board"});
    QVERIFY(!QFile::exists(profile + "/settings.json"));
}

void SaveProblemsTest::aDamagedProfileStaysByteForByteAndItsChangesAreExported()
{
    const QString profile = temp.filePath("damaged");
    QDir().mkpath(profile);
    // The text stops inside a string, with the object and the array still open, so it cannot be
    // parsed as JSON although it names a schema.
    const QByteArray damaged = R"({"schema": 1, "sessions": [ {"name": "cut off)";
    QFile file(profile + "/settings.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();

    MainWindow window(profile, false);
    {
        ModalDriver recovery({ModalDriver::press(QMessageBox::Ok)});
        // The box may come up only when the event loop runs, hence the retry; value(0) gives an
        // empty entry until then, where first() would need the list to be filled.
        QTRY_COMPARE(recovery.shown.value(0).title, QString("Profile recovery"));
    }
    QCOMPARE(window.windowTitle(), notSavedTitle);
    {
        ModalDriver nothing;  // an ordinary change asks nothing: the title says it already
        addSession(window, "Board");
        QCOMPARE(nothing.shown.size(), 0);
    }
    {
        ModalDriver asked({ModalDriver::press(QMessageBox::Ok)});
        triggerMenuEntry(window, "Save settings now");
        QVERIFY(answeredAll(asked));
        QCOMPARE(asked.seen("QMessageBox"),
                 QStringList("Save settings|Settings are not saved: " + profile
                             + "/settings.json could not be loaded and is kept as it was. Settings are invalid or "
                               "use an unsupported schema. Original file preserved.\nYour changes are offered for "
                               "export when the window closes."));
    }
    // The profile's own file is refused as the export's target; another is taken.
    const QString exported = temp.filePath("kept-from-damaged.xml");
    // The path through the six answers: Yes to the question, then the damaged file as target,
    // which takes a Yes and an Ok before the question returns, then Yes again and a file that is
    // accepted.
    ModalDriver closing({ModalDriver::press(QMessageBox::Yes), ModalDriver::chooseFile(profile + "/settings.json"),
                         ModalDriver::press(QMessageBox::Yes), ModalDriver::press(QMessageBox::Ok),
                         ModalDriver::press(QMessageBox::Yes), ModalDriver::chooseFile(exported)});
    window.close();  // closes once its questions are answered
    QVERIFY(answeredAll(closing));
    QTRY_VERIFY(!window.isVisible());
    QVERIFY2(closing.seen("QMessageBox").contains("Export settings|Choose another file: " + profile
                                                  + "/settings.json is this profile's settings file, which is kept "
                                                    "as it was."),
             qPrintable(closing.seen().join('\n')));
    QCOMPARE(readBytes(profile + "/settings.json"), damaged);
    // A second Config on a folder of its own reads the export back through the application's
    // import, so the test does not depend on how the .xml file is laid out.
    Config reread(temp.filePath("reread"));
    QVERIFY(reread.load());
    QVERIFY2(reread.importFile(exported, false), qPrintable(reread.error));
    QCOMPARE(reread.sessions().size(), 1);
    QCOMPARE(reread.sessions().first().toObject().value("name").toString(), QString("Board"));
}

void SaveProblemsTest::closingAsksAgainUntilTheChangesAreKeptOrLetGo_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("cancel keeps the window") << int(QMessageBox::Cancel) << false;
    QTest::newRow("no lets the changes go") << int(QMessageBox::No) << true;
}

void SaveProblemsTest::closingAsksAgainUntilTheChangesAreKeptOrLetGo()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    const QString profile = temp.filePath(QString("damaged-%1").arg(answer));
    QDir().mkpath(profile);
    QFile file(profile + "/settings.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Valid JSON this time, but an array where settings need an object, so the file is refused
    // like a cut-off one and must be kept as it is.
    file.write("[]");
    file.close();
    MainWindow window(profile, false);
    // Shown, as a user has it: whether the close went through is whether it still shows.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    {
        ModalDriver recovery({ModalDriver::press(QMessageBox::Ok)});
        QTRY_COMPARE(recovery.shown.size(), 1);
    }
    addSession(window, "Board");
    {
        ModalDriver closing({ModalDriver::press(QMessageBox::StandardButton(answer))});
        window.close();  // closes once its questions are answered
        QVERIFY(answeredAll(closing));
        QTRY_COMPARE(!window.isVisible(), closes);
        QCOMPARE(closing.seen("QMessageBox"), QStringList(exportQuestion));
    }
    if (!closes) {
        // Cancelled, then the file chooser cancelled: asked again, and then let go.
        ModalDriver again({ModalDriver::press(QMessageBox::Yes), ModalDriver::cancel(),
                           ModalDriver::press(QMessageBox::No)});
        window.close();  // closes once its questions are answered
        QVERIFY(answeredAll(again));
        QTRY_VERIFY(!window.isVisible());
        // The file chooser is not a QMessageBox and is left out of this list, which leaves the
        // question before it and the one after it.
        QCOMPARE(again.seen("QMessageBox"), QStringList({exportQuestion, exportQuestion}));
    }
    QCOMPARE(readBytes(profile + "/settings.json"), QByteArray("[]"));
}

void SaveProblemsTest::aFullDiskShowsItsOwnErrorAndTheFileStays()
{
    const QString profile = temp.filePath("disk");
    FullDisk disk(profile);
    if (!disk.ready)
        QSKIP(qPrintable(disk.why));
    {
        // The inner block ends the window before `disk` is destroyed, as the profile folder lives
        // on that disk.
        MainWindow window(profile, false);
        // Written while there is still room, this file is the reference: the failed save below
        // must leave exactly these bytes.
        window.save(true);
        const QByteArray before = readBytes(profile + "/settings.json");
        QVERIFY(!before.isEmpty());
        QVERIFY(disk.fill());
        ModalDriver warning({ModalDriver::press(QMessageBox::Ok)});
        QJsonArray folders;
        // Each name has 46 to 48 characters, so 200 of them come to about 9,500, more than two
        // pages of 4096 bytes. On a full disk the larger file cannot fit into space left in a page
        // already in use.
        for (int i = 0; i < 200; ++i)
            folders.append(QString("Folder %1 with a name long enough to need pages").arg(i));
        window.config.setFolders(folders);
        window.save(false);
        QVERIFY(answeredAll(warning));
        QCOMPARE(warning.shown.size(), 1);
        QVERIFY2(warning.shown.first().text.startsWith("Cannot save " + profile + "/settings.json"),
                 qPrintable(warning.shown.first().text));
        QVERIFY2(warning.shown.first().text.contains("No space left on device"),
                 qPrintable(warning.shown.first().text));
        QCOMPARE(window.windowTitle(), notSavedTitle);
        QCOMPARE(readBytes(profile + "/settings.json"), before);

        QFile::remove(profile + "/filler");  // room again: the next save goes through
        ModalDriver none;
        window.save(false);
        QCOMPARE(none.shown.size(), 0);
        QCOMPARE(window.windowTitle(), QString("Corvaso Terminal"));
        window.close();  // closes once its questions are answered
        QVERIFY(answeredAll(none));
        QTRY_VERIFY(!window.isVisible());
    }
}

void SaveProblemsTest::aHealthyProfileClosesWithoutAQuestion()
{
    const QString profile = temp.filePath("healthy");
    MainWindow window(profile, false);
    ModalDriver none;
    addSession(window, "Board");
    window.close();  // closes once its questions are answered
    QVERIFY(answeredAll(none));
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(none.shown.size(), 0);
    QCOMPARE(window.windowTitle(), QString("Corvaso Terminal"));
    QVERIFY(readBytes(profile + "/settings.json").contains("\"Board\""));
}

// Saves of a large profile one after another, a forced one among them: none is
// taken for another instance's, the last is on the disk when the window has gone,
// and the next start saves on top of it.
void SaveProblemsTest::aLargeProfileKeepsTheOrderOfItsSavesAndTheLastOneAtClose()
{
    const QString profile = temp.filePath("large");
    // Takes the stored record and changes only the description, so the id stays and the session is
    // replaced, not added; the count of 3000 below depends on that.
    const auto edit = [](MainWindow &window, const QString &text) {
        QJsonObject record = window.config.session("s-7");
        record.insert("description", text);
        QVERIFY(window.config.putSession(record));
    };
    {
        MainWindow window(profile, false);
        ModalDriver nothing;
        window.config.setSessions(manySessions());
        for (int n = 0; n < 10; ++n) {
            edit(window, QStringLiteral("save %1").arg(n));
            window.save(false);
        }
        edit(window, "forced");
        window.save(true);  // Options → "Save settings now"
        // Read at once, without a retry: a forced save has to be on the disk when save() returns,
        // and none of the ten earlier ones may land on top of it.
        QCOMPARE(descriptionOf(QJsonDocument::fromJson(readBytes(profile + "/settings.json")).object(), "s-7"),
                 QString("forced"));
        for (int n = 0; n < 10; ++n) {
            edit(window, QStringLiteral("after %1").arg(n));
            window.save(false);
        }
        QVERIFY2(nothing.shown.isEmpty(), qPrintable(nothing.seen().join('\n')));
        QCOMPARE(window.windowTitle(), QString("Corvaso Terminal"));
    }
    // The window was destroyed at the end of the block without close(), so destroying it must be
    // enough to get the last save written; "after 9" is the final one of the second loop.
    const QJsonObject saved = QJsonDocument::fromJson(readBytes(profile + "/settings.json")).object();
    QCOMPARE(saved.value("sessions").toArray().size(), 3000);
    QCOMPARE(descriptionOf(saved, "s-7"), QString("after 9"));

    MainWindow again(profile, false);
    ModalDriver nothing;
    edit(again, "next start");
    again.save(false);
    QString error;
    // The file is read right after this call, so saveNow() must return with "next start" written,
    // whatever became of the ordinary save above.
    QVERIFY2(again.saveNow(error), qPrintable(error));
    QVERIFY2(nothing.shown.isEmpty(), qPrintable(nothing.seen().join('\n')));
    QCOMPARE(descriptionOf(QJsonDocument::fromJson(readBytes(profile + "/settings.json")).object(), "s-7"),
             QString("next start"));
}

void SaveProblemsTest::aLargeProfileThatCannotBeWrittenSaysSo()
{
    const QString profile = temp.filePath("large-immutable");
    MainWindow window(profile, false);
    window.config.setSessions(manySessions());
    // Locked only after the sessions are set, which by itself writes nothing: the test ends by
    // checking that settings.json does not exist.
    ImmutableFolder locked(profile);
    if (!locked.ready)
        QSKIP(qPrintable(locked.why));
    ModalDriver warning({ModalDriver::press(QMessageBox::Ok)});
    addSession(window, "Board");
    // With a profile of this size the failure may be reported after save(false) has returned, so
    // the test waits up to 30 seconds for the box.
    QTRY_COMPARE_WITH_TIMEOUT(warning.shown.size(), 1, 30000);
    QCOMPARE(warning.shown.first().title, QString("Save settings"));
    QCOMPARE(warning.shown.first().text, QString("Cannot save %1/settings.json: the lock file %1/settings.lock "
                                                 "cannot be created (Operation not permitted).")
                                             .arg(profile));
    QVERIFY(answeredAll(warning));
    QCOMPARE(window.windowTitle(), notSavedTitle);
    QVERIFY(!QFile::exists(profile + "/settings.json"));
}

QTEST_MAIN(SaveProblemsTest)
#include "tst_save_problems.moc"
