/*
 * Checks what merging a downloaded BBS list does to the directory and to the summary sentence it
 * returns. A test starts from the built-in entry, may put() manual entries, merges one list, may
 * mark an entry connected, and merges a further list under the same name. The order matters:
 * whether an entry was connected before a merge decides if it is overwritten or removed, or kept
 * with its own address. The lists come from fixture files or from short texts built by section().
 */
#include "bbs/bbsdir.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const QString guide = QStringLiteral("Telnet BBS Guide");

// The source folder macro has to be a string literal, since it is joined with the path at compile
// time. A fixture that can't be opened gives empty bytes, to which merge() answers that no entries
// were found.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(CORVASO_SOURCE_DIR "/tests/bbs/lists/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds one section of a list in its INI-like form. A port of 0 leaves the Port line out, so the
// entry doesn't state one.
QByteArray section(const char *name, const char *type, const char *address, int port = 0)
{
    QByteArray text = QByteArray("[") + name + "]\nConnectionType=" + type + "\nAddress=" + address + "\n";
    if (port)
        text += "Port=" + QByteArray::number(port) + "\n";
    return text;
}

// Both texts are present though empty, and the id follows from the name: "My Home" gives
// "manual-My Home".
QJsonObject manualEntry(const QString &name, const QString &host, int port)
{
    return QJsonObject{{"id", "manual-" + name}, {"name", name}, {"protocol", "Telnet"}, {"host", host},
                       {"port", port},           {"username", ""}, {"description", ""}, {"source", "manual"}};
}

// Takes the first entry whose name matches exactly, letter case included. An empty object means
// there is none, so its id reads as an empty text.
QJsonObject named(const BbsDirectory &directory, const QString &name)
{
    for (const QJsonValue &value : directory.entries.toJson()) {
        if (value.toObject().value("name").toString() == name)
            return value.toObject();
    }
    return QJsonObject();
}

// Names come in directory order, so comparing them checks positions as well as presence.
QStringList namesOf(const BbsDirectory &directory)
{
    QStringList names;
    for (const QJsonValue &value : directory.entries.toJson())
        names.append(value.toObject().value("name").toString());
    return names;
}

} // namespace

class TstBbsDirMerge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void theWorkedExampleGivesItsSummary();
    void mergingTheSameListTwiceChangesNothing();
    void aSavedAndReloadedDirectoryTakesTheSameListUnchanged();
    void aConnectedEntryIsOfferedTheListsNewAddressAndKeepsItsOwn();
    void aDownloadWithoutEntriesKeepsTheOldList_data();
    void aDownloadWithoutEntriesKeepsTheOldList();
    void theFirstSectionOfANameWins();
    void aConnectedEntryWhoseNameChangedCaseIsStillMatched();
    void aChangedEntryKeepsItsIdAndOverride();
    void aNeverConnectedEntryNoLongerListedIsRemoved();
    void anAddressTheBuiltInEntryHoldsIsNotAddedAgain();
    void onlyEntriesWhoseSourceIsExactlyTheListNameAreTheLists();

private:
    std::unique_ptr<QTemporaryDir> temp;
    // init() assigns a newly loaded directory before each test, so the object built here is itself
    // neither loaded nor saved.
    BbsDirectory directory{QString()};
};

void TstBbsDirMerge::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    directory = BbsDirectory(temp->path());
    // The folder is new and holds no file, so loading succeeds with the built-in entry alone.
    QVERIFY2(directory.load(), qPrintable(directory.error));
}

void TstBbsDirMerge::theWorkedExampleGivesItsSummary()
{
    directory.put(manualEntry("My Home", "home.example.org", 2300));
    QCOMPARE(directory.merge(guide, fixture("guide-before.lst")),
             "Telnet BBS Guide: 3 BBS systems (3 new, 0 changed, 0 removed).");
    directory.markConnected(named(directory, "Alpha Board").value("id").toString());

    // The total counts what the directory holds for this list afterwards: three held, plus the new
    // Delta Board, minus none removed, makes 4. That includes Alpha Board, which the list dropped
    // but which stays because it was connected. The section at the address of My Home is skipped
    // and counted as listed elsewhere.
    QCOMPARE(directory.merge(guide, fixture("guide-after.lst")),
             "Telnet BBS Guide: 4 BBS systems (1 new, 1 changed, 0 removed), 1 already listed elsewhere, "
             "1 no longer listed but kept because you have used them.");
    QCOMPARE(namesOf(directory), (QStringList{"Quillowen Retro BBS", "My Home", "Alpha Board", "Beta Board",
                                              "Gamma Board", "Delta Board"}));
    QCOMPARE(named(directory, "Beta Board").value("description").toString(), "Door games and message areas");
    const QJsonObject delta = named(directory, "Delta Board");
    QCOMPARE(delta.value("source").toString(), guide);
    QCOMPARE(delta.value("protocol").toString(), "RLogin");
    QCOMPARE(delta.value("port").toInt(), 513);
    // Later calls find an entry by its id, so one made during a merge must not be empty. It is
    // also expected without braces.
    QVERIFY(!delta.value("id").toString().isEmpty());
    QVERIFY(!delta.value("id").toString().contains(QLatin1Char('{')));
}

