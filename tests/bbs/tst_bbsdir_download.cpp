// "Update lists" against a list host on 127.0.0.1: conditional requests, 304
// answers merged from the cached copy, failures that keep the old list, and a
// big list merged while the window goes on answering.
#include "directory_view.h"
#include "list_server.h"
#include "window/window.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Two boards, the second without a Port line. The "2 BBS systems" and "2 new" in the expected
// status texts come from here, so adding a board means changing those texts as well.
const QByteArray listV1 = "[Night Owl]\nConnectionType=Telnet\nAddress=owl.example.org\nPort=2323\n\n"
                          "[Dusk Board]\nConnectionType=SSH\nAddress=dusk.example.org\n";
// The inner double quotes belong to an HTTP entity tag. They are stored in the record and sent
// back as they are, so the comparison with If-None-Match needs them.
const QByteArray etagV1 = "\"v1\"";
const QByteArray modifiedV1 = "Mon, 07 Dec 2026 10:00:00 GMT";

// A file that cannot be opened yields a marker text instead of empty bytes, so a missing file
// cannot pass for an empty one and shows up readably in a failed comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Entries that came from elsewhere are left out by their "source" value. Sorting makes the result
// independent of storage order, so expected names are written alphabetically: "Dusk Board" before
// "Night Owl".
QStringList entryNames(const BbsDirectory &directory, const QString &source)
{
    QStringList names;
    for (const QJsonValue &value : directory.entries.toJson()) {
        if (value.toObject().value("source").toString() == source)
            names << value.toObject().value("name").toString();
    }
    names.sort();
    return names;
}

} // namespace

// Each test, and each data row, runs between its own init() and cleanup(), so request counts start
// at zero and no cached copy is carried over. The tests set the dialog's lists and limits
// directly, run updateLists(), and then compare the status text, the requests the server recorded,
// the directory in memory and the files on disk.
class BbsDirDownloadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void theFirstDownloadIsUnconditionalAndKeepsTheValidators();
    void anUnchangedListIsMergedAgainFromItsCachedCopy();
    void aFailedDownloadKeepsTheOldList_data();
    void aFailedDownloadKeepsTheOldList();
    void withoutListsNothingIsRequested();
    void aRunningUpdateIgnoresAnotherPressAndSkipsAListRemovedMeanwhile();
    void twoListsGiveOneLineEachAndOneSave();
    void aBigListIsMergedWhileTheWindowGoesOnAnswering();

private:
    // The record has a name and a URL but no validators, like a list that was never downloaded.
    // The URL comes from the running server, so init() must have started it first.
    QJsonObject listRecord(const QString &name, const QString &path) const
    {
        return QJsonObject{{"name", name}, {"url", server->url(path)}};
    }
    QPushButton *updateButton() const
    {
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Update lists"))
                return button;
        }
        return nullptr;
    }
    // Runs one update to its end and returns its status text.
    QString update()
    {
        // updateLists() returns while downloads are still running. The wait turns the event loop
        // so that replies get handled, and ends when pending is back at 0. After 90 seconds the
        // caller gets a text that no test expects, so the comparison fails with a readable reason.
        dialog->updateLists();
        if (!QTest::qWaitFor([this] { return dialog->pending == 0; }, 90000))
            return QStringLiteral("(still downloading)");
        return dialog->status;
    }

    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<ListServer> server;
    std::unique_ptr<MainWindow> window;
    BbsDirectoryDialog *dialog = nullptr;
};

void BbsDirDownloadTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
    server = std::make_unique<ListServer>();
    QVERIFY2(server->start(), qPrintable(server->lastError()));
    window = std::make_unique<MainWindow>(temp->path(), true);
    dialog = new BbsDirectoryDialog(window.get());
    // The dialog goes on loading after its constructor returns. The lists are replaced below only
    // once that is over.
    QVERIFY(waitLoaded(dialog));
    server->routes.insert("/a.lst", {ListServer::Kind::Serve, listV1, etagV1, modifiedV1});
    // Replaces whatever lists the load brought, so a plain update makes exactly one request.
    dialog->directory.lists = QJsonArray{listRecord("a", "/a.lst")};
}

