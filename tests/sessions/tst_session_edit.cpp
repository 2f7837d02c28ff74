// Creating saved sessions, editing one or several of them, and the default session.
#include "sessions/field_editor.h"
#include "../common/session_tree_helpers.h"
#include "modal_driver.h"
#include "profile_file.h"
#include "session/session.h"
#include "sync/sync.h"
#include "window/window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUuid>
#include <QtTest>

#include <functional>

namespace {

// The host follows from the id ("h1" for "1"), which keeps records distinguishable in comparisons.
// Passing port 0 makes a record that fails validation.
QJsonObject saved(const QString &id, const QString &name, int port = 22)
{
    return QJsonObject{{"id", id}, {"name", name}, {"protocol", "SSH2"}, {"host", "h" + id}, {"port", port}};
}

// The settings form: `edit` fills it, then its OK is pressed.
ModalDriver::Step settingsForm(const std::function<void(FieldEditor &)> &edit = {})
{
    // The step runs later, when the form opens, so it holds its own copy of `edit`; the parameter
    // is a reference to an object that may be gone by then.
    return ModalDriver::fill<FieldEditor>([edit](FieldEditor &form) {
        // Calling an empty std::function throws, and settingsForm() without an argument means
        // pressing OK on an untouched form.
        if (edit)
            edit(form);
        return true;
    });
}

// What a form cannot show: values above and below the widgets' ranges, texts that
// are not among the choices, and values of another type.
QJsonObject unshowable(const QString &id, const QString &name, const QString &terminal)
{
    // cursorBlink and columns are texts, encoding is a number and lineDelay has a fraction. These
    // four are the ones the form is expected to mark with a "kept" note; the odd terminal and the
    // font size of 60 are expected to be shown as stored.
    return QJsonObject{{"id", id},           {"name", name},          {"protocol", "Local Shell"},
                       {"shell", "/bin/sh"}, {"terminal", terminal},  {"fontSize", 60},
                       {"scrollback", 2000000}, {"cursorShape", "hollow"}, {"rows", 1},
                       {"cursorBlink", "yes"},  {"columns", "132"},       {"encoding", 8},
                       {"lineDelay", 2.5},      {"foreground", "no colour"}};
}

// A file that cannot be opened reads as empty, so a test comparing two reads should first make
// sure that the earlier one was not empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test writes a profile, opens a MainWindow on it and prepares a ModalDriver with the answers
// for the dialogs about to open. It then calls newSession, editSession or defaultSettings and
// compares the resulting records in window.config, and in some tests the settings file, a tab's
// profile or a second synced computer. The rule behind most of the comparisons is that an edit
// writes the changed fields and leaves everything else in the record as it was. The driver has to
// exist before the call that opens the dialog.
class SessionEditTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aNewSessionLandsInTheCurrentFolderAndASameNameIsRefused();
    void aNewSessionFailingValidationShowsTheMessage();
    void aNewBbsSessionShowsThePreset();
    void editingSeveralSessionsWritesOnlyChangedKeys();
    void aRefusedMultiEditLeavesTheSettingsFileAlone();
    void theDefaultSessionCanPushChangesToSavedSessions_data();
    void theDefaultSessionCanPushChangesToSavedSessions();
    void editingATabStoresItOnlyWhenItIsSaved();
    void aTitleOnlyEditKeepsWhatTheFormCannotShow_data();
    void aTitleOnlyEditKeepsWhatTheFormCannotShow();

private:
    QTemporaryDir temp;
};

void SessionEditTest::init()
{
    // The folder outlives each test and data row, so settings from the one before have to go
    // first.
    QFile::remove(temp.filePath("settings.json"));
}