void TstBbsDirMerge::mergingTheSameListTwiceChangesNothing()
{
    directory.put(manualEntry("My Home", "home.example.org", 2300));
    directory.merge(guide, fixture("guide-before.lst"));
    directory.markConnected(named(directory, "Alpha Board").value("id").toString());
    const QString first = directory.merge(guide, fixture("guide-after.lst"));
    const QJsonArray afterFirst = directory.entries.toJson();

    // New, changed and removed describe this merge and drop to zero. The two trailing counts
    // describe the state and appear again each time.
    QCOMPARE(directory.merge(guide, fixture("guide-after.lst")),
             "Telnet BBS Guide: 4 BBS systems (0 new, 0 changed, 0 removed), 1 already listed elsewhere, "
             "1 no longer listed but kept because you have used them.");
    QCOMPARE(directory.entries.toJson(), afterFirst);
    // Shows that the first merge did change something, so the zeros above are not the result of a
    // merge that did nothing at all.
    QVERIFY(first.contains("(1 new, 1 changed"));
}

// Saving leaves out a list's empty texts and loading restores them. Without that, the reloaded
// entries could differ from the download and be counted as changed.
void TstBbsDirMerge::aSavedAndReloadedDirectoryTakesTheSameListUnchanged()
{
    directory.merge(guide, fixture("guide-after.lst"));
    QVERIFY2(directory.save(), qPrintable(directory.error));
    BbsDirectory reloaded(temp->path());
    QVERIFY2(reloaded.load(), qPrintable(reloaded.error));
    const QJsonArray before = reloaded.entries.toJson();

    QCOMPARE(reloaded.merge(guide, fixture("guide-after.lst")),
             "Telnet BBS Guide: 4 BBS systems (0 new, 0 changed, 0 removed).");
    QCOMPARE(reloaded.entries.toJson(), before);
}

void TstBbsDirMerge::aConnectedEntryIsOfferedTheListsNewAddressAndKeepsItsOwn()
{
    directory.merge(guide, fixture("guide-before.lst"));
    const QString alpha = named(directory, "Alpha Board").value("id").toString();
    directory.markConnected(alpha);
    directory.merge(guide, fixture("guide-after.lst"));

    // The later list has Alpha Board at a new address. As the entry was connected, it keeps its
    // own and gets the new one under "newer", and this offer is not counted as a change. The total
    // is 5 because no manual entry blocks a section here.
    QCOMPARE(directory.merge(guide, fixture("guide-later.lst")),
             "Telnet BBS Guide: 5 BBS systems (0 new, 0 changed, 0 removed).");
    QJsonObject entry = directory.entry(alpha);
    QCOMPARE(entry.value("host").toString(), "alpha.example.org");
    QCOMPARE(entry.value("port").toInt(), 23);
    QCOMPARE(entry.value("newer").toObject(),
             (QJsonObject{{"protocol", "Telnet"}, {"host", "alpha.example.net"}, {"port", 2323}}));

    // A list that again gives the address the entry already uses withdraws the offer.
    directory.merge(guide, fixture("guide-before.lst"));
    QVERIFY(!directory.entry(alpha).contains("newer"));

    directory.merge(guide, fixture("guide-later.lst"));
    // Accepting moves the offered host and port into the entry and drops the offer; the entry
    // still counts as connected.
    QVERIFY(directory.acceptNewer(alpha));
    entry = directory.entry(alpha);
    QCOMPARE(entry.value("host").toString(), "alpha.example.net");
    QCOMPARE(entry.value("port").toInt(), 2323);
    QVERIFY(!entry.contains("newer"));
    QVERIFY(connected(entry));
}

void TstBbsDirMerge::aDownloadWithoutEntriesKeepsTheOldList_data()
{
    QTest::addColumn<QByteArray>("download");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("html error page") << QByteArray("<html><body><h1>Gateway timeout</h1></body></html>\n");
    // One section has a connection type that can't be used, the other has no address. Together
    // they show that sections alone don't make a usable download.
    QTest::newRow("only unusable sections")
        << section("Shell Board", "Shell", "/bin/sh") + section("No Address", "Telnet", "");
}

void TstBbsDirMerge::aDownloadWithoutEntriesKeepsTheOldList()
{
    QFETCH(QByteArray, download);
    directory.merge(guide, fixture("guide-before.lst"));
    const QJsonArray before = directory.entries.toJson();
    // Taken literally, such a download lists nothing, and the three entries, none of them
    // connected, would be removed. merge() stops before that and changes nothing.
    QCOMPARE(directory.merge(guide, download),
             "Telnet BBS Guide: no BBS entries found in the download; the old list was kept.");
    QCOMPARE(directory.entries.toJson(), before);
}

