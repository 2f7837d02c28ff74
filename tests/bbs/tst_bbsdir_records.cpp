/*
 * Checks what the BBS directory does with single records: address keys, overrides laid over listed
 * values, the session built from an entry, connection counts, taking over a newer address,
 * removal, replacement by id and cache file paths. Where a stored directory is needed, a test
 * builds one over a made-up profile path, sets its entries by hand, calls the operation and
 * compares the stored JSON with what it expects. The test class has no members, so nothing passes
 * from one test to the next.
 */
#include "bbs/bbsdir.h"

#include "app/config.h"
#include "app/fields.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

const QString builtInId = QStringLiteral("quillowen-retro-bbs");

QJsonObject listEntry(const QString &id, const QString &protocol, int port)
{
    return QJsonObject{{"id", id},     {"name", "Board " + id}, {"protocol", protocol},
                       {"host", "b.example.org"}, {"port", port}, {"username", ""},
                       {"description", "A board"}, {"source", "Telnet BBS Guide"}};
}

BbsDirectory directoryWith(const QJsonArray &entries)
{
    BbsDirectory directory(QStringLiteral("/profile"));
    directory.entries = entries;
    return directory;
}

} // namespace

class TstBbsDirRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theBuiltInEntryIsATelnetBoardOfItsOwnSource();
    void addressKeysReadProtocolHostAndPort_data();
    void addressKeysReadProtocolHostAndPort();
    void anOverrideReplacesTheListedValues();
    void aSessionCarriesTheBbsPresetAndTheEffectiveAddress_data();
    void aSessionCarriesTheBbsPresetAndTheEffectiveAddress();
    void aSessionWritesMissingKeysAsNull();
    void aConnectionIsCountedAndTimed();
    void aConnectionCountThatIsNoNumberStartsAgain();
    void acceptingTheNewerAddressKeepsEverythingElse();
    void withoutANewerAddressNothingIsAccepted_data();
    void withoutANewerAddressNothingIsAccepted();
    void theBuiltInEntryCannotBeRemoved();
    void putReplacesByIdOrAppends();
    void cachePathsKeepSafeNamesAndMarkCleanedOnes_data();
    void cachePathsKeepSafeNamesAndMarkCleanedOnes();
    void namesThatCleanAlikeGetTheirOwnCacheFiles();
};

void TstBbsDirRecords::theBuiltInEntryIsATelnetBoardOfItsOwnSource()
{
    const QJsonObject builtIn = BbsDirectory::builtInEntry();
    QCOMPARE(builtIn.value("id").toString(), builtInId);
    QCOMPARE(builtIn.value("name").toString(), "Quillowen Retro BBS");
    QCOMPARE(builtIn.value("protocol").toString(), "Telnet");
    QCOMPARE(builtIn.value("port"), QJsonValue(23));
    QCOMPARE(builtIn.value("source").toString(), "builtin");
    QVERIFY(!builtIn.value("host").toString().isEmpty());
    QVERIFY(!connected(builtIn));
    const QJsonArray lists = BbsDirectory::defaultLists();
    // The position matters as well as the content, because ordered() shows the groups of the lists
    // in their stored order.
    QCOMPARE(lists.size(), 2);
    QVERIFY(lists.at(0).toObject().value("url").toString().startsWith("https://"));
    QVERIFY(lists.at(0).toObject().value("url").toString().endsWith("/bbslist/synchronet.lst"));
    QVERIFY(lists.at(1).toObject().value("url").toString().startsWith("http://"));
    QVERIFY(lists.at(1).toObject().value("url").toString().endsWith("/telnetbbsguide.lst"));
}

void TstBbsDirRecords::addressKeysReadProtocolHostAndPort_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("key");
    QTest::newRow("trimmed and lower-cased")
        << QJsonObject{{"protocol", " Telnet "}, {"host", "10.0.0.5"}, {"port", 23}} << "telnet|10.0.0.5|23";
    QTest::newRow("host in capitals") << QJsonObject{{"protocol", "SSH2"}, {"host", " BBS.Example.ORG"}, {"port", 22}}
                                      << "ssh2|bbs.example.org|22";
    // Text is not parsed as a number: "23" gives port 0, the same as a missing port.
    QTest::newRow("port as text") << QJsonObject{{"protocol", "Telnet"}, {"host", "h"}, {"port", "23"}}
                                  << "telnet|h|0";
    QTest::newRow("nothing") << QJsonObject() << "||0";
    // A value of the wrong type reads as empty text, so 5 leaves the part before the first bar
    // empty.
    QTest::newRow("protocol not a text") << QJsonObject{{"protocol", 5}, {"host", "h"}, {"port", 23}} << "|h|23";
}

