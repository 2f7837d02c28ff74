/*
 * Runs the vault functions against a real Secret Service that is started once for the whole class
 * and stopped at the end. Values go in through vaultStore() or its asynchronous form, and are then
 * checked twice: through secret-tool directly, to see what the service holds, and through
 * readFromVault(), to see what a caller gets. The tests share that one service, so each takes new
 * credential ids and none depends on what another left behind.
 */
#include "app/vault.h"

#include "secret_service.h"
#include "vault_read.h"

#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUuid>

namespace {

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Asks the service directly, past the code under test.
QByteArray secretTool(const QStringList &arguments, int *exitCode = nullptr,
                      QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
{
    // Runs the tool to its end, or for at most ten seconds, and returns its standard output. The
    // exit code is handed back separately because empty output alone does not tell a missing item
    // from an empty one.
    QProcess tool;
    tool.setProcessChannelMode(channels);  // "search" prints the attributes on standard error
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        // Waits again after the kill, so that the exit status and output below belong to a process
        // that has ended.
        tool.waitForFinished();
    }
    // A crashed or killed run gives -1, which cannot be taken for an exit code of the tool.
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return tool.readAllStandardOutput();
}

QByteArray lookup(const QString &id, int *exitCode = nullptr)
{
    return secretTool({"lookup", "application", "corvaso-terminal", "credential", id}, exitCode);
}

} // namespace

class TstVaultService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void aStoredSecretReachesTheServiceAndReadsBackTrimmed_data();
    void aStoredSecretReachesTheServiceAndReadsBackTrimmed();
    void theItemIsLabelledWithTheCredentialId();
    void storingAgainReplacesTheSecret();
    void removingDeletesOnlyThatCredentialsSecret();
    void readingAnUnknownCredentialFails();
    void anEmptySecretGetsTheServicesOwnAnswerWithoutWaiting();
    void storingAndRemovingWithoutWaitingAnswerFromTheEventLoop();

private:
    SecretServiceFixture service;
};

void TstVaultService::initTestCase()
{
    // A skip here skips every test of the class, so a machine without the needed programs reports
    // a skip and not a row of failures.
    if (const QString missing = SecretServiceFixture::missingProgram(); !missing.isEmpty())
        QSKIP(qPrintable(missing + " is not installed"));
    if (!service.start())
        QSKIP(qPrintable("Secret Service (dbus-run-session, gnome-keyring-daemon) did not start: "
                         + service.lastError()));
}

void TstVaultService::cleanupTestCase()
{
    service.stop();
}

void TstVaultService::aStoredSecretReachesTheServiceAndReadsBackTrimmed_data()
{
    QTest::addColumn<QString>("secret");

    QTest::newRow("plain") << QStringLiteral("correct horse battery staple");
    // Blanks at both ends tell storing from reading: the service must hold them unchanged, and the
    // read must come back as "spaced out".
    QTest::newRow("padded with blanks and line breaks") << QStringLiteral("  \tspaced out \n\n");
    QTest::newRow("inner line break") << QStringLiteral("first\nsecond");
    QTest::newRow("non-ascii") << QString::fromUtf8("p\xc3\xa4sswort \xe2\x9c\x93 \xe5\xaf\x86\xe7\xa0\x81");
    QTest::newRow("shell characters") << QStringLiteral("$(touch x); `id` 'q' \"d\" *");
}

void TstVaultService::aStoredSecretReachesTheServiceAndReadsBackTrimmed()
{
    QFETCH(QString, secret);
    const QString id = freshId();
    QString error;
    QVERIFY2(vaultStore(id, secret, error), qPrintable(error));
    QCOMPARE(error, QString());

    // Starts at a value that fails the check below, so the test cannot pass on an exit code that
    // was not set.
    int exitCode = -1;
    QCOMPARE(lookup(id, &exitCode), secret.toUtf8());  // stored byte for byte
    QCOMPARE(exitCode, 0);

    const VaultAnswer read = readFromVault(id);
    // The answer has to arrive, and not from inside the call itself.
    QVERIFY(read.answered && !read.answeredAtOnce);
    QCOMPARE(read.error, QString());
    QCOMPARE(read.secret, secret.trimmed());
}

