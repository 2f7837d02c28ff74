/*
 * Checks the order in which a BBS directory shows its entries. Each data row gives the stored
 * lists, the stored entries and the expected "group / name" pairs; the test puts both arrays into
 * a directory and turns the result of ordered() into the same pairs. That result holds index
 * pairs, one into its labels and one into the directory's entries, so names are read back from the
 * directory. A second test checks that ordering leaves the stored entries unchanged.
 */
#include "bbs/bbsdir.h"

#include <QTest>

namespace {

QJsonObject entry(const QString &name, const QString &source, const QString &lastConnected = QString())
{
    QJsonObject record{{"id", "id-" + name}, {"name", name}, {"source", source}};
    // Without a date the key is left out, and such an entry goes to the group of its source
    // instead of Recent.
    if (!lastConnected.isEmpty())
        record.insert("lastConnected", lastConnected);
    return record;
}

QJsonObject builtIn(const QString &lastConnected = QString())
{
    QJsonObject record = BbsDirectory::builtInEntry();
    if (!lastConnected.isEmpty())
        record.insert("lastConnected", lastConnected);
    return record;
}

QJsonArray listsNamed(const QStringList &names)
{
    QJsonArray lists;
    for (const QString &name : names)
        lists.append(QJsonObject{{"name", name}, {"url", "http://lists.example.org/" + name}});
    return lists;
}

const QString guide = QStringLiteral("Telnet BBS Guide");
const QString synchronet = QStringLiteral("Synchronet BBS List");
const QString quillowen = QStringLiteral("Quillowen Retro BBS");

} // namespace

class TstBbsDirOrder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entriesComeInTheirGroupsAndOrder_data();
    void entriesComeInTheirGroupsAndOrder();
    void orderingChangesNothing();
};