void SessionEditTest::aNewSessionLandsInTheCurrentFolderAndASameNameIsRefused()
{
    // With the wizard off, newSession opens the settings form that the driver's step fills. Lab/x
    // exists only through the "folders" list, as no session lies in it yet.
    QVERIFY(writeProfileFile(temp.path(),
                             {{"global", QJsonObject{{"useWizard", false}}}, {"folders", QJsonArray{"Lab/x"}}}));
    MainWindow window(temp.path(), false);
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:Lab/x"));

    ModalDriver first({settingsForm([](FieldEditor &form) {
        // A failing QCOMPARE in here returns from the lambda alone; Qt Test still records the
        // failure for the running test.
        QCOMPARE(form.findChild<QLineEdit *>("folder")->text(), QString("Lab/x"));
        QCOMPARE(form.findChild<QLineEdit *>("name")->text(), QString("New session"));
        form.findChild<QLineEdit *>("name")->setText("router");
        form.findChild<QLineEdit *>("host")->setText("10.0.0.1");
    })}, {ModalDriver::press(QMessageBox::Ok)});
    window.newSession(false);
    QVERIFY(answeredAll(first));
    QCOMPARE(first.shown.value(0).title, QString("New session"));
    // The Ok answer was only there in case a message box came up, and none may have.
    QVERIFY(first.seen("QMessageBox").isEmpty());
    const QJsonArray list = window.config.sessions();
    QCOMPARE(list.size(), 1);
    const QJsonObject stored = list.at(0).toObject();
    QCOMPARE(stored.value("folder").toString(), QString("Lab/x"));
    QCOMPARE(stored.value("name").toString(), QString("router"));
    const QString id = stored.value("id").toString();
    // QUuid::fromString accepts ids with and without braces, so the form without them needs the
    // separate check below.
    QVERIFY(!QUuid::fromString(id).isNull());
    QVERIFY(!id.startsWith('{'));
    QVERIFY(treeItemByKey(window.sessionTree, id));
    // The id in the file shows that creating a session also saved it, with no further call from
    // the test.
    QVERIFY(fileBytes(temp.filePath("settings.json")).contains(id.toUtf8()));

    // The new session's item is current now, so the next one goes to its folder too.
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, id));
    ModalDriver second({settingsForm([](FieldEditor &form) {
        QCOMPARE(form.findChild<QLineEdit *>("folder")->text(), QString("Lab/x"));
        // The host differs from the first session's, so the refusal can only be about the name
        // within the folder.
        form.findChild<QLineEdit *>("name")->setText("router");
        form.findChild<QLineEdit *>("host")->setText("10.0.0.2");
    })}, {ModalDriver::press(QMessageBox::Ok)});
    window.newSession(false);
    QVERIFY(answeredAll(second));
    QCOMPARE(second.seen("QMessageBox"),
             QStringList{"New session|A session with this name already exists in the folder."});
    // The refused session must not have been added: the list still holds just the first router.
    QCOMPARE(window.config.sessions().size(), 1);
}

void SessionEditTest::aNewSessionFailingValidationShowsTheMessage()
{
    QVERIFY(writeProfileFile(temp.path(), {{"global", QJsonObject{{"useWizard", false}}}}));
    MainWindow window(temp.path(), true);
    ModalDriver driver({settingsForm([](FieldEditor &form) {
        // Only the host is emptied; the other fields keep their presets, so the message has to
        // come from the host check.
        form.findChild<QLineEdit *>("host")->clear();
    })}, {ModalDriver::press(QMessageBox::Ok)});
    window.newSession(false);
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.seen("QMessageBox"), QStringList{"New session|Enter a valid hostname or IP address."});
    QVERIFY(window.config.sessions().isEmpty());
}

void SessionEditTest::aNewBbsSessionShowsThePreset()
{
    QVERIFY(writeProfileFile(temp.path(), {{"global", QJsonObject{{"useWizard", false}}}}));
    MainWindow window(temp.path(), true);
    QString protocol;
    int port = 0;
    QString encoding;
    // The values are read while the form is open and compared after it has closed. The host has no
    // preset that would do, so the test supplies one.
    ModalDriver driver({settingsForm([&](FieldEditor &form) {
        protocol = form.findChild<QComboBox *>("protocol")->currentText();
        port = form.findChild<QSpinBox *>("port")->value();
        encoding = form.findChild<QComboBox *>("encoding")->currentText();
        form.findChild<QLineEdit *>("host")->setText("bbs.example");
    })}, {ModalDriver::press(QMessageBox::Ok)});
    window.newSession(true);
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.shown.value(0).title, QString("New BBS session"));
    QCOMPARE(protocol, QString("Telnet"));
    QCOMPARE(port, 23);
    QCOMPARE(encoding, QString("CP437"));
    QCOMPARE(window.config.sessions().size(), 1);
    // The name was not touched, so the session is stored under the preset, which reads the same as
    // the form's title.
    QCOMPARE(window.config.sessions().at(0).toObject().value("name").toString(), QString("New BBS session"));
}

