// The credentials dialog against a real Secret Service on a private D-Bus.
#include "sync/sync.h"
#include "app/vault.h"
#include "answered.h"
#include "modal_driver.h"
#include "secret_service.h"
#include "sessions/field_editor.h"
#include "tools/credentials_dialog.h"
#include "tools_fixture.h"
#include "profile_file.h"

#include <QDateTime>
#include <QInputDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Driver = ModalDriver;

// The list is looked up by its object name, so renaming it in the dialog breaks the steps below.
// Callers use the result without a null check and count on the dialog having such a list.
QListWidget *listOf(QDialog &dialog)
{
    return dialog.findChild<QListWidget *>(QStringLiteral("credentialList"));
}

// One turn at the credentials dialog: `act` works it. Its form and questions come up
// after the turn, for the next queued steps, and the dialog is taken again after them.
Driver::Step credentialsDialog(std::function<void(CredentialsDialog &)> act)
{
    return Driver::on<CredentialsDialog>(std::move(act));
}

// Once the queued steps are taken: the dialog is closed, as the Close button does.
// Closed while the vault works, it goes once the vault has answered.
Driver::Step closeWhenLeftOpen()
{
    return Driver::on<CredentialsDialog>([](CredentialsDialog &dialog) { dialog.reject(); });
}

// Row `row` selected, then the button pressed.
Driver::Step pressOn(int row, const QString &button)
{
    // Row and button are copied into the step, since it runs after pressOn() has returned. The row
    // is made current first, so that the button finds it selected.
    return credentialsDialog([row, button](CredentialsDialog &dialog) {
        listOf(dialog)->setCurrentRow(row);
        pressButton(dialog, button);
    });
}

// `meanwhile` happens while the dialog is up, then `step` answers it.
Driver::Step afterwards(std::function<void()> meanwhile, Driver::Step step)
{
    // `meanwhile` runs before `step` has looked at the modal, so this belongs in the queue exactly
    // where the expected form or prompt comes up. The driver gets the result of `step`.
    return [meanwhile, step](QWidget *modal) {
        meanwhile();
        return step(modal);
    };
}

// Finds the dialog while another modal, such as its form, is the one being handled. A dialog that
// was closed but not yet destroyed is hidden and does not count; with none open the result is
// null.
CredentialsDialog *openCredentialsDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = dynamic_cast<CredentialsDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// A null string leaves its field as the form shows it, while an empty but non-null one would clear
// it. So credentialForm("Renamed", QString()) changes the name and lets the user name stand.
Driver::Step credentialForm(const QString &name, const QString &user)
{
    return Driver::fill<FieldEditor>([name, user](FieldEditor &form) {
        if (!name.isNull())
            form.findChild<QLineEdit *>(QStringLiteral("name"))->setText(name);
        if (!user.isNull())
            form.findChild<QLineEdit *>(QStringLiteral("username"))->setText(user);
        return true;
    });
}

// The first row once the vault has answered and the row ends with `ending`; the list
// waits, disabled, while the vault works.
QString listedOnceVaultAnswered(QDialog &dialog, const QString &ending)
{
    // qWaitFor() keeps the event loop running, which lets the vault's answer arrive. Its result is
    // not needed: after 10000 ms without a match the text is returned as it stands, and the
    // caller's comparison shows what the row said.
    QListWidget *list = listOf(dialog);
    (void)QTest::qWaitFor([&] { return list->isEnabled() && list->item(0)->text().endsWith(ending); }, 10000);
    return list->item(0)->text();
}

// Builds a record as the profile stores it. `note` is a key that credentialForm() does not fill
// in, so finding it again after an edit shows that the record was changed in place of being
// rebuilt.
QJsonObject credentialRecord(const QString &id, const QString &name, bool hasSecret)
{
    QJsonObject record{{"id", id}, {"name", name}, {"username", "ops"}, {"note", "kept"}};
    // Without a secret the key is left out, not set to false: whole records are compared below,
    // and a QJsonObject with a false entry differs from one that lacks it.
    if (hasSecret)
        record.insert("hasSecret", true);
    return record;
}

} // namespace