void TstBbsDirRecords::addressKeysReadProtocolHostAndPort()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QString, key);
    QCOMPARE(addressKey(entry), key);
}

void TstBbsDirRecords::anOverrideReplacesTheListedValues()
{
    const QJsonObject entry{{"protocol", "SSH2"}, {"port", 22}, {"override", QJsonObject{{"protocol", "Telnet"}, {"port", 23}}}};
    const QJsonObject used = BbsDirectory::effective(entry);
    QCOMPARE(used.value("protocol").toString(), "Telnet");
    QCOMPARE(used.value("port"), QJsonValue(23));
    QCOMPARE(used.value("override"), entry.value("override"));

    // An override that is not an object replaces nothing, and the entry comes back as it was.
    const QJsonObject odd{{"protocol", "SSH2"}, {"override", "not an object"}};
    QCOMPARE(BbsDirectory::effective(odd), odd);
}

void TstBbsDirRecords::aSessionCarriesTheBbsPresetAndTheEffectiveAddress_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("terminal");
    QTest::addColumn<bool>("bbsKeys");

    // The protocol decides the terminal: Telnet and RLogin get ansi-bbs with the BBS keys, SSH2
    // gets xterm-256color without them.
    QTest::newRow("telnet") << listEntry("t", "Telnet", 23) << "Telnet" << 23 << "ansi-bbs" << true;
    QTest::newRow("ssh") << listEntry("s", "SSH2", 22) << "SSH2" << 22 << "xterm-256color" << false;
    QTest::newRow("rlogin") << listEntry("r", "RLogin", 513) << "RLogin" << 513 << "ansi-bbs" << true;
    QJsonObject chosen = listEntry("c", "SSH2", 22);
    // The listed address is SSH2 on 22, the override Telnet on 2323. The terminal has to follow
    // the override, so ansi-bbs is expected and not xterm-256color.
    chosen.insert("override", QJsonObject{{"protocol", "Telnet"}, {"port", 2323}});
    QTest::newRow("ssh reached by telnet") << chosen << "Telnet" << 2323 << "ansi-bbs" << true;
}

void TstBbsDirRecords::aSessionCarriesTheBbsPresetAndTheEffectiveAddress()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(QString, terminal);
    QFETCH(bool, bbsKeys);

    const QJsonObject session = BbsDirectory::sessionFor(entry);
    QCOMPARE(session.value("protocol").toString(), protocol);
    QCOMPARE(session.value("port").toInt(), port);
    QCOMPARE(session.value("terminal").toString(), terminal);
    QCOMPARE(session.value("bbsKeys").toBool(), bbsKeys);
    QCOMPARE(session.value("name"), entry.value("name"));
    QCOMPARE(session.value("host"), entry.value("host"));
    QCOMPARE(session.value("description"), entry.value("description"));
    QCOMPARE(session.value("encoding").toString(), "CP437");
    QCOMPARE(session.value("rows").toInt(), 25);
    // These keys belong to the directory's own bookkeeping and must not reach a session; the key
    // is passed as the message so that a failure names it.
    for (const char *key : {"id", "folder", "source", "override", "newer", "lastConnected"})
        QVERIFY2(!session.contains(QLatin1String(key)), key);
    // Beyond the preset and the six, only the fields that bear a secret, held at their
    // empty default so that the default session cannot give this board one.
    const QList<Field> fields = sessionFields();
    static const QStringList six{"name", "protocol", "host", "port", "username", "description"};
    for (auto it = session.begin(); it != session.end(); ++it) {
        if (bbsTemplate().contains(it.key()) || six.contains(it.key()))
            continue;
        const Field *field = fieldNamed(fields, it.key());
        // A key that is no known field gives a null pointer; the check then fails without reading
        // effects and returns from the test, so the next line has a field to read. The & binds
        // tighter than the &&.
        QVERIFY2(field && field->effects & Effect::Secret, qPrintable(it.key()));
        QCOMPARE(it.value(), field->defaultValue);
    }
}