void TstBbsDirOrder::entriesComeInTheirGroupsAndOrder_data()
{
    QTest::addColumn<QJsonArray>("lists");
    QTest::addColumn<QJsonArray>("entries");
    QTest::addColumn<QStringList>("expected");  // "group / name" per pair

    const QJsonArray standard = listsNamed({synchronet, guide});

    QTest::newRow("fresh directory") << standard << QJsonArray{builtIn()}
                                     << QStringList{"Recent / " + quillowen};

    // The built-in entry has the oldest date here, 2024-01-01, and still comes first; the others
    // follow as 2025-03-01, 2025-01-02, 2024-12-31. Listed has no date and stays under its list.
    QTest::newRow("built-in first, the rest newest first")
        << standard
        << QJsonArray{entry("Jan", guide, "2025-01-02T10:00:00.000Z"), builtIn("2024-01-01T00:00:00.000Z"),
                      entry("Mar", synchronet, "2025-03-01T09:00:00.000Z"),
                      entry("Dec", guide, "2024-12-31T23:59:59.999Z"), entry("Listed", guide)}
        << QStringList{"Recent / " + quillowen, "Recent / Mar", "Recent / Jan", "Recent / Dec",
                       guide + " / Listed"};

    QTest::newRow("built-in never connected still heads Recent")
        << standard << QJsonArray{entry("Used", "manual", "2025-03-01T09:00:00.000Z"), builtIn()}
        << QStringList{"Recent / " + quillowen, "Recent / Used"};

    // "Connected" is a manual entry too, but its date moves it to Recent, so the user's own group
    // holds just the three undated ones.
    QTest::newRow("own entries by name ignoring case")
        << standard
        << QJsonArray{builtIn(), entry("zeta", "manual"), entry("Alpha", "manual"),
                      entry("Connected", "manual", "2025-01-01T00:00:00.000Z"), entry("beta", "manual")}
        << QStringList{"Recent / " + quillowen, "Recent / Connected", "Your BBS systems / Alpha",
                       "Your BBS systems / beta", "Your BBS systems / zeta"};

    // Sorted by name, Synchronet would come before Telnet; the stored order puts the guide first.
    QTest::newRow("lists in stored order, not the alphabet's")
        << listsNamed({guide, synchronet})
        << QJsonArray{entry("S", synchronet), entry("b", guide), entry("A", guide)}
        << QStringList{guide + " / A", guide + " / b", synchronet + " / S"};

    // 'O' is U+004F and 'a' is U+0061, so "Old list" comes before "another list"; ignoring case
    // would turn them round.
    QTest::newRow("sources that name no list follow, in code-unit order")
        << listsNamed({guide})
        << QJsonArray{entry("x", "another list"), entry("y", "Old list"), entry("z", guide)}
        << QStringList{guide + " / z", "Old list / y", "another list / x"};

    // Both guide entries have dates and go to Recent, which leaves nothing for the guide's group.
    QTest::newRow("a list whose entries were all used has no group")
        << standard
        << QJsonArray{entry("One", guide, "2025-01-01T00:00:00.000Z"), entry("Two", guide, "2025-02-01T00:00:00.000Z"),
                      entry("S", synchronet)}
        << QStringList{"Recent / Two", "Recent / One", synchronet + " / S"};

    // One entry gives two rows here, so there can be more rows than entries.
    QTest::newRow("a list named twice shows twice")
        << listsNamed({guide, synchronet, guide}) << QJsonArray{entry("G", guide)}
        << QStringList{guide + " / G", guide + " / G"};

    // A missing source and an empty one both read as "", which sorts ahead of "Zed list" and
    // leaves nothing before the slash.
    QTest::newRow("no source forms an unnamed group after the lists")
        << listsNamed({guide})
        << QJsonArray{QJsonObject{{"id", "bare"}, {"name", "Bare"}}, entry("Empty", ""), entry("G", guide),
                      entry("Zed", "Zed list")}
        << QStringList{guide + " / G", " / Bare", " / Empty", "Zed list / Zed"};

    // The copy keeps the id and source of the built-in entry, so three stored entries give two
    // rows.
    QJsonObject renamed = builtIn();
    renamed.insert("name", "Second built-in");
    QTest::newRow("a later built-in entry replaces an earlier one")
        << standard << QJsonArray{builtIn(), entry("Own", "manual"), renamed}
        << QStringList{"Recent / Second built-in", "Your BBS systems / Own"};
}

void TstBbsDirOrder::entriesComeInTheirGroupsAndOrder()
{
    QFETCH(QJsonArray, lists);
    QFETCH(QJsonArray, entries);
    QFETCH(QStringList, expected);
    BbsDirectory directory(QStringLiteral("/nonexistent"));
    directory.lists = lists;
    directory.entries = entries;

    QStringList shown;
    const BbsOrder order = directory.ordered();
    for (const BbsOrder::Row &row : order.rows)
        shown.append(order.labels.at(row.label) + " / " + directory.entries.at(row.entry).value("name").toString());
    QCOMPARE(shown, expected);
}

void TstBbsDirOrder::orderingChangesNothing()
{
    BbsDirectory directory(QStringLiteral("/nonexistent"));
    QJsonObject overridden = entry("Over", "manual");
    overridden.insert("override", QJsonObject{{"name", "Shown otherwise"}});
    directory.lists = listsNamed({guide});
    directory.entries = QJsonArray{entry("b", guide), builtIn(), overridden};
    const QJsonArray before = directory.entries.toJson();

    const BbsOrder order = directory.ordered();
    QCOMPARE(order.rows.size(), size_t(3));
    // Rows run built-in, manual, listed, so row 1 points at stored index 2.
    QCOMPARE(directory.entries.at(order.rows.at(1).entry), overridden);  // the stored record, not the effective one
    QCOMPARE(directory.entries.toJson(), before);
}

QTEST_GUILESS_MAIN(TstBbsDirOrder)
#include "tst_bbsdir_order.moc"
