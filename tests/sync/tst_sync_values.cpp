// What another computer writes to the sync folder is held to what the settings allow:
// a value no form here could set stays out, this computer's own stands, and the run
// names it.
#include "app/config.h"
#include "sync/sync.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString sessionId = QStringLiteral("5e551011-0000-4000-8000-0000000000a1");
const QString addedId = QStringLiteral("5e551011-0000-4000-8000-0000000000a2");

QJsonObject record(const QString &id, const QString &name)
{
    // Every value here is an ordinary one, so a refusal in the test can come from nothing but the
    // field that a row adds.
    return QJsonObject{{"id", id}, {"name", name}, {"protocol", "Telnet"}, {"host", "bbs.example"}, {"port", 23}};
}

// Returns an empty object when the id is not there. A session that failed to arrive thus shows up
// as a failed comparison with the expected record.
QJsonObject sessionIn(const Config &config, const QString &id)
{
    for (const QJsonValue &value : config.sessions()) {
        if (value.toObject().value("id").toString() == id)
            return value.toObject();
    }
    return {};
}

} // namespace

// Two configurations in one process play two computers and meet in a shared temporary folder. Each
// row stores one bad value on the first and checks what reaches the second.
class SyncValuesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aValueNoFormCouldSetStaysOutAndIsNamed_data();
    void aValueNoFormCouldSetStaysOutAndIsNamed();
};

void SyncValuesTest::aValueNoFormCouldSetStaysOutAndIsNamed_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("own");    // this computer's value, undefined for none
    QTest::addColumn<QJsonValue>("theirs"); // what the other computer stored
    QTest::addColumn<QString>("named");
    QTest::newRow("number out of range") << "fontSize" << QJsonValue(14) << QJsonValue(60)
                                         << "\"fontSize\" cannot be 60: it takes a whole number from 6 to 48.";
    QTest::newRow("unknown choice") << "cursorShape" << QJsonValue("Bar") << QJsonValue("hollow")
                                    << "\"cursorShape\" cannot be \"hollow\": it takes one of \"Block\", "
                                       "\"Underline\", \"Bar\".";
    // This computer has no value of its own here, so after the refusal the field must stay absent
    // instead of being filled in.
    QTest::newRow("text for a number") << "scrollback" << QJsonValue(QJsonValue::Undefined) << QJsonValue("lots")
                                       << "\"scrollback\" cannot be \"lots\": it takes a whole number from 0 to "
                                          "1024000.";
}

void SyncValuesTest::aValueNoFormCouldSetStaysOutAndIsNamed()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, own);
    QFETCH(QJsonValue, theirs);
    QFETCH(QString, named);
    QTemporaryDir folder, aDir, bDir;
    Config a(aDir.path()), b(bDir.path());
    QVERIFY(folder.isValid() && a.load() && b.load());
    // The time is passed in and raised before every run, so that each run is later than the one
    // before, without waiting for a real clock.
    qint64 nowMs = 1'800'000'000'000;

    QJsonObject shared = record(sessionId, "Shared");
    if (!own.isUndefined())
        shared.insert(key, own);
    b.setSessions({shared});
    // The order matters: b writes the record to the folder first, and a can fetch it only after
    // that. Both sides then start from the same state.
    QVERIFY(Sync::run(b, folder.path(), ++nowMs).error.isEmpty());
    QVERIFY(Sync::run(a, folder.path(), ++nowMs).error.isEmpty());
    QCOMPARE(sessionIn(a, sessionId), shared);

    // The other computer stores what no form could set, in the shared record and a new one.
    QJsonObject changed = shared;
    changed.insert(key, theirs);
    // A valid change in the same record as the bad one. It has to arrive, which shows that one
    // refused field does not hold back the rest.
    changed.insert("description", "changed elsewhere");
    QJsonObject added = record(addedId, "Added");
    added.insert(key, theirs);
    a.setSessions({changed, added});
    QVERIFY(Sync::run(a, folder.path(), ++nowMs).error.isEmpty());

    const SyncResult result = Sync::run(b, folder.path(), ++nowMs);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QJsonObject expected = shared;
    expected.insert("description", "changed elsewhere");
    QCOMPARE(sessionIn(b, sessionId), expected);
    // The new record arrives without the refused field, as there is no earlier value here to keep.
    QCOMPARE(sessionIn(b, addedId), record(addedId, "Added"));
    QStringList refused = result.refused;
    refused.removeDuplicates();
    // One distinct line for the shared record and one for the new one, after repeats are dropped.
    QCOMPARE(refused.size(), 2);
    // The end of the line is compared because the part before it differs between the two records.
    for (const QString &line : std::as_const(refused))
        QVERIFY2(line.endsWith(named), qPrintable(line));
}

QTEST_MAIN(SyncValuesTest)
#include "tst_sync_values.moc"