void TstBbsDirRecords::aSessionWritesMissingKeysAsNull()
{
    const QJsonObject session = BbsDirectory::sessionFor(QJsonObject{{"name", "Only a name"}});
    QCOMPARE(session.value("name").toString(), "Only a name");
    // value() gives Undefined for an absent key, and isNull() is false for that, so this passes
    // just when the key is written with null.
    for (const char *key : {"protocol", "host", "port", "username", "description"})
        QVERIFY2(session.value(QLatin1String(key)).isNull(), key);
}

void TstBbsDirRecords::aConnectionIsCountedAndTimed()
{
    BbsDirectory directory = directoryWith({listEntry("a", "Telnet", 23)});
    const QDateTime before = QDateTime::currentDateTimeUtc();
    directory.markConnected("a");
    directory.markConnected("a");
    // An unknown id must not add an entry, which the size check below confirms.
    directory.markConnected("unknown");
    QCOMPARE(directory.entries.size(), 1);
    const QJsonObject entry = directory.entry("a");
    QCOMPARE(entry.value("connections"), QJsonValue(2));
    const QString when = entry.value("lastConnected").toString();
    // Three digits of milliseconds and a closing Z are required. A fixed width in UTC also makes
    // such texts sort in time order.
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(when).hasMatch(),
             qPrintable(when));
    const QDateTime stamp = QDateTime::fromString(when, Qt::ISODateWithMs);
    QVERIFY(stamp >= before.addMSecs(-1) && stamp <= QDateTime::currentDateTimeUtc());
    QVERIFY(connected(entry));
}

void TstBbsDirRecords::aConnectionCountThatIsNoNumberStartsAgain()
{
    QJsonObject entry = listEntry("a", "Telnet", 23);
    // Text is not read as a number, so the count restarts: the result is 1 and not 4.
    entry.insert("connections", "3");
    BbsDirectory directory = directoryWith({entry});
    directory.markConnected("a");
    QCOMPARE(directory.entry("a").value("connections"), QJsonValue(1));
}

void TstBbsDirRecords::acceptingTheNewerAddressKeepsEverythingElse()
{
    QJsonObject entry = listEntry("a", "SSH2", 22);
    entry.insert("lastConnected", "2025-03-01T18:04:05.123Z");
    entry.insert("override", QJsonObject{{"username", "me"}});
    entry.insert("newer", QJsonObject{{"protocol", "Telnet"}, {"host", "new.example.org"}, {"port", 2323}});
    // The entry is placed second, so the comparison at index 1 also shows that accepting keeps its
    // position.
    BbsDirectory directory = directoryWith({listEntry("first", "Telnet", 23), entry});

    QVERIFY(directory.acceptNewer("a"));
    // Expected are the three address values from newer, with newer itself gone; override and
    // lastConnected stay.
    QJsonObject expected = entry;
    expected.remove("newer");
    expected.insert("protocol", "Telnet");
    expected.insert("host", "new.example.org");
    expected.insert("port", 2323);
    QCOMPARE(directory.entries.at(1), expected);
    // The first call used up the newer address, so a second one has nothing to accept.
    QVERIFY(!directory.acceptNewer("a"));
}

void TstBbsDirRecords::withoutANewerAddressNothingIsAccepted_data()
{
    QTest::addColumn<QJsonValue>("newer");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("empty object") << QJsonValue(QJsonObject());
    QTest::newRow("not an object") << QJsonValue("new.example.org");
}

void TstBbsDirRecords::withoutANewerAddressNothingIsAccepted()
{
    QFETCH(QJsonValue, newer);
    QJsonObject entry = listEntry("a", "Telnet", 23);
    if (!newer.isUndefined())
        entry.insert("newer", newer);
    BbsDirectory directory = directoryWith({entry});
    QVERIFY(!directory.acceptNewer("a"));
    QVERIFY(!directory.acceptNewer("missing"));
    // A refusal leaves a malformed value in place too: in the last two rows entry still holds its
    // newer key.
    QCOMPARE(directory.entries.toJson(), QJsonArray{entry});
}

