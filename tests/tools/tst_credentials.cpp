// The credentials dialog against a real Secret Service on a private D-Bus.
#include "app/vault.h"
#include "modal_driver.h"
#include "secret_service.h"
#include "sessions/field_editor.h"
#include "tools/credentials_dialog.h"
#include "tools_fixture.h"
#include "profile_file.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Driver = ModalDriver;

QListWidget *listOf(QDialog &dialog)
{
    return dialog.findChild<QListWidget *>(QStringLiteral("credentialList"));
}

// The credentials dialog: `act` works it, then it is closed.
Driver::Step credentialsDialog(std::function<void(CredentialsDialog &)> act)
{
    return Driver::on<CredentialsDialog>([act](CredentialsDialog &dialog) {
        act(dialog);
        dialog.reject();
    });
}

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
    QListWidget *list = listOf(dialog);
    (void)QTest::qWaitFor([&] { return list->isEnabled() && list->item(0)->text().endsWith(ending); }, 10000);
    return list->item(0)->text();
}

QJsonObject credentialRecord(const QString &id, const QString &name, bool hasSecret)
{
    QJsonObject record{{"id", id}, {"name", name}, {"username", "ops"}, {"note", "kept"}};
    if (hasSecret)
        record.insert("hasSecret", true);
    return record;
}

} // namespace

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

private:
    SecretServiceFixture service;
    std::unique_ptr<QTemporaryDir> profile;
};

void CredentialsTest::initTestCase()
{
    if (const QString missing = SecretServiceFixture::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    QVERIFY2(service.start(), qPrintable(service.lastError()));
}

void CredentialsTest::init()
{
    profile = std::make_unique<QTemporaryDir>();
}

void CredentialsTest::aNewCredentialsPasswordGoesToTheVaultOnly()
{
    MainWindow window(profile->path(), false);
    QStringList listed;
    Driver driver({credentialsDialog([&](CredentialsDialog &dialog) {
                       pressButton(dialog, "Add");
                       listOf(dialog)->setCurrentRow(0);
                       pressButton(dialog, "Set password…");
                       listed << listedOnceVaultAnswered(dialog, "(password in vault)");
                   }),
                   credentialForm("Lab router", "ops"), Driver::type("s3cret horse")});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));

    QCOMPARE(driver.seen("QInputDialog"),
             QStringList{"Credential password|Password or key (stored in the system vault; leave blank to remove "
                         "it):|"});
    QVERIFY(std::any_of(driver.shown.cbegin(), driver.shown.cend(), [](const Driver::Shown &one) {
        return one.kind == "QInputDialog" && one.password;
    }));
    QCOMPARE(listed, QStringList{QString::fromUtf8("Lab router — ops  (password in vault)")});
    const QJsonArray saved = savedSettings(profile->path()).value("credentials").toArray();
    QCOMPARE(saved.size(), 1);
    const QJsonObject record = saved.at(0).toObject();
    QCOMPARE(record.value("name").toString(), QString("Lab router"));
    QCOMPARE(record.value("hasSecret"), QJsonValue(true));
    QVERIFY(!fileContent(profile->path() + "/settings.json").contains("s3cret"));
    int exitCode = -1;
    QCOMPARE(vaultLookup(record.value("id").toString(), &exitCode), QByteArray("s3cret horse"));
}

void CredentialsTest::addingUnchangedStoresANewCredentialWithoutSecret()
{
    MainWindow window(profile->path(), false);
    Driver driver({credentialsDialog([](CredentialsDialog &dialog) { pressButton(dialog, "Add"); }),
                   credentialForm(QString(), QString())});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    const QJsonObject record = savedSettings(profile->path()).value("credentials").toArray().at(0).toObject();
    QCOMPARE(record.value("name").toString(), QString("New credential"));
    QCOMPARE(record.value("username").toString(), QString());
    QCOMPARE(record.value("keyFile").toString(), QString());
    QVERIFY(!record.contains("hasSecret"));
    QCOMPARE(record.value("id").toString().size(), 36);
}