// The tests line up their driver steps before the menu entry opens the dialog, then check some or
// all of three places: what the dialogs showed, what the profile holds, and what the vault returns
// for the credential's id. The sync tests keep two profiles in one temporary folder, "a" for the
// window and "b" for the other computer.
class CredentialsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void aNewCredentialsPasswordGoesToTheVaultOnly();
    void addingUnchangedStoresANewCredentialWithoutSecret();
    void editingKeepsTheIdAndOtherKeys();
    void anEmptyPasswordRemovesTheSecret();
    void deletingRemovesRecordAndSecretButNotSessions();
    void aSecretTheVaultCannotRemoveKeepsTheCredential();
    void aCredentialTheSyncRemovesWhileAskedStaysRemovedAndIsTold_data();
    void aCredentialTheSyncRemovesWhileAskedStaysRemovedAndIsTold();
    void aFieldTheSyncChangesWhileTheFormIsOpenIsKept();
    void nothingIsAnsweredOnceTheDialogOrWindowIsGone_data();
    void nothingIsAnsweredOnceTheDialogOrWindowIsGone();

private:
    void shareThroughSync(MainWindow &window, Config &other);
    // Started once and shared by the whole run, so a secret from one test can still be there in
    // the next. Tests that look into the vault therefore use a new UUID or the id the dialog made.
    SecretServiceFixture service;
    std::unique_ptr<QTemporaryDir> profile;
};