void BbsDirDownloadTest::cleanup()
{
    // The window goes first, while the server and the folder it works with still exist. The dialog
    // pointer must not be used after this; init() sets it anew.
    window.reset();
    server.reset();
    temp.reset();
}

void BbsDirDownloadTest::theFirstDownloadIsUnconditionalAndKeepsTheValidators()
{
    // Validators without a cached copy would earn a 304 with nothing to merge.
    QJsonObject stale = listRecord("a", "/a.lst");
    stale.insert("etag", QString::fromLatin1(etagV1));
    stale.insert("lastModified", QString::fromLatin1(modifiedV1));
    dialog->directory.lists = QJsonArray{stale};

    QCOMPARE(update(), QString("a: 2 BBS systems (2 new, 0 changed, 0 removed)."));
    QCOMPARE(server->requests.size(), 1);
    const ListServer::Request request = server->requests.first();
    // The version is written out here, so this line has to follow the application's version
    // number.
    QCOMPARE(request.value("user-agent"), QByteArray("CorvasoTerminal/0.6.0"));
    QVERIFY(!request.contains("if-none-match"));
    QVERIFY(!request.contains("if-modified-since"));

    QCOMPARE(readFile(dialog->directory.cachePath("a")), listV1);
    const QJsonObject record = dialog->directory.lists.at(0).toObject();
    QCOMPARE(record.value("etag").toString(), QString::fromLatin1(etagV1));
    QCOMPARE(record.value("lastModified").toString(), QString::fromLatin1(modifiedV1));
    const QDateTime updated = QDateTime::fromString(record.value("updated").toString(), Qt::ISODate);
    QVERIFY2(qAbs(updated.secsTo(QDateTime::currentDateTimeUtc())) < 60, qPrintable(record.value("updated").toString()));
    QVERIFY(updateButton()->isEnabled());

    // A second directory reads the same folder, which shows that the update was saved and not only
    // kept in memory.
    BbsDirectory onDisk(temp->path());
    QVERIFY2(onDisk.load(), qPrintable(onDisk.error));
    QCOMPARE(entryNames(onDisk, "a"), QStringList({"Dusk Board", "Night Owl"}));
    QCOMPARE(onDisk.lists.at(0).toObject().value("etag").toString(), QString::fromLatin1(etagV1));
}

void BbsDirDownloadTest::anUnchangedListIsMergedAgainFromItsCachedCopy()
{
    QCOMPARE(update(), QString("a: 2 BBS systems (2 new, 0 changed, 0 removed)."));
    const QJsonObject before = dialog->directory.lists.at(0).toObject();
    const QString owl = dialog->findByName("Night Owl");
    // With one board taken out, the 304 answer has something to restore. Otherwise a merge from
    // the cached copy could not be told from doing nothing.
    QVERIFY(dialog->directory.remove(owl));

    QCOMPARE(update(), QString("a: not changed since the last update."));
    QCOMPARE(server->requests.size(), 2);
    QCOMPARE(server->requests.at(1).value("if-none-match"), etagV1);
    QCOMPARE(server->requests.at(1).value("if-modified-since"), modifiedV1);
    QCOMPARE(dialog->directory.lists.at(0).toObject(), before);
    const QString again = dialog->findByName("Night Owl");
    QVERIFY(!again.isEmpty());
    // The board comes back as a new entry with its own identifier; the removed one is not revived.
    QVERIFY(again != owl);

    // Without its cached copy the list is fetched in full again.
    QVERIFY(QFile::remove(dialog->directory.cachePath("a")));
    // The counts show a full answer instead of a 304. None are new because the merge before had
    // already brought "Night Owl" back.
    QCOMPARE(update(), QString("a: 2 BBS systems (0 new, 0 changed, 0 removed)."));
    QVERIFY(!server->requests.at(2).contains("if-none-match"));
}