void TstBbsDirMerge::theFirstSectionOfANameWins()
{
    // Names are compared without outer spaces and letter case, so the second section repeats the
    // first. It is dropped without being counted as listed elsewhere.
    QCOMPARE(directory.merge(guide, section("Dark Realm", "Telnet", "first.example.org")
                                        + section(" dark realm ", "Telnet", "second.example.org")),
             "Telnet BBS Guide: 1 BBS systems (1 new, 0 changed, 0 removed).");
    QCOMPARE(named(directory, "Dark Realm").value("host").toString(), "first.example.org");
}

void TstBbsDirMerge::aConnectedEntryWhoseNameChangedCaseIsStillMatched()
{
    directory.merge(guide, section("Dark Realm", "Telnet", "dark.example.org"));
    const QString id = named(directory, "Dark Realm").value("id").toString();
    directory.markConnected(id);
    // The match ignores letter case, so the entry isn't taken for one no longer listed. It keeps
    // the spelling it had, and the new one is not counted as a change.
    QCOMPARE(directory.merge(guide, section("DARK REALM", "Telnet", "dark.example.org")),
             "Telnet BBS Guide: 1 BBS systems (0 new, 0 changed, 0 removed).");
    QCOMPARE(directory.entry(id).value("name").toString(), "Dark Realm");
}

void TstBbsDirMerge::aChangedEntryKeepsItsIdAndOverride()
{
    directory.merge(guide, fixture("guide-before.lst"));
    QJsonObject gamma = named(directory, "Gamma Board");
    gamma.insert("override", QJsonObject{{"protocol", "Telnet"}, {"port", 23}});
    // The id is already in the directory, so put() replaces that entry instead of adding a second
    // one.
    directory.put(gamma);

    // Alpha and Beta are missing from this list and go, which leaves 3 - 2 = 1. Gamma was not
    // connected, so it takes the new address directly, and its description becomes empty because
    // the section has none.
    QCOMPARE(directory.merge(guide, section("Gamma Board", "SSH", "gamma.example.net")),
             "Telnet BBS Guide: 1 BBS systems (0 new, 1 changed, 2 removed).");
    const QJsonObject changed = directory.entry(gamma.value("id").toString());
    QCOMPARE(changed.value("host").toString(), "gamma.example.net");
    QCOMPARE(changed.value("description").toString(), "");
    QCOMPARE(changed.value("override"), gamma.value("override"));
}

void TstBbsDirMerge::aNeverConnectedEntryNoLongerListedIsRemoved()
{
    directory.merge(guide, fixture("guide-before.lst"));
    // The same two lists as in the worked example, but without My Home and without a connection.
    // Alpha Board is removed and the section skipped there is now added: 3 - 1 + 2 = 4.
    QCOMPARE(directory.merge(guide, fixture("guide-after.lst")),
             "Telnet BBS Guide: 4 BBS systems (2 new, 1 changed, 1 removed).");
    QVERIFY(named(directory, "Alpha Board").isEmpty());
}

void TstBbsDirMerge::anAddressTheBuiltInEntryHoldsIsNotAddedAgain()
{
    const QJsonObject builtIn = BbsDirectory::builtInEntry();
    // Upper case shows that hosts are compared regardless of letter case. The section below has
    // another name, so the address alone decides. The variable keeps the bytes alive that
    // constData() points to.
    const QByteArray host = builtIn.value("host").toString().toUpper().toUtf8();
    QCOMPARE(directory.merge(guide, section("Mirror of Quillowen", "Telnet", host.constData())
                                        + section("Other Board", "Telnet", "other.example.org")),
             "Telnet BBS Guide: 1 BBS systems (1 new, 0 changed, 0 removed), 1 already listed elsewhere.");
    QCOMPARE(namesOf(directory), (QStringList{"Quillowen Retro BBS", "Other Board"}));
}

void TstBbsDirMerge::onlyEntriesWhoseSourceIsExactlyTheListNameAreTheLists()
{
    QJsonObject foreign = manualEntry("Beta Board", "beta.example.org", 2323);
    // The source differs from the list name in letter case alone, which is enough to make this
    // someone else's entry. The merge must not change it, but its address still keeps the list's
    // Beta Board from being added.
    foreign.insert("source", guide.toLower());
    foreign.insert("description", "kept as it is");
    directory.put(foreign);
    directory.put(manualEntry("Zulu", "zulu.example.org", 23));

    QCOMPARE(directory.merge(guide, fixture("guide-before.lst")),
             "Telnet BBS Guide: 2 BBS systems (2 new, 0 changed, 0 removed), 1 already listed elsewhere.");
    // Zulu isn't in the list either, yet stays, because removal is limited to the list's own
    // entries. The merged ones follow after those put in before.
    QCOMPARE(namesOf(directory),
             (QStringList{"Quillowen Retro BBS", "Beta Board", "Zulu", "Alpha Board", "Gamma Board"}));
    QCOMPARE(directory.entry(foreign.value("id").toString()), foreign);
}

QTEST_GUILESS_MAIN(TstBbsDirMerge)
#include "tst_bbsdir_merge.moc"