void CredentialsTest::editingKeepsTheIdAndOtherKeys()
{
    QVERIFY(writeProfileFile(profile->path(),
                                 QJsonObject{{"credentials", QJsonArray{credentialRecord("c-1", "Old", true)}}}));
    MainWindow window(profile->path(), false);
    Driver driver({credentialsDialog([](CredentialsDialog &dialog) {
                       listOf(dialog)->setCurrentRow(0);
                       pressButton(dialog, "Edit");
                   }),
                   credentialForm("Renamed", "root")});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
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
    QVERIFY2(vaultStore(id, "old secret", error), qPrintable(error));
    QVERIFY(writeProfileFile(profile->path(),
                                 QJsonObject{{"credentials", QJsonArray{credentialRecord(id, "Board", true)}}}));
    MainWindow window(profile->path(), false);
    QStringList listed;
    Driver driver({credentialsDialog([&](CredentialsDialog &dialog) {
                       listOf(dialog)->setCurrentRow(0);
                       listed << listOf(dialog)->item(0)->text();
                       pressButton(dialog, "Set password…");
                       listed << listedOnceVaultAnswered(dialog, "ops");
                   }),
                   Driver::type(QString())});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QCOMPARE(listed, (QStringList{QString::fromUtf8("Board — ops  (password in vault)"),
                                  QString::fromUtf8("Board — ops")}));
    QCOMPARE(savedSettings(profile->path()).value("credentials").toArray().at(0).toObject().value("hasSecret"),
             QJsonValue(false));
    int exitCode = 0;
    QCOMPARE(vaultLookup(id, &exitCode), QByteArray());
    QVERIFY(exitCode != 0);
}

void CredentialsTest::deletingRemovesRecordAndSecretButNotSessions()
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    QVERIFY2(vaultStore(id, "to be gone", error), qPrintable(error));
    const QJsonObject session{{"id", "s-1"}, {"name", "r"}, {"protocol", "RLogin"}, {"host", "h"},
                              {"rloginCredential", id}};
    QVERIFY(writeProfileFile(
        profile->path(),
        QJsonObject{{"credentials",
                     QJsonArray{credentialRecord("other", "Other", false), credentialRecord(id, "Gone", true)}},
                    {"sessions", QJsonArray{session}}}));
    MainWindow window(profile->path(), false);
    Driver driver({credentialsDialog([](CredentialsDialog &dialog) {
                       listOf(dialog)->setCurrentRow(1);
                       pressButton(dialog, "Delete");
                   }),
                   Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    QCOMPARE(driver.seen("QMessageBox"), QStringList{"Corvaso Terminal|Delete this credential?"});
    const QJsonObject saved = savedSettings(profile->path());
    QCOMPARE(saved.value("credentials").toArray(), QJsonArray{credentialRecord("other", "Other", false)});
    QCOMPARE(saved.value("sessions").toArray().at(0).toObject().value("rloginCredential").toString(), id);
    int exitCode = 0;
    QCOMPARE(vaultLookup(id, &exitCode), QByteArray());
}

void CredentialsTest::aSecretTheVaultCannotRemoveKeepsTheCredential()
{
    QVERIFY(writeProfileFile(profile->path(),
                                 QJsonObject{{"credentials", QJsonArray{credentialRecord("locked", "Kept", true)}}}));
    MainWindow window(profile->path(), false);
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // No Secret Service on this bus: secret-tool cannot reach the vault.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(profile->filePath("no-bus")));
    Driver driver({credentialsDialog([](CredentialsDialog &dialog) {
                       listOf(dialog)->setCurrentRow(0);
                       pressButton(dialog, "Delete");
                   })},
                  {Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Manage credentials…"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 2);
    QVERIFY2(boxes.at(1).startsWith("Credential password|The credential was kept"), qPrintable(boxes.at(1)));
    QCOMPARE(window.config.root.value("credentials").toArray(), QJsonArray{credentialRecord("locked", "Kept", true)});
}

QTEST_MAIN(CredentialsTest)
#include "tst_credentials.moc"