void BbsDirDownloadTest::aFailedDownloadKeepsTheOldList_data()
{
    // Each row sets the limit it is not about to 60 seconds, so only the intended cause can end
    // the download.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("silenceMs");  // how long the host may say nothing
    QTest::addColumn<int>("limitMs");    // how long the whole download may take
    QTest::addColumn<QString>("reason");  // a pattern for the text between the brackets
    // Only the size may end these two, however slowly a loaded machine takes them in.
    QTest::newRow("over 8 MB") << int(ListServer::Kind::Serve) << QByteArray(9000000, ';') << 60000 << 60000
                               << QString("larger than 8 MB");
    // Qt reports its transfer timeout like our own abort; a stalled host is no size problem.
    QTest::newRow("stalled host") << int(ListServer::Kind::Stall) << QByteArray("[Half") << 500 << 60000
                                  << QString("timed out");
    // Never quiet for long, so only the total limit ends it.
    QTest::newRow("drip-feeding host") << int(ListServer::Kind::Drip) << listV1 << 60000 << 1500
                                       << QString("127\\.0\\.0\\.1 did not send the whole list within 1\\.5 seconds");
    QTest::newRow("missing list") << int(ListServer::Kind::Missing) << QByteArray() << 60000 << 60000
                                  << QString(".*Not Found.*");
}

void BbsDirDownloadTest::aFailedDownloadKeepsTheOldList()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(int, silenceMs);
    QFETCH(int, limitMs);
    QFETCH(QString, reason);
    // A good download under the dialog's own limits comes first, so there is a record, a set of
    // entries and a cached copy to lose.
    QCOMPARE(update(), QString("a: 2 BBS systems (2 new, 0 changed, 0 removed)."));
    const QJsonObject record = dialog->directory.lists.at(0).toObject();
    const QJsonArray entries = dialog->directory.entries.toJson();

    // A new version, so the request is not answered with 304.
    server->routes.insert("/a.lst", {ListServer::Kind(kind), body, "\"v2\"", {}});
    dialog->downloadTimeoutMs = silenceMs;
    dialog->downloadLimitMs = limitMs;
    // One piece every 100 ms stays far below the 60 seconds of allowed silence, and leaves room
    // for about 15 pieces within the 1500 ms limit.
    server->dripIntervalMs = 100;
    const QString status = update();
    // The reason is spliced in unescaped because it is itself a pattern. Anchoring makes the whole
    // status text count, so an additional line would fail the match.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(
        "a: download failed \\(" + reason + "\\); the old list was kept\\."));
    QVERIFY2(expected.match(status).hasMatch(), qPrintable(status));
    if (ListServer::Kind(kind) == ListServer::Kind::Drip)
        QVERIFY2(server->dripped >= 2, "the host did not keep sending");
    // The record must still carry the old validators. If "v2" were stored after a failure, the
    // next update could be answered with 304 for a body that was never merged.
    QCOMPARE(dialog->directory.lists.at(0).toObject(), record);
    QCOMPARE(dialog->directory.entries.toJson(), entries);
    QCOMPARE(readFile(dialog->directory.cachePath("a")), listV1);
}

void BbsDirDownloadTest::withoutListsNothingIsRequested()
{
    dialog->directory.lists = QJsonArray();
    // A request reaches the server only after the event loop has turned, so its request list alone
    // would look empty too early. A reply object exists as soon as a request starts, which makes
    // the count meaningful at once.
    const qsizetype replies = qApp->findChildren<QNetworkReply *>().size();
    dialog->updateLists();
    QCOMPARE(dialog->status, QString("There are no lists to update. Press Lists… to add one."));
    QCOMPARE(dialog->pending, 0);
    QVERIFY(updateButton()->isEnabled());
    QCOMPARE(qApp->findChildren<QNetworkReply *>().size(), replies);  // a request would start here
    QVERIFY(server->requests.isEmpty());
}

