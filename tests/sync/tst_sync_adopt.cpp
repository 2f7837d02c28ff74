// A merge run on a copy of the settings is laid onto the settings as they are when it
// ends: what changed here meanwhile stays, everything else is the merge's.
#include "sync/sync_adopt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The id doubles as the name, so two versions of one record differ here in host or user name and
// nowhere else. That keeps each row's expected result down to those two fields.
QJsonObject record(const QString &id, const QString &host, const QString &user = QStringLiteral("admin"))
{
    return QJsonObject{{"id", id}, {"name", id}, {"protocol", "SSH2"}, {"host", host}, {"username", user}};
}

// All three keys are written even when their value is empty. The rows compare whole documents, so
// a key present on one side and absent on the other would fail the comparison.
QJsonObject document(const QJsonArray &sessions, const QJsonObject &global = {}, const QJsonArray &folders = {})
{
    return QJsonObject{{"sessions", sessions}, {"global", global}, {"folders", folders}};
}

} // namespace

// The table-driven test runs small documents without stamps through syncAdopt and compares the
// whole result. The last test builds its documents by hand, because it also needs the bookkeeping
// kept beside the settings: stamps, clock and sync state.
class SyncAdoptTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whatChangedHereMeanwhileStaysOnTheMerge_data();
    void whatChangedHereMeanwhileStaysOnTheMerge();
    void theMergesOwnRecordAndTheStampsOfEachSideAreKept();
};

void SyncAdoptTest::whatChangedHereMeanwhileStaysOnTheMerge_data()
{
    QTest::addColumn<QJsonObject>("before");  // the copy the merge ran on
    QTest::addColumn<QJsonObject>("now");     // the settings when it ended
    QTest::addColumn<QJsonObject>("merged");
    QTest::addColumn<QJsonObject>("expected");
    const QJsonObject a = record("a", "a.example"), b = record("b", "b.example");
    QTest::newRow("nothing changed here") << document({a}) << document({a}) << document({a, b})
                                          << document({a, b});
    // The merge is field by field, not record by record: the user name went from admin to root
    // here, the host went from a.example to mirror.example in the merge, and the result holds
    // both.
    QTest::newRow("one field here, another by the merge")
        << document({a}) << document({record("a", "a.example", "root")}) << document({record("a", "mirror.example")})
        << document({record("a", "mirror.example", "root")});
    QTest::newRow("the same field both ways: this computer's later edit")
        << document({a}) << document({record("a", "here.example")}) << document({record("a", "there.example")})
        << document({record("a", "here.example")});
    // A removal here outweighs a change from the merge. Record b is the same in all three
    // documents and shows that the rest of the list is left alone.
    QTest::newRow("removed here, changed by the merge")
        << document({a, b}) << document({b}) << document({record("a", "there.example"), b}) << document({b});
    QTest::newRow("removed by the merge, untouched here") << document({a, b}) << document({a, b}) << document({b})
                                                         << document({b});
    // The counterpart of the row before: the host of a differs between before and now, so the edit
    // brings the record back although the merge dropped it.
    QTest::newRow("removed by the merge, edited here")
        << document({a, b}) << document({record("a", "here.example"), b}) << document({b})
        << document({record("a", "here.example"), b});
    // The order here is c, a and the merge holds a, b. The result keeps c, a and appends b, so a
    // merge does not reshuffle a list the user has just arranged.
    QTest::newRow("added here, and by the merge: the own order, then the arrivals")
        << document({a}) << document({record("c", "c.example"), a}) << document({a, b})
        << document({record("c", "c.example"), a, b});
    // The font size changed here from 11 to 14 while the merge still carries 11, so 14 stands. The
    // syncRefused list exists in the merge alone and is taken over with it.
    QTest::newRow("a global setting here") << document({a}, {{"fontSize", 11}}) << document({a}, {{"fontSize", 14}})
                                           << document({a, b}, {{"fontSize", 11}, {"syncRefused", QJsonArray{"x"}}})
                                           << document({a, b}, {{"fontSize", 14}, {"syncRefused", QJsonArray{"x"}}});
    // Folders are plain strings, so there is no field to merge, just presence: Old goes because
    // the merge removed it, Mine stays as added here, and Theirs comes last as an arrival.
    QTest::newRow("folders both ways") << document({}, {}, {"Work", "Old"}) << document({}, {}, {"Work", "Old", "Mine"})
                                       << document({}, {}, {"Work", "Theirs"})
                                       << document({}, {}, {"Work", "Mine", "Theirs"});
}

void SyncAdoptTest::whatChangedHereMeanwhileStaysOnTheMerge()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, now);
    QFETCH(QJsonObject, merged);
    QFETCH(QJsonObject, expected);
    const QJsonObject adopted = syncAdopt(before, now, merged);
    // The compact JSON is the failure message, so a failing row shows the document that syncAdopt
    // really built.
    QVERIFY2(adopted == expected, QJsonDocument(adopted).toJson(QJsonDocument::Compact).constData());
}

// The stamps of a record edited here keep the store's marks of that edit beside the
// merge's stamps of the fields it brought, so the next sync shares the edit as newer.
void SyncAdoptTest::theMergesOwnRecordAndTheStampsOfEachSideAreKept()
{
    const QJsonObject a = record("a", "a.example");
    QJsonObject before = document({a});
    before.insert("stamps", QJsonObject{{"records", QJsonObject{{"session:a", QJsonObject{{"*", 100}}}}},
                                        {"clock", 100}});
    before.insert("syncState", QJsonObject{{"baseline", QJsonObject()}});
    QJsonObject now = document({record("a", "a.example", "root")});
    // The edit made here is marked with true instead of a number: it has no time yet. It must come
    // through the adoption in that form, beside the merge's 900 for the host.
    now.insert("stamps", QJsonObject{{"records", QJsonObject{{"session:a", QJsonObject{{"*", 100}, {"username", true}}}}},
                                     {"clock", 100}});
    now.insert("syncState", before.value("syncState"));
    QJsonObject merged = document({record("a", "mirror.example")});
    merged.insert("stamps", QJsonObject{{"records", QJsonObject{{"session:a", QJsonObject{{"*", 100}, {"host", 900}}}}},
                                        {"clock", 900}});
    // The baseline is empty in before and now and filled in the merge, so the final check can tell
    // which side the sync state came from.
    merged.insert("syncState", QJsonObject{{"baseline", QJsonObject{{"session:a", QJsonObject{{"hash", "x"}}}}}});

    const QJsonObject adopted = syncAdopt(before, now, merged);
    QCOMPARE(adopted.value("sessions").toArray(), QJsonArray{record("a", "mirror.example", "root")});
    // All three entries have to survive: the shared 100, the merge's 900 for host and the local
    // mark for username. Taking either side's stamps whole would lose one of them.
    QCOMPARE(adopted.value("stamps").toObject().value("records").toObject().value("session:a").toObject(),
             (QJsonObject{{"*", 100}, {"host", 900}, {"username", true}}));
    // The clock stood at 100 both before and now, so the merge's 900 is the one to keep.
    QCOMPARE(adopted.value("stamps").toObject().value("clock"), QJsonValue(900));
    QCOMPARE(adopted.value("syncState"), merged.value("syncState"));
}

QTEST_MAIN(SyncAdoptTest)
#include "tst_sync_adopt.moc"