void TstVaultService::theItemIsLabelledWithTheCredentialId()
{
    const QString id = freshId();
    QString error;
    QVERIFY2(vaultStore(id, QStringLiteral("labelled"), error), qPrintable(error));
    // Needs both channels merged: the label and the attributes of one item are not printed on the
    // same one.
    const QString listing = QString::fromUtf8(
        secretTool({"search", "--all", "application", "corvaso-terminal", "credential", id}, nullptr,
                   QProcess::MergedChannels));
    QVERIFY2(listing.contains("label = Corvaso Terminal " + id), qPrintable(listing));
    QVERIFY2(listing.contains("attribute.credential = " + id), qPrintable(listing));
}

void TstVaultService::storingAgainReplacesTheSecret()
{
    const QString id = freshId();
    QString error;
    QVERIFY2(vaultStore(id, QStringLiteral("old"), error), qPrintable(error));
    QVERIFY2(vaultStore(id, QStringLiteral("new"), error), qPrintable(error));
    QCOMPARE(readFromVault(id).secret, QStringLiteral("new"));
    QCOMPARE(error, QString());
}

void TstVaultService::removingDeletesOnlyThatCredentialsSecret()
{
    const QString kept = freshId();
    const QString removed = freshId();
    QString error;
    QVERIFY2(vaultStore(kept, QStringLiteral("stays"), error), qPrintable(error));
    // Both items carry the same application attribute and differ in the credential id, so a
    // removal that matched the application alone would delete the kept one too.
    QVERIFY2(vaultStore(removed, QStringLiteral("goes"), error), qPrintable(error));

    QVERIFY2(vaultRemove(removed, error), qPrintable(error));
    int exitCode = 0;
    QCOMPARE(lookup(removed, &exitCode), QByteArray());
    QVERIFY(exitCode != 0);
    QCOMPARE(lookup(kept), QByteArray("stays"));
}

void TstVaultService::readingAnUnknownCredentialFails()
{
    const VaultAnswer read = readFromVault(freshId());
    QVERIFY(read.answered);
    QCOMPARE(read.secret, QString());
    QVERIFY(!read.error.isEmpty());
}

void TstVaultService::anEmptySecretGetsTheServicesOwnAnswerWithoutWaiting()
{
    // secret-tool reads until end of input: without the close this runs into the time limit.
    const QString id = freshId();
    QString error;
    const bool stored = vaultStore(id, QString(), error);
    // Either outcome is accepted for an empty secret, as it is the service's to decide, but the
    // return value and the error text must agree.
    QCOMPARE(stored, error.isEmpty());
    QVERIFY2(error != "Credential wallet did not respond. Unlock the desktop wallet and retry.", qPrintable(error));
    if (stored)
        QCOMPARE(lookup(id), QByteArray());
}

void TstVaultService::storingAndRemovingWithoutWaitingAnswerFromTheEventLoop()
{
    const QString id = freshId();
    QObject context;
    int ticks = 0;
    QTimer tick;
    // A timer of interval 0 fires on each turn of the event loop, so ticks measures whether the
    // loop ran while the tool was working.
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(0);
    QStringList errors;
    QList<int> ticksAtAnswer;
    const auto answered = [&](const QString &error) {
        errors << error;
        ticksAtAnswer << ticks;
    };

    vaultStoreAsync(id, QStringLiteral("stored meanwhile"), &context, answered);
    // Checked before the loop turns again: the callback must not have run inside the call. The
    // size check after vaultRemoveAsync() does the same for removal.
    QVERIFY(errors.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 15000);
    QCOMPARE(errors.first(), QString());
    QVERIFY(ticksAtAnswer.first() > 0);
    QCOMPARE(lookup(id), QByteArray("stored meanwhile"));

    vaultRemoveAsync(id, &context, answered);
    QCOMPARE(errors.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, 15000);
    QCOMPARE(errors.last(), QString());
    // The count must have grown since the first answer, which shows that the loop kept turning
    // during the removal as well.
    QVERIFY(ticksAtAnswer.last() > ticksAtAnswer.first());
    int exitCode = 0;
    QCOMPARE(lookup(id, &exitCode), QByteArray());
    QVERIFY(exitCode != 0);
}

QTEST_GUILESS_MAIN(TstVaultService)
#include "tst_vault_service.moc"