void BbsDirDownloadTest::aRunningUpdateIgnoresAnotherPressAndSkipsAListRemovedMeanwhile()
{
    server->routes.insert("/a.lst", {ListServer::Kind::Stall, "[Half", {}, {}});
    dialog->downloadTimeoutMs = 500;  // ends the stalled download once the test is done with it
    dialog->updateLists();
    QCOMPARE(dialog->pending, 1);
    QVERIFY(!updateButton()->isEnabled());
    // The first request must have arrived before the second press; otherwise the count of 1 below
    // could not tell whose request it was.
    QTRY_COMPARE_WITH_TIMEOUT(server->requests.size(), 1, 5000);
    const qsizetype replies = qApp->findChildren<QNetworkReply *>().size();
    // Shows that replies really are found below qApp. Without this, comparing 0 with 0 would prove
    // nothing.
    QVERIFY(replies >= 1);
    dialog->updateLists();
    QCOMPARE(qApp->findChildren<QNetworkReply *>().size(), replies);  // a request would start here
    QCOMPARE(server->requests.size(), 1);
    QCOMPARE(dialog->pending, 1);

    dialog->directory.lists = QJsonArray();  // as the list editor does while the download runs
    // The stalled download ends through the 500 ms timeout. As its list is gone by then, the
    // status says "skipped" instead of reporting a failed download.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->pending, 0, 5000);
    QCOMPARE(dialog->status, QString("a: skipped."));
    QVERIFY(entryNames(dialog->directory, "a").isEmpty());
    QVERIFY(!QFile::exists(dialog->directory.cachePath("a")));
}

void BbsDirDownloadTest::twoListsGiveOneLineEachAndOneSave()
{
    dialog->directory.lists = QJsonArray{listRecord("a", "/a.lst"), listRecord("gone", "/gone.lst")};
    QStringList lines = update().split('\n');
    // The downloads may finish in either order; sorting puts "a:" before "gone:".
    lines.sort();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QString("a: 2 BBS systems (2 new, 0 changed, 0 removed)."));
    QVERIFY2(lines.at(1).startsWith("gone: download failed (") && lines.at(1).contains("Not Found"),
             qPrintable(lines.at(1)));
    BbsDirectory onDisk(temp->path());
    QVERIFY2(onDisk.load(), qPrintable(onDisk.error));
    QCOMPARE(entryNames(onDisk, "a"), QStringList({"Dusk Board", "Night Owl"}));
    // The list whose download failed keeps its record in the saved directory too.
    QCOMPARE(onDisk.lists.size(), 2);
}

void BbsDirDownloadTest::aBigListIsMergedWhileTheWindowGoesOnAnswering()
{
    constexpr int boards = 60000;
    QByteArray big;
    // An entry takes at most 41 bytes, as for number 12345, so the body stays below 2.5 MB and
    // clear of the 8 MB limit.
    for (int n = 0; n < boards; ++n)
        big += "[Board " + QByteArray::number(n) + "]\nAddress=b" + QByteArray::number(n) + ".example.org\n";
    server->routes.insert("/a.lst", {ListServer::Kind::Serve, big, etagV1, {}});
    QCOMPARE(update(), QString("a: %1 BBS systems (%1 new, 0 changed, 0 removed).").arg(boards));
    // The one extra is an entry that does not come from this list, so 60001 are shown.
    QCOMPARE(shownEntries(dialog), boards + 1);

    // Unchanged on the server: the stored copy is merged again. The window counts
    // its turns meanwhile; merged on the window's own thread, the list would leave it hardly one.
    QTimer tick;
    int turns = 0;
    // The timer fires only when the window's thread gets back to its event loop, and a turn counts
    // only while the update is pending. At 10 ms apart, the 5 turns asked for below mean roughly
    // 50 ms of answering during the update.
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] { turns += dialog->pending > 0 ? 1 : 0; });
    tick.start(10);
    QCOMPARE(update(), QString("a: not changed since the last update."));
    QVERIFY2(turns >= 5, qPrintable(QString::number(turns)));
    QCOMPARE(shownEntries(dialog), boards + 1);

    BbsDirectory onDisk(temp->path());
    QVERIFY2(onDisk.load(), qPrintable(onDisk.error));
    QCOMPARE(onDisk.entries.size(), boards + 1);
    // Compares every entry in order, so a save that lost or reordered some of them would fail even
    // with the right count.
    QCOMPARE(onDisk.entries.toJson(), dialog->directory.entries.toJson());
}

QTEST_MAIN(BbsDirDownloadTest)
#include "tst_bbsdir_download.moc"