void SessionEditTest::editingSeveralSessionsWritesOnlyChangedKeys()
{
    QVERIFY(writeProfileFile(temp.path(),
                             {{"sessions", QJsonArray{saved("1", "one"), saved("2", "two"), saved("3", "three")}}}));
    MainWindow window(temp.path(), true);
    // Sessions 1 and 3 are chosen and 2 between them is left out, so a change reaching the wrong
    // record shows up.
    treeItemByKey(window.sessionTree, "1")->setSelected(true);
    treeItemByKey(window.sessionTree, "3")->setSelected(true);

    ModalDriver driver({settingsForm([](FieldEditor &form) {
        // Names identify single sessions, so the form for several has no name editor at all.
        QVERIFY(!form.editors.contains("name"));
        form.findChild<QComboBox *>("encoding")->setCurrentText("CP437");
    })}, {ModalDriver::press(QMessageBox::Ok)});
    window.editSession(false);
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.shown.value(0).title, QString("Edit 2 sessions — only changed fields apply"));
    QVERIFY(driver.seen("QMessageBox").isEmpty());
    // The expected records are the originals plus one key. Any other field written from the form,
    // even with its default value, would make the comparison fail.
    QJsonObject one = saved("1", "one");
    one.insert("encoding", "CP437");
    QJsonObject three = saved("3", "three");
    three.insert("encoding", "CP437");
    QCOMPARE(window.config.sessions(), (QJsonArray{one, saved("2", "two"), three}));
}

void SessionEditTest::aRefusedMultiEditLeavesTheSettingsFileAlone()
{
    // The invalid port 0 sits in the middle record. Session 1 is valid and comes first, so
    // applying the edit record by record without undoing it would leave 1 changed when 2 is
    // refused.
    QVERIFY(writeProfileFile(temp.path(),
                             {{"sessions", QJsonArray{saved("1", "one"), saved("2", "two", 0), saved("3", "three")}}}));
    const QByteArray before = fileBytes(temp.filePath("settings.json"));
    // Without this, two failed reads would compare equal at the end and the test would pass for
    // nothing.
    QVERIFY(!before.isEmpty());
    MainWindow window(temp.path(), false);
    const QJsonObject rootBefore = window.config.root;
    for (const char *id : {"1", "2", "3"})
        treeItemByKey(window.sessionTree, id)->setSelected(true);

    ModalDriver driver({settingsForm([](FieldEditor &form) {
        form.findChild<QComboBox *>("encoding")->setCurrentText("CP437");
    })}, {ModalDriver::press(QMessageBox::Ok)});
    window.editSession(false);
    QVERIFY(answeredAll(driver));
    // Only the encoding was changed, yet the port is reported: the complete edited record is
    // validated, not just the changed field.
    QCOMPARE(driver.seen("QMessageBox"), QStringList{"Session properties|Port must be between 1 and 65535."});
    // Session 1 must not have kept the new encoding in memory either, where a later save would
    // write it out.
    QCOMPARE(window.config.root, rootBefore);
    QCOMPARE(fileBytes(temp.filePath("settings.json")), before);
}

void SessionEditTest::theDefaultSessionCanPushChangesToSavedSessions_data()
{
    QTest::addColumn<bool>("push");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void SessionEditTest::theDefaultSessionCanPushChangesToSavedSessions()
{
    QFETCH(bool, push);
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{saved("1", "one")}}}));
    MainWindow window(temp.path(), true);
    // Kept to show at the end that editing the defaults does not give them another id.
    const QString defaultsId = window.config.root.value("defaults").toObject().value("id").toString();

    // Pressing OK without a change must not lead to the question about existing sessions, so no
    // answer is prepared for one.
    ModalDriver unchanged({settingsForm()});
    window.defaultSettings();
    QVERIFY(answeredAll(unchanged));
    QCOMPARE(unchanged.shown.value(0).title, QString("Default session"));
    QVERIFY(unchanged.seen("QMessageBox").isEmpty());

    ModalDriver driver({settingsForm([](FieldEditor &form) {
        QVERIFY(!form.editors.contains("name"));
        // One changed field is enough to bring up the question, and 4321 is easy to find again in
        // the records.
        form.findChild<QSpinBox *>("scrollback")->setValue(4321);
    })}, {ModalDriver::press(push ? QMessageBox::Yes : QMessageBox::No)});
    window.defaultSettings();
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.seen("QMessageBox"),
             QStringList{"Default session|Also apply only these changed fields to all existing saved sessions?"});
    // The defaults take the change whichever answer is given; the answer only decides about the
    // saved sessions.
    const QJsonObject defaults = window.config.root.value("defaults").toObject();
    QCOMPARE(defaults.value("scrollback").toInt(), 4321);
    QCOMPARE(defaults.value("id").toString(), defaultsId);
    QJsonObject expected = saved("1", "one");
    // With Yes the saved session gains scrollback and nothing else, so its missing fields are not
    // filled in from the defaults.
    if (push)
        expected.insert("scrollback", 4321);
    QCOMPARE(window.config.sessions(), QJsonArray{expected});
}

