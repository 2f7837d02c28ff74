// The host trust database dialog writes the very file the SSH tabs read.
#include "answered.h"
#include "modal_driver.h"
#include "sshd_server.h"
#include "tools/known_hosts_dialog.h"
#include "tools_fixture.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Driver = ModalDriver;

// Both lines end in a newline, so a database holding the two is plainly lineA + lineB, and the
// comparisons below can be made byte for byte.
const QByteArray lineA = "a.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
const QByteArray lineB = "b.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\n";

// The lookup goes by object name, and findChild returns null when no QPlainTextEdit child carries
// it. The callers use the result at once, so the name here and the one in the dialog must change
// together.
QPlainTextEdit *editorOf(QDialog &dialog)
{
    return dialog.findChild<QPlainTextEdit *>(QStringLiteral("knownHostsText"));
}

// One turn at the trust dialog: `act` works it. Its choosers and questions come up
// after the turn, for the next queued steps, and the dialog is taken again after them.
Driver::Step trustDialog(std::function<void(KnownHostsDialog &)> act)
{
    // The step takes over the callable, but locals captured by reference stay with the test, which
    // is why shown and stillOpen are declared ahead of the Driver.
    return Driver::on<KnownHostsDialog>(std::move(act));
}

// Once the queued steps are taken: the trust dialog, still open, is noted and cancelled.
Driver::Step cancelledWhenLeftOpen(bool &stillOpen)
{
    // The flag is set but not cleared here, so a caller starts it at false. It stays false when
    // Save has closed the dialog.
    return Driver::on<KnownHostsDialog>([&stillOpen](KnownHostsDialog &dialog) {
        stillOpen = true;
        dialog.reject();
    });
}

} // namespace

// A test fills a profile folder, opens a main window on it, works the dialog through queued driver
// steps, then checks the files left on disk or, with a real server, whether ssh connects. The
// driver's second list deals with what is still open after the queue.
class KnownHostsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void withoutATrustFileSaveCreatesTheFolderAndFile();
    void importAppendsEveryTimeAndExportWritesTheUnsavedText();
    void anExportThatCannotBeWrittenSaysWhy();
    void cancelLeavesTheFileAlone();
    void aKeyAddedWhileOpenIsOnlyOverwrittenWhenTheUserAgrees_data();
    void aKeyAddedWhileOpenIsOnlyOverwrittenWhenTheUserAgrees();
    void anUnreadableFileIsNotTruncatedWithoutAsking();
    void anImportedHostKeyLetsStrictSshConnect();
    void anOverwriteQuestionGoesWithTheWindow();

private:
    std::unique_ptr<QTemporaryDir> profile;
    // Put together on each call, so it follows the folder that init() made last. It creates
    // nothing: a test that starts with a database makes the ssh folder first.
    QString trustFile() const { return profile->path() + "/ssh/known_hosts"; }
};

// Qt Test calls this before each test function and before each data row. Replacing the pointer
// destroys the previous QTemporaryDir, which removes its folder, so no row sees the database of
// another.
void KnownHostsTest::init()
{
    profile = std::make_unique<QTemporaryDir>();
}