// A skip or a failure here keeps the test methods from running at all, so none of them has to ask
// whether the service is there.
void CredentialsTest::initTestCase()
{
    if (const QString missing = SecretServiceFixture::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    QVERIFY2(service.start(), qPrintable(service.lastError()));
}

void CredentialsTest::init()
{
    // The new folder is made before the assignment destroys the old one, so two tests in a row do
    // not get the same path.
    profile = std::make_unique<QTemporaryDir>();
}

void CredentialsTest::aNewCredentialsPasswordGoesToTheVaultOnly()
{
    MainWindow window(profile->path(), false);
    QStringList listed;
    // The list starts out empty, so the credential just added is row 0 when its password is set.
    // The last queued step holds the dialog until that row shows the vault mark.
    Driver driver({credentialsDialog([](CredentialsDialog &dialog) { pressButton(dialog, "Add"); }),
                   credentialForm("Lab router", "ops"), pressOn(0, "Set password…"), Driver::type("s3cret horse"),
                   credentialsDialog([&](CredentialsDialog &dialog) {
                       listed << listedOnceVaultAnswered(dialog, "(password in vault)");
                   })},
                  {closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));

    QCOMPARE(driver.seen("QInputDialog"),
             QStringList{"Credential password|Password or key (stored in the system vault; leave blank to remove "
                         "it):|"});
    // seen() gives only the texts of a prompt; whether it was a password prompt has to be read
    // from the driver's `shown` entries.
    QVERIFY(std::any_of(driver.shown.cbegin(), driver.shown.cend(), [](const Driver::Shown &one) {
        return one.kind == "QInputDialog" && one.password;
    }));
    QCOMPARE(listed, QStringList{QString::fromUtf8("Lab router — ops  (password in vault)")});
    const QJsonArray saved = savedSettings(profile->path()).value("credentials").toArray();
    QCOMPARE(saved.size(), 1);
    const QJsonObject record = saved.at(0).toObject();
    QCOMPARE(record.value("name").toString(), QString("Lab router"));
    QCOMPARE(record.value("hasSecret"), QJsonValue(true));
    // The raw file is searched for a part of the password, so it would be found under whatever key
    // it had been written.
    QVERIFY(!fileContent(profile->path() + "/settings.json").contains("s3cret"));
    int exitCode = -1;
    // The record's id is also the key of the secret in the vault; nothing else links the two.
    QCOMPARE(vaultLookup(record.value("id").toString(), &exitCode), QByteArray("s3cret horse"));
}

void CredentialsTest::addingUnchangedStoresANewCredentialWithoutSecret()
{
    MainWindow window(profile->path(), false);
    Driver driver({credentialsDialog([](CredentialsDialog &dialog) { pressButton(dialog, "Add"); }),
                   credentialForm(QString(), QString())},
                  {closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    // at(0) of an empty array gives an undefined value and then an empty object, so a credential
    // that was not saved fails at the name below and does not crash.
    const QJsonObject record = savedSettings(profile->path()).value("credentials").toArray().at(0).toObject();
    QCOMPARE(record.value("name").toString(), QString("New credential"));
    // A missing key reads as an empty string as well, so this and the next check hold whether the
    // empty field is stored or left out.
    QCOMPARE(record.value("username").toString(), QString());
    QCOMPARE(record.value("keyFile").toString(), QString());
    // A credential that never had a password must lack the key altogether. One whose password was
    // taken away keeps it as false, as anEmptyPasswordRemovesTheSecret() expects.
    QVERIFY(!record.contains("hasSecret"));
    // An id has the form that QUuid::WithoutBraces gives: 32 hex digits and 4 hyphens make 36
    // characters.
    QCOMPARE(record.value("id").toString().size(), 36);
}

void CredentialsTest::editingKeepsTheIdAndOtherKeys()
{
    // The record says it has a secret, though this test puts none into the vault: the edit has to
    // carry the flag over from the record.
    QVERIFY(writeProfileFile(profile->path(),
                                 QJsonObject{{"credentials", QJsonArray{credentialRecord("c-1", "Old", true)}}}));
    MainWindow window(profile->path(), false);
    Driver driver({pressOn(0, "Edit"), credentialForm("Renamed", "root")}, {closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    const QJsonArray saved = savedSettings(profile->path()).value("credentials").toArray();
    QCOMPARE(saved.size(), 1);
    // Only what the user changed is written: the key file left empty is not.
    QCOMPARE(saved.at(0).toObject(), (QJsonObject{{"id", "c-1"}, {"name", "Renamed"}, {"username", "root"},
                                                  {"note", "kept"}, {"hasSecret", true}}));
}

void CredentialsTest::anEmptyPasswordRemovesTheSecret()
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    // The secret goes straight into the vault, so that record and vault agree before the dialog is
    // opened.
    QVERIFY2(vaultStore(id, "old secret", error), qPrintable(error));
    QVERIFY(writeProfileFile(profile->path(),
                                 QJsonObject{{"credentials", QJsonArray{credentialRecord(id, "Board", true)}}}));
    MainWindow window(profile->path(), false);
    QStringList listed;
    Driver driver({credentialsDialog([&](CredentialsDialog &dialog) {
                       listOf(dialog)->setCurrentRow(0);
                       // The text is taken before the button is pressed, to have the row before
                       // and after. The later wait for a row ending in "ops" cannot be met by this
                       // one, which ends in "(password in vault)".
                       listed << listOf(dialog)->item(0)->text();
                       pressButton(dialog, "Set password…");
                   }),
                   Driver::type(QString()),
                   credentialsDialog(
                       [&](CredentialsDialog &dialog) { listed << listedOnceVaultAnswered(dialog, "ops"); })},
                  {closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    QCOMPARE(listed, (QStringList{QString::fromUtf8("Board — ops  (password in vault)"),
                                  QString::fromUtf8("Board — ops")}));
    // Here the key has to be present and false; a record without it would give an undefined value
    // and fail.
    QCOMPARE(savedSettings(profile->path()).value("credentials").toArray().at(0).toObject().value("hasSecret"),
             QJsonValue(false));
    // Starting at 0 makes sure that the failure code comes from the lookup. The code is needed
    // besides the empty output, which a stored but empty secret could give too.
    int exitCode = 0;
    QCOMPARE(vaultLookup(id, &exitCode), QByteArray());
    QVERIFY(exitCode != 0);
}

void CredentialsTest::deletingRemovesRecordAndSecretButNotSessions()
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    QVERIFY2(vaultStore(id, "to be gone", error), qPrintable(error));
    // The session names the credential by its id, to see what a deletion does to such a reference.
    const QJsonObject session{{"id", "s-1"}, {"name", "r"}, {"protocol", "RLogin"}, {"host", "h"},
                              {"rloginCredential", id}};
    QVERIFY(writeProfileFile(
        profile->path(),
        QJsonObject{{"credentials",
                     QJsonArray{credentialRecord("other", "Other", false), credentialRecord(id, "Gone", true)}},
                    {"sessions", QJsonArray{session}}}));
    MainWindow window(profile->path(), false);
    // Row 1 is "Gone", as the list follows the stored order. Deleting the second of two shows that
    // the selected row counts and not simply the first.
    Driver driver({pressOn(1, "Delete"), Driver::press(QMessageBox::Yes)}, {closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    QCOMPARE(driver.seen("QMessageBox"), QStringList{"Corvaso Terminal|Delete this credential?"});
    const QJsonObject saved = savedSettings(profile->path());
    QCOMPARE(saved.value("credentials").toArray(), QJsonArray{credentialRecord("other", "Other", false)});
    // The session keeps the id although no credential has it any more: deleting a credential does
    // not edit the sessions that use it.
    QCOMPARE(saved.value("sessions").toArray().at(0).toObject().value("rloginCredential").toString(), id);
    int exitCode = 0;
    QCOMPARE(vaultLookup(id, &exitCode), QByteArray());
}

void CredentialsTest::aSecretTheVaultCannotRemoveKeepsTheCredential()
{
    QVERIFY(writeProfileFile(profile->path(),
                                 QJsonObject{{"credentials", QJsonArray{credentialRecord("locked", "Kept", true)}}}));
    MainWindow window(profile->path(), false);
    // Kept to be put back below, since later tests reach the shared service through this variable.
    // A changed environment is passed on to programs started afterwards, so the window can be
    // built before the change.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // No Secret Service on this bus: secret-tool cannot reach the vault.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(profile->filePath("no-bus")));
    // The warning comes once the vault has failed, while the dialog waits for it.
    Driver driver({pressOn(0, "Delete"), Driver::press(QMessageBox::Yes),
                   credentialsDialog([](CredentialsDialog &dialog) {
                       (void)QTest::qWaitFor([&] { return listOf(dialog)->isEnabled(); }, 10000);
                   })},
                  {Driver::press(QMessageBox::Ok), closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    // Two boxes are expected: first the question whether to delete, then the warning.
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 2);
    QVERIFY2(boxes.at(1).startsWith("Credential password|The credential was kept"), qPrintable(boxes.at(1)));
    // The record has to stay whole, hasSecret included. If it went while the secret stayed,
    // nothing in the profile would name that secret any more.
    QCOMPARE(window.config.root.value("credentials").toArray(), QJsonArray{credentialRecord("locked", "Kept", true)});
}

// `button` picks what is open when the sync comes in, and `told` is the clause that ends the
// warning for it.
void CredentialsTest::aCredentialTheSyncRemovesWhileAskedStaysRemovedAndIsTold_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("told");
    QTest::newRow("its form") << "Edit" << "the changes were not saved";
    QTest::newRow("its password") << "Set password…" << "the password was not stored";
}

// The window's credentials reach another computer (profile "b") through a sync folder.
void CredentialsTest::shareThroughSync(MainWindow &window, Config &other)
{
    const QString folder = profile->filePath("sync");
    QVERIFY(QDir().mkpath(folder));
    window.config.setGlobal("syncFolder", folder);
    // The window has to sync first: the folder must hold its credentials before the other side
    // reads them.
    window.syncNow(true);
    // The other profile starts as an empty object, so the credentials it has after its run can
    // only have come through the folder.
    QVERIFY(writeProfileFile(profile->filePath("b"), QJsonObject()));
    QVERIFY(other.load());
    QVERIFY(Sync::run(other, folder, QDateTime::currentMSecsSinceEpoch()).error.isEmpty());
    // Checks the starting point. Had nothing arrived, a later removal on the other side would
    // prove nothing.
    QCOMPARE(other.root.value("credentials").toArray().size(),
             window.config.root.value("credentials").toArray().size());
    // The clock counts in milliseconds, so a change made at once could carry the same time as the
    // sync before it.
    QTest::qWait(3);  // what the other computer changes next is stamped later
}

// Another computer removes the credential; the sync brings that in while its form or
// password prompt is open here.
void CredentialsTest::aCredentialTheSyncRemovesWhileAskedStaysRemovedAndIsTold()
{
    QFETCH(QString, button);
    QFETCH(QString, told);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(writeProfileFile(profile->filePath("a"),
                             QJsonObject{{"credentials", QJsonArray{credentialRecord(id, "Old", false)}}}));
    MainWindow window(profile->filePath("a"), false);
    Config other(profile->filePath("b"));
    shareThroughSync(window, other);
    // Sync::run() below puts the removal into the folder. The window still lists the credential
    // until its own syncNow(), which `syncedAway` calls with the form or prompt already open.
    other.removeCredential(id);
    QVERIFY(Sync::run(other, profile->filePath("sync"), QDateTime::currentMSecsSinceEpoch()).error.isEmpty());

    const auto syncedAway = [&window] {
        window.syncNow(true);
        QVERIFY2(window.config.root.value("credentials").toArray().isEmpty(), "the sync did not remove it");
    };
    // The sync runs first and the answer is filled in after it, so what the user enters belongs to
    // a credential that is already gone.
    const Driver::Step answer = afterwards(
        syncedAway, button == "Edit" ? credentialForm("Renamed", QString()) : Driver::type("late secret"));
    Driver driver({pressOn(0, button), answer, Driver::press(QMessageBox::Ok)}, {closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    // The warning uses the name the credential had, not the one typed. For "Edit" it reads: The
    // credential "Old" was removed meanwhile; the changes were not saved.
    QCOMPARE(driver.seen("QMessageBox"),
             QStringList{"Credential|The credential \"Old\" was removed meanwhile; " + told + "."});
    // File and memory are both checked, because a late answer could bring the record back in
    // either one.
    QCOMPARE(savedSettings(profile->filePath("a")).value("credentials").toArray(), QJsonArray());
    QCOMPARE(window.config.root.value("credentials").toArray(), QJsonArray());
    // A password stored now would sit in the vault under an id that no record has.
    QCOMPARE(vaultLookup(id), QByteArray());
}

// Another computer changes the user name while the form here changes the name: both stay.
void CredentialsTest::aFieldTheSyncChangesWhileTheFormIsOpenIsKept()
{
    const QJsonObject record = credentialRecord("c-1", "Old", false);
    QVERIFY(writeProfileFile(profile->filePath("a"), QJsonObject{{"credentials", QJsonArray{record}}}));
    MainWindow window(profile->filePath("a"), false);
    Config other(profile->filePath("b"));
    shareThroughSync(window, other);
    // A copy of the whole record is changed, so that the other computer hands in `id` and `note`
    // again along with the new user name.
    QJsonObject changed = other.root.value("credentials").toArray().at(0).toObject();
    changed.insert("username", "synced-user");
    other.putCredential(changed);
    QVERIFY(Sync::run(other, profile->filePath("sync"), QDateTime::currentMSecsSinceEpoch()).error.isEmpty());

    // The form was opened with "ops" and still shows it when it is accepted, while the sync has
    // already stored "synced-user". Writing back all fields would undo the sync; writing only the
    // changed name keeps both.
    Driver driver({pressOn(0, "Edit"),
                   afterwards([&window] { window.syncNow(true); }, credentialForm("Renamed", QString()))},
                  {closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    QJsonObject expected = record;
    expected.insert("username", "synced-user");
    expected.insert("name", "Renamed");
    QCOMPARE(savedSettings(profile->filePath("a")).value("credentials").toArray(), QJsonArray{expected});
}

void CredentialsTest::nothingIsAnsweredOnceTheDialogOrWindowIsGone_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("windowGoes");
    // Two ways of going times three questions make six rows, with names such as "its form, the
    // window goes".
    for (const bool windowGoes : {false, true}) {
        const char *gone = windowGoes ? "the window goes" : "the dialog is closed";
        QTest::addRow("its form, %s", gone) << "Edit" << windowGoes;
        QTest::addRow("its password, %s", gone) << "Set password…" << windowGoes;
        QTest::addRow("its delete question, %s", gone) << "Delete" << windowGoes;
    }
}

// The question, filled in, is left open while what it belongs to goes; an answer the
// user could still give afterwards changes nothing.
void CredentialsTest::nothingIsAnsweredOnceTheDialogOrWindowIsGone()
{
    QFETCH(QString, button);
    QFETCH(bool, windowGoes);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject record = credentialRecord(id, "Old", false);
    QVERIFY(writeProfileFile(profile->path(), QJsonObject{{"credentials", QJsonArray{record}}}));
    // Held by pointer so that a driver step can destroy the window in the middle of the test.
    auto window = std::make_unique<MainWindow>(profile->path(), false);
    // Takes away what the question belongs to: the whole window, or only the credentials dialog.
    // The window is captured by reference because the reset must reach the test's own pointer.
    const auto ownerGoes = [&window, windowGoes] {
        if (windowGoes)
            window.reset();
        else if (CredentialsDialog *dialog = openCredentialsDialog())
            dialog->reject();
        else
            QFAIL("the credentials dialog is not open");
    };
    bool lingered = false;
    const Driver::Step asked = [ownerGoes, &lingered](QWidget *modal) {
        // The form and the password prompt are filled in so that a late answer would have
        // something to store. The delete question is neither of them and needs no input.
        if (auto *form = dynamic_cast<FieldEditor *>(modal))
            form->findChild<QLineEdit *>(QStringLiteral("name"))->setText("Renamed");
        else if (auto *prompt = qobject_cast<QInputDialog *>(modal))
            prompt->setTextValue("late secret");
        // The QPointer turns null when the widget is destroyed. After ownerGoes() the plain
        // `modal` pointer may dangle and must not be used.
        const QPointer<QWidget> question = modal;
        ownerGoes();
        // It goes with its owner; one still there is answered, as a user could.
        lingered = !QTest::qWaitFor([&question] { return question.isNull(); }, 5000);
        return true;
    };
    // The second list answers a question that is still up after its owner has gone, in the way
    // that would do harm: changes accepted, password entered, deletion confirmed.
    Driver driver({pressOn(0, button), asked},
                  {credentialForm("Renamed", QString()), Driver::type("late secret"), Driver::press(QMessageBox::Yes),
                   closeWhenLeftOpen()});
    QVERIFY(triggerMenuEntry(*window, "Tools", "Manage credentials…"));
    QVERIFY(allAnswered(driver));
    QVERIFY(!lingered);
    QTRY_COMPARE(dialogsLeft<QDialog>(), 0);
    // Does nothing if the window has already gone. Otherwise it goes before the file is read, so
    // that a write made while it closes would show up too.
    window.reset();
    QCOMPARE(savedSettings(profile->path()).value("credentials").toArray(), QJsonArray{record});
    QCOMPARE(vaultLookup(id), QByteArray());
}

// The class with Q_OBJECT is defined in this .cpp file, so its moc output has to be included at
// the end, after the class is known.
QTEST_MAIN(CredentialsTest)
#include "tst_credentials.moc"