void SessionEditTest::editingATabStoresItOnlyWhenItIsSaved()
{
    const QJsonObject shell{{"id", "7"}, {"name", "sh"}, {"protocol", "Local Shell"}, {"shell", "/bin/sh"}};
    QVERIFY(writeProfileFile(temp.path(), {{"sessions", QJsonArray{shell}}}));
    MainWindow window(temp.path(), true);
    // The tab is opened from a record whose id "7" is also in the config, which makes it the tab
    // of a saved session.
    SessionPage *page = window.open(shell, false, nullptr);
    QVERIFY(page);

    ModalDriver driver({settingsForm([](FieldEditor &form) {
        form.findChild<QComboBox *>("encoding")->setCurrentText("CP437");
    })}, {ModalDriver::press(QMessageBox::Ok)});
    // With true the edit applies to the current tab, with false to the sessions selected in the
    // tree.
    window.editSession(true);
    QVERIFY(answeredAll(driver));
    QCOMPARE(driver.shown.value(0).title, QString("Session properties — sh"));
    // The change has to arrive in two places: the open tab's own profile and the stored record of
    // the same id.
    QCOMPARE(page->profile.value("encoding").toString(), QString("CP437"));
    QCOMPARE(window.config.session("7").value("encoding").toString(), QString("CP437"));

    // Same settings under an id that the config does not hold, as for a tab opened without saving
    // the session.
    QJsonObject adHoc = shell;
    adHoc.insert("id", "unsaved");
    adHoc.insert("name", "quick");
    SessionPage *quick = window.open(adHoc, false, nullptr);
    QVERIFY(quick);
    ModalDriver second({settingsForm([](FieldEditor &form) {
        form.findChild<QComboBox *>("encoding")->setCurrentText("KOI8-R");
    })}, {ModalDriver::press(QMessageBox::Ok)});
    window.editSession(true);
    QVERIFY(answeredAll(second));
    // The tab itself takes the change, but editing it must not turn it into a saved session.
    QCOMPARE(quick->profile.value("encoding").toString(), QString("KOI8-R"));
    QCOMPARE(window.config.sessions().size(), 1);
    QVERIFY(window.config.session("unsaved").isEmpty());
}

// The three rows are the three ways into the form: editing a tab, editing a selection in the tree,
// and editing the defaults and pushing the change to the saved sessions.
void SessionEditTest::aTitleOnlyEditKeepsWhatTheFormCannotShow_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("F2 on the tab") << "tab";
    QTest::newRow("tree Properties on two sessions") << "tree";
    QTest::newRow("default session applied to all") << "defaults";
}