void KnownHostsTest::withoutATrustFileSaveCreatesTheFolderAndFile()
{
    MainWindow window(profile->path(), false);
    // A text the dialog would not show. If the step never ran, the comparison with an empty string
    // below would fail instead of passing by accident.
    QString shown = "not looked at";
    bool stillOpen = false;
    Driver driver({trustDialog([&](KnownHostsDialog &dialog) {
                       shown = editorOf(dialog)->toPlainText();
                       editorOf(dialog)->setPlainText(QString::fromUtf8(lineA));
                       pressButton(dialog, "Save");
                   })},
                  {cancelledWhenLeftOpen(stillOpen)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    // Save closes the dialog, so nothing is left for the cancelling step and the flag keeps its
    // first value.
    QVERIFY(!stillOpen);
    QCOMPARE(shown, QString());
    QCOMPARE(fileContent(trustFile()), lineA);
    // A missing file counts neither as changed nor as unreadable, so saving over it raises no
    // question.
    QCOMPARE(driver.seen("QMessageBox"), QStringList());
}

void KnownHostsTest::importAppendsEveryTimeAndExportWritesTheUnsavedText()
{
    QVERIFY(QDir().mkpath(profile->path() + "/ssh"));
    QVERIFY(writeFile(trustFile(), lineA));
    const QString imported = profile->filePath("other_hosts");
    QVERIFY(writeFile(imported, lineB));
    const QString exported = profile->filePath("exported");
    MainWindow window(profile->path(), false);
    bool stillOpen = false;
    // The button name is captured by value because the step runs after press() has returned, when
    // a reference to its parameter would dangle.
    const auto press = [](const QString &button) {
        return trustDialog([button](KnownHostsDialog &dialog) { pressButton(dialog, button); });
    };
    Driver driver({press("Import…"), Driver::chooseFile(imported), press("Import…"), Driver::chooseFile(imported),
                   press("Export…"), Driver::chooseFile(exported)},
                  {cancelledWhenLeftOpen(stillOpen)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    QVERIFY(stillOpen);
    // Each import adds a line break of its own to text that already ends in one, hence the blank
    // lines: A, blank, B, blank, B. The second import of the same file is not merged with the
    // first.
    QCOMPARE(fileContent(exported), lineA + "\n" + lineB + "\n" + lineB);
    QCOMPARE(fileContent(trustFile()), lineA);  // cancelled: only the export was written
}

void KnownHostsTest::anExportThatCannotBeWrittenSaysWhy()
{
    // A path under a plain file cannot be written by anyone, root included.
    const QString plain = profile->filePath("plain");
    QVERIFY(writeFile(plain, "not a folder\n"));
    const QString exported = plain + "/exported";
    MainWindow window(profile->path(), false);
    bool stillOpen = false;
    Driver driver({trustDialog([&](KnownHostsDialog &dialog) {
                       editorOf(dialog)->setPlainText(QString::fromUtf8(lineA));
                       pressButton(dialog, "Export…");
                   }),
                   Driver::chooseFile(exported), Driver::press(QMessageBox::Ok)},
                  {cancelledWhenLeftOpen(stillOpen)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 1);
    // The box is recorded as title, bar, text. The system's reason follows the path in words that
    // vary, so the check asks for this beginning and for at least one character after it.
    const QString said = "Host keys|Could not export the trust database.\n" + QDir::toNativeSeparators(exported) + ": ";
    QVERIFY2(boxes.at(0).startsWith(said) && boxes.at(0).size() > said.size(), qPrintable(boxes.at(0)));
    QVERIFY(stillOpen);  // the edits are still there to export elsewhere
    QCOMPARE(fileContent(plain), QByteArray("not a folder\n"));
    // Neither the failed export nor the cancel may create the database as a side effect.
    QVERIFY(!QFileInfo::exists(trustFile()));
}

void KnownHostsTest::cancelLeavesTheFileAlone()
{
    QVERIFY(QDir().mkpath(profile->path() + "/ssh"));
    QVERIFY(writeFile(trustFile(), lineA));
    MainWindow window(profile->path(), false);
    bool stillOpen = false;
    // The editor is emptied before the cancel, so a dialog that wrote its text anyway would leave
    // an empty file and fail the comparison below.
    Driver driver({trustDialog([](KnownHostsDialog &dialog) { editorOf(dialog)->clear(); })},
                  {cancelledWhenLeftOpen(stillOpen)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    QVERIFY(stillOpen);
    QCOMPARE(fileContent(trustFile()), lineA);
}

void KnownHostsTest::aKeyAddedWhileOpenIsOnlyOverwrittenWhenTheUserAgrees_data()
{
    QTest::addColumn<bool>("removedWhileAsked");
    QTest::addColumn<bool>("agree");
    QTest::newRow("no keeps the connection's key") << false << false;
    QTest::newRow("yes writes the editor") << false << true;
    // The Yes was given to the file as the question found it, not as it is now.
    QTest::newRow("a host removed while asked is asked again, no keeps the file as it is now") << true << false;
    QTest::newRow("a host removed while asked is asked again, yes writes the editor") << true << true;
}

// The number of questions depends on how often the file changes under the dialog: one for the key
// added before Save, and a second when the file changes again before the Yes is given.
void KnownHostsTest::aKeyAddedWhileOpenIsOnlyOverwrittenWhenTheUserAgrees()
{
    QFETCH(bool, removedWhileAsked);
    QFETCH(bool, agree);
    QVERIFY(QDir().mkpath(profile->path() + "/ssh"));
    QVERIFY(writeFile(trustFile(), lineA));
    MainWindow window(profile->path(), false);
    bool stillOpen = false;
    QList<Driver::Step> steps{trustDialog([&](KnownHostsDialog &dialog) {
        // An SSH connection trusts a new host meanwhile.
        QFile file(trustFile());
        // A failing QVERIFY inside a step returns from the lambda only. The test function goes on,
        // but the failure is recorded.
        QVERIFY(file.open(QIODevice::Append));
        file.write(lineB);
        // QFile buffers what is written, so the file is closed before Save looks at it. Otherwise
        // the new key might not be on disk yet.
        file.close();
        editorOf(dialog)->setPlainText("edited\n");
        pressButton(dialog, "Save");
    })};
    if (removedWhileAsked) {
        // The rewrite comes before the Yes, so the answer is out of date when it is given. The
        // question then comes up again and is taken by the step queued below.
        steps << Driver::on<QMessageBox>([this](QMessageBox &box) {
            QVERIFY(writeFile(trustFile(), lineB));  // host a.example removed from the file meanwhile
            Driver::press(QMessageBox::Yes)(&box);
        });
    }
    steps << Driver::press(agree ? QMessageBox::Yes : QMessageBox::No);
    Driver driver(steps, {cancelledWhenLeftOpen(stillOpen)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), removedWhileAsked ? 2 : 1);
    for (const QString &box : boxes) {
        QVERIFY2(box.startsWith("Host keys|" + QDir::toNativeSeparators(trustFile()) + " changed since"),
                 qPrintable(box));
    }
    // On Yes the editor's text wins in both cases. On No the file stays as last changed by others:
    // lineB after the removal, lineA + lineB without it.
    QCOMPARE(fileContent(trustFile()), agree ? QByteArray("edited\n") : removedWhileAsked ? lineB : lineA + lineB);
    // Agreeing saves and closes the dialog; refusing leaves it open with the edits in it.
    QCOMPARE(stillOpen, !agree);
}

// A file that cannot be read shows as an empty editor, just like a missing one. Saving that empty
// text unasked would wipe what is there, so this case must ask where the missing file does not.
void KnownHostsTest::anUnreadableFileIsNotTruncatedWithoutAsking()
{
    // A folder in the file's place cannot be read as a file by anyone, root included.
    QVERIFY(QDir().mkpath(trustFile()));
    MainWindow window(profile->path(), false);
    QString shown = "not looked at";
    bool stillOpen = false;
    Driver driver({trustDialog([&](KnownHostsDialog &dialog) {
                       shown = editorOf(dialog)->toPlainText();
                       pressButton(dialog, "Save");
                   }),
                   Driver::press(QMessageBox::No)},
                  {cancelledWhenLeftOpen(stillOpen)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    QVERIFY(stillOpen);
    QCOMPARE(shown, QString());
    QCOMPARE(driver.seen("QMessageBox").size(), 1);
    QVERIFY(driver.seen("QMessageBox").at(0).contains("could not be read"));
    QVERIFY(QFileInfo(trustFile()).isDir());
}

void KnownHostsTest::anImportedHostKeyLetsStrictSshConnect()
{
    if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    SshdServer sshd;
    QVERIFY2(sshd.start(), qPrintable(sshd.lastError()));
    const QString hostLine = profile->filePath("server_hosts");
    QVERIFY(writeFile(hostLine, sshd.knownHostsLine()));
    // These options leave trustFile() as the one source of host keys: no ssh configuration is
    // read, the global list is empty, and strict checking refuses an unknown host instead of
    // adding it. BatchMode keeps ssh from waiting at a prompt.
    const QStringList ssh{"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                          "-o", "UserKnownHostsFile=" + trustFile(), "-o", "GlobalKnownHostsFile=/dev/null",
                          "-i", sshd.userKey(), "-p", QString::number(sshd.port()),
                          SshdServer::userName() + "@" + sshd.host(), "echo", "trusted-login"};
    QByteArray output;
    // Without this refusal the login at the end would not show that the import made the
    // difference.
    QVERIFY(runProgram("ssh", ssh, &output) != 0);  // unknown host: refused

    MainWindow window(profile->path(), false);
    // The import alone changes only the editor, so Save has to follow before ssh can see the key.
    // Save also closes the dialog, so no cancelling step is queued.
    Driver driver({trustDialog([](KnownHostsDialog &dialog) { pressButton(dialog, "Import…"); }),
                   Driver::chooseFile(hostLine),
                   trustDialog([](KnownHostsDialog &dialog) { pressButton(dialog, "Save"); })});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    QCOMPARE(runProgram("ssh", ssh, &output), 0);
    QVERIFY2(output.contains("trusted-login"), output.constData());
}

// The window goes while the overwrite question is open: the question goes with it, and
// the file keeps the key a connection added.
void KnownHostsTest::anOverwriteQuestionGoesWithTheWindow()
{
    QVERIFY(QDir().mkpath(profile->path() + "/ssh"));
    QVERIFY(writeFile(trustFile(), lineA));
    // Held by pointer so that a step can destroy the window while its question is open.
    auto window = std::make_unique<MainWindow>(profile->path(), false);
    bool lingered = false;
    Driver driver({trustDialog([&](KnownHostsDialog &dialog) {
                       QVERIFY(writeFile(trustFile(), lineA + lineB));
                       editorOf(dialog)->setPlainText("edited\n");
                       pressButton(dialog, "Save");
                   }),
                   Driver::on<QMessageBox>([&](QMessageBox &box) {
                       // A QPointer turns null when its object is destroyed. After the reset the
                       // box may be gone, so only this pointer is looked at, not the reference.
                       const QPointer<QMessageBox> asked = &box;
                       window.reset();
                       lingered = !asked.isNull();
                   })},
                  {Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(*window, "Tools", "Manage host keys…"));
    QVERIFY(allAnswered(driver));
    QVERIFY(!lingered);
    // Some dialogs may be deleted only when the event loop turns again, so the count is retried
    // instead of read once.
    QTRY_COMPARE(dialogsLeft<QDialog>(), 0);
    // The Yes in the driver's second list waits for a question that outlives the window. It would
    // write "edited" over the file, and this comparison would show it.
    QCOMPARE(fileContent(trustFile()), lineA + lineB);
}

// The class is declared in this source file, so its generated meta-object code has to be included
// after it.
QTEST_MAIN(KnownHostsTest)
#include "tst_known_hosts.moc"