void TstBbsDirRecords::theBuiltInEntryCannotBeRemoved()
{
    BbsDirectory directory = directoryWith({BbsDirectory::builtInEntry(), listEntry("a", "Telnet", 23)});
    QVERIFY(!directory.remove(builtInId));
    QVERIFY(!directory.remove("missing"));
    // Ids are compared with case, so "A" does not remove "a".
    QVERIFY(!directory.remove("A"));
    QCOMPARE(directory.entries.size(), 2);
    QVERIFY(directory.remove("a"));
    QCOMPARE(directory.entries.toJson(), QJsonArray{BbsDirectory::builtInEntry()});
}

void TstBbsDirRecords::putReplacesByIdOrAppends()
{
    BbsDirectory directory = directoryWith({listEntry("a", "Telnet", 23), listEntry("b", "Telnet", 23)});
    QJsonObject changed = listEntry("a", "SSH2", 22);
    // The id is that of the first entry, so the record is replaced whole at index 0; "c" is new
    // and goes to the end, index 2.
    directory.put(changed);
    directory.put(listEntry("c", "Telnet", 23));
    QCOMPARE(directory.indexOf("a"), 0);
    QCOMPARE(directory.entry("a"), changed);
    QCOMPARE(directory.indexOf("c"), 2);
    QCOMPARE(directory.indexOf("C"), -1);
    QVERIFY(directory.entry("C").isEmpty());
}

void TstBbsDirRecords::cachePathsKeepSafeNamesAndMarkCleanedOnes_data()
{
    QTest::addColumn<QString>("listName");
    QTest::addColumn<QString>("stem");  // the file name up to a mark, when one follows
    QTest::addColumn<bool>("marked");
    QTest::newRow("plain") << "Telnet BBS Guide" << "Telnet BBS Guide" << false;
    QTest::newRow("every safe character") << "A-z_0.9 x" << "A-z_0.9 x" << false;
    QTest::newRow("slash and colon") << "BBS/Doors: East" << "BBS_Doors_ East" << true;
    // The u with diaeresis is one UTF-16 unit and U+1F600 a surrogate pair of two, which makes
    // three _ between "Gr" and "n".
    QTest::newRow("one _ per UTF-16 unit") << QString::fromUtf8("Gr\u00fc\U0001F600n") << "Gr___n" << true;
    // Dots are kept but slashes are not, so the result is a single file name inside bbs-lists and
    // no path upwards.
    QTest::newRow("climbing out") << "../../etc" << ".._.._etc" << true;
}

void TstBbsDirRecords::cachePathsKeepSafeNamesAndMarkCleanedOnes()
{
    QFETCH(QString, listName);
    QFETCH(QString, stem);
    QFETCH(bool, marked);
    const QString path = BbsDirectory(QStringLiteral("/profile")).cachePath(listName);
    const QString prefix = QStringLiteral("/profile/bbs-lists/") + stem;
    if (!marked) {
        QCOMPARE(path, prefix + ".lst");
        return;
    }
    // The prefix is escaped because a stem can hold dots, as ".._.._etc" does. The mark is a ~
    // with twelve hexadecimal digits, set before the extension.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(prefix) + "~[0-9a-f]{12}\\.lst$").match(path).hasMatch(),
             qPrintable(path));
}

void TstBbsDirRecords::namesThatCleanAlikeGetTheirOwnCacheFiles()
{
    const BbsDirectory directory(QStringLiteral("/profile"));
    // "BBS/Doors", "BBS:Doors" and "BBS?Doors" all clean to "BBS_Doors", which is itself a plain
    // name that gets no mark. Without marks, four lists would share one cache file.
    const QStringList names{"BBS/Doors", "BBS:Doors", "BBS_Doors", "BBS?Doors", "bbs/doors"};
    QSet<QString> paths;
    for (const QString &name : names) {
        // The path has to be the same on every call, or a cached list would not be found again.
        QCOMPARE(directory.cachePath(name), directory.cachePath(name));
        paths.insert(directory.cachePath(name));
    }
    QCOMPARE(paths.size(), names.size());
}

QTEST_GUILESS_MAIN(TstBbsDirRecords)
#include "tst_bbsdir_records.moc"