void SessionEditTest::aTitleOnlyEditKeepsWhatTheFormCannotShow()
{
    QFETCH(QString, form);
    // The two sessions differ in their terminal, so an edit of both that wrote back the shown
    // value would overwrite the second one's.
    const QJsonObject one = unshowable("1", "one", "vt340");
    const QJsonObject two = unshowable("2", "two", "tmux-256color");
    QJsonObject defaults = unshowable("d", "New session", "tmux-256color");
    defaults.remove("shell");
    const QJsonObject settings{{"sessions", QJsonArray{one, two}}, {"defaults", defaults}};
    // The other computer holds the same records, and both share them once first.
    QTemporaryDir otherDir, syncDir;
    QVERIFY(writeProfileFile(temp.path(), settings));
    QVERIFY(writeProfileFile(otherDir.path(), settings));
    Config other(otherDir.path());
    QVERIFY(other.load());
    MainWindow window(temp.path(), true);
    // Each run is given a time one millisecond after the previous one, starting at
    // 1'800'000'000'001, so the order of the changes does not depend on the real clock.
    qint64 nowMs = 1'800'000'000'000;
    // The first computer runs once more after the second, so that it also sees what that one left
    // in the shared folder. Both then start the edit from an agreed state.
    QVERIFY(Sync::run(window.config, syncDir.path(), ++nowMs).error.isEmpty());
    QVERIFY(Sync::run(other, syncDir.path(), ++nowMs).error.isEmpty());
    QVERIFY(Sync::run(window.config, syncDir.path(), ++nowMs).error.isEmpty());
    QCOMPARE(window.config.sessions(), (QJsonArray{one, two}));
    QCOMPARE(other.sessions(), (QJsonArray{one, two}));

    QString shownTerminal;
    int shownFontSize = 0;
    QStringList notes;
    ModalDriver driver({settingsForm([&](FieldEditor &editor) {
        shownTerminal = editor.findChild<QComboBox *>("terminal")->currentText();
        shownFontSize = editor.findChild<QSpinBox *>("fontSize")->value();
        // Missing notes are skipped rather than reported here; the list then comes out too short
        // and fails the comparison below. The order of the keys fixes the order of the notes.
        for (const char *key : {"cursorBlink", "columns", "encoding", "lineDelay"}) {
            if (auto *note = editor.findChild<QLabel *>(QLatin1String(key) + QLatin1String("Kept")))
                notes << note->text();
        }
        // The label is the only field touched, so any other difference afterwards was caused by
        // the form.
        editor.findChild<QLineEdit *>("label")->setText("Renamed");
    })}, form == "defaults" ? QList<ModalDriver::Step>{ModalDriver::press(QMessageBox::Yes)} : QList<ModalDriver::Step>{});
    // Only the defaults row prepares an answer to a message box, since it is the one where the
    // question about existing sessions is expected.
    if (form == "tab") {
        SessionPage *page = window.open(one, false, nullptr);
        QVERIFY(page);
        window.editSession(true);
    } else if (form == "tree") {
        treeItemByKey(window.sessionTree, "1")->setSelected(true);
        treeItemByKey(window.sessionTree, "2")->setSelected(true);
        window.editSession(false);
    } else {
        window.defaultSettings();
    }
    QVERIFY(answeredAll(driver));
    // Shown as stored, or noted where the widget cannot hold it.
    QCOMPARE(shownTerminal, form == "defaults" ? QString("tmux-256color") : QString("vt340"));
    QCOMPARE(shownFontSize, 60);
    // The quotes matter: the text "132" has to be told apart from a number 132.
    QCOMPARE(notes, (QStringList{"kept: \"yes\"", "kept: \"132\"", "kept: 8", "kept: 2.5"}));

    QJsonObject oneAfter = one, twoAfter = two, defaultsAfter = defaults;
    // The loop goes over pointers so that the label lands in the records themselves and not in
    // copies.
    for (QJsonObject *record : {&oneAfter, &twoAfter, &defaultsAfter})
        record->insert("label", "Renamed");
    // Editing the tab concerns session 1 alone, so there the second record has to stay as it was;
    // the other two rows rename both.
    const QJsonArray expected{oneAfter, form == "tab" ? two : twoAfter};
    QCOMPARE(window.config.sessions(), expected);
    QCOMPARE(window.config.root.value("defaults").toObject(), form == "defaults" ? defaultsAfter : defaults);

    // The edited side has to run first, so that its change is in the shared folder when the other
    // one looks.
    QVERIFY(Sync::run(window.config, syncDir.path(), ++nowMs).error.isEmpty());
    QVERIFY(Sync::run(other, syncDir.path(), ++nowMs).error.isEmpty());
    // The other computer must receive the new label with all the odd values intact; a value
    // quietly normalised by the form would have travelled along as an edit.
    QCOMPARE(other.sessions(), expected);
    QCOMPARE(other.root.value("defaults").toObject(), form == "defaults" ? defaultsAfter : defaults);
}

QTEST_MAIN(SessionEditTest)
#include "tst_session_edit.moc"
