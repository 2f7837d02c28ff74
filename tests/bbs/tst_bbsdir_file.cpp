/*
 * Exercises how BbsDirectory reads and writes its JSON file, using real files in a temporary
 * folder. A test puts chosen bytes on disk, calls load(), perhaps changes the directory and calls
 * save(), then compares the result with one worked out separately through QJsonDocument. init()
 * renews the folder and the file path the tests share, so nothing carries over from one test or
 * data row to the next. A failed load() also blocks save() on that object, until startAfresh() or
 * a later successful load() lifts the block.
 */
#include "bbs/bbsdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>

namespace {

const QString builtInId = QStringLiteral("quillowen-retro-bbs");

// A file that can't be opened gives a marker text instead of empty bytes, so a missing ".bad" copy
// can't pass for a copy of an empty file.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A short write counts as failure. Opening with WriteOnly truncates, so a second call replaces the
// old content, and the QFile closes on return, which flushes the bytes before a test loads them.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The id follows from the name, "First" giving "id-First". Username and description are left out
// on purpose: a manual entry must come back without them being filled in.
QJsonObject manualEntry(const QString &name)
{
    return QJsonObject{{"id", "id-" + name}, {"name", name}, {"protocol", "Telnet"}, {"host", "h.example.org"},
                       {"port", 23},         {"source", "manual"}};
}

QStringList listNames(const QJsonArray &lists)
{
    // An element that is no object adds an empty name instead of being skipped, so the result has
    // as many names as the array has elements.
    QStringList names;
    for (const QJsonValue &list : lists)
        names.append(list.toObject().value("name").toString());
    return names;
}

// The entries a file holds as the whole document reads: a list's empty texts
// filled in, the built-in entry restored in its place or put first.
QJsonArray readAsWhole(const QByteArray &bytes)
{
    QJsonArray entries;
    bool builtIn = false;
    // An "entries" value that is missing or no array becomes an empty array here, and the result
    // is then the built-in entry alone. For a repeated key, the value QJsonDocument keeps decides.
    for (const QJsonValue &value : QJsonDocument::fromJson(bytes).object().value("entries").toArray()) {
        // An element that is no object turns into an empty one and keeps its place. With no source
        // it counts as a list's entry, so 7 becomes an object with an empty username and an empty
        // description.
        QJsonObject entry = value.toObject();
        const QString source = entry.value("source").toString();
        for (const char *key : {"username", "description"}) {
            // A key that is present stays as it is, even if it holds null or a number; just an
            // absent one is filled in.
            if (source != "manual" && source != "builtin" && !entry.contains(QLatin1String(key)))
                entry.insert(QLatin1String(key), "");
        }
        // The flag limits the restoring to the first entry with this id. A later duplicate stays
        // in the array as it was read.
        if (!builtIn && entry.value("id").toString() == builtInId) {
            QJsonObject restored = BbsDirectory::builtInEntry();
            // These two counters are what survives from the stored entry; its other members give
            // way to those of builtInEntry().
            for (const char *key : {"lastConnected", "connections"}) {
                if (entry.contains(QLatin1String(key)))
                    restored.insert(QLatin1String(key), entry.value(QLatin1String(key)));
            }
            entry = restored;
            builtIn = true;
        }
        entries.append(entry);
    }
    if (!builtIn)
        entries.prepend(BbsDirectory::builtInEntry());
    return entries;
}

// Entries in every form a member can take: texts with escapes and characters
// beyond the basic plane, ports that are no plain integer, members of later versions.
QJsonArray variedEntries()
{
    // Quotes, a backslash, a tab and the control character 1 need escaping in JSON, while the
    // slash needs none. The username is empty but the description isn't, so saving drops one of
    // the two and keeps the other.
    QJsonObject used{{"id", "id-used"}, {"name", "Used \"quoted\" \\ / board"}, {"protocol", "SSH2"},
                     {"host", "used.example.org"}, {"port", 22}, {"username", ""}, {"description", "tab\there\x01"},
                     {"source", "Guide"}, {"lastConnected", "2025-03-01T18:04:05.123Z"}, {"connections", 3}};
    // The nested objects reuse the outer key names with other values. A reader that confused the
    // levels would report port 23 or 2323 instead of 22.
    used.insert("newer", QJsonObject{{"protocol", "Telnet"}, {"host", "n.example.org"}, {"port", 23}});
    used.insert("override", QJsonObject{{"protocol", "Telnet"}, {"port", 2323}});
    // The entries after the used one cover both texts empty, a manual entry without a username, a
    // name that is a number, a port given as text, a null host and an unknown nested member.
    // 4294967296 is 2 to the power of 32, one more than 32 unsigned bits hold. The closing empty
    // object is written as it is, but gains two empty texts when read.
    return QJsonArray{
        BbsDirectory::builtInEntry(),
        used,
        QJsonObject{{"id", "id-plain"}, {"name", "Plain"}, {"protocol", "Telnet"}, {"host", "p.example"},
                    {"port", 23}, {"username", ""}, {"description", ""}, {"source", "Guide"}},
        QJsonObject{{"id", "id-wide"}, {"name", QString::fromUtf8("Ünïcode ☃ \xF0\x9F\x8E\xAE board")},
                    {"protocol", "Telnet"}, {"host", "w.example"}, {"port", 2.5}, {"source", "manual"},
                    {"description", QString::fromUtf8("日本語")}},
        QJsonObject{{"id", "id-odd"}, {"name", 42}, {"port", "23"}, {"host", QJsonValue()}, {"source", "Guide"},
                    {"future", QJsonArray{1, QJsonObject{{"deep", true}}}}, {"username", "sysop"}},
        QJsonObject{{"id", "id-big-port"}, {"name", "Big port"}, {"port", 4294967296.0}, {"source", "manual"}},
        QJsonObject(),
    };
}

QString formerListUrl()
{
    // The project's former list lay beside the one it still publishes.
    QString url = BbsDirectory::defaultLists().at(1).toObject().value("url").toString();
    return url.replace(QStringLiteral("/telnetbbsguide.lst"), QStringLiteral("/syncterm.lst"));
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared. A slot ending in _data isn't a
// test itself: it supplies the rows for which the slot of the same name runs.
class TstBbsDirFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aMissingFileGivesTheStandardListsAndTheBuiltInEntryAndWritesNothing();
    void theBuiltInEntryIsRestoredInPlaceWithItsCounters();
    void aFileWithoutTheBuiltInEntryGetsItFirst();
    void aFileWithoutListsHasNoLists();
    void theFormerListAddressMovesToTheMirror_data();
    void theFormerListAddressMovesToTheMirror();
    void aSavedDirectoryReadsBackInOrderWithSchemaOne();
    void aListsEmptyFieldsStayOutOfTheFileAndComeBackOnReading();
    void theFileIsByteForByteWhatTheCompactWriterMakes();
    void everyWayOfWritingTheFileReadsAlike_data();
    void everyWayOfWritingTheFileReadsAlike();
    void saveCreatesTheProfileFolder();
    void aFolderThatCannotBeMadeFailsTheSave();
    void aDamagedFileIsKeptByteIdentical_data();
    void aDamagedFileIsKeptByteIdentical();
    void startingAfreshReplacesTheDamagedFile();
    void anUnopenableFileFailsTheLoadAndIsNotReplaced();
    void aRepairedFileLoadsAndSavesAgain();

private:
    // Replacing the pointer destroys the previous QTemporaryDir, which deletes its folder with the
    // content.
    std::unique_ptr<QTemporaryDir> temp;
    // Path of the file that a BbsDirectory built on temp->path() loads and saves.
    QString file;
};

// Qt Test calls this before each test function and again before each data row. If a check fails
// here, the test it prepares is not run.
void TstBbsDirFile::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    file = temp->filePath("bbs-directory.json");
}

// A profile that doesn't exist yet is a normal start and no error. The folder is named but not
// created, so the last check shows that load() left the disk alone.
void TstBbsDirFile::aMissingFileGivesTheStandardListsAndTheBuiltInEntryAndWritesNothing()
{
    const QString profile = temp->filePath("profile");
    BbsDirectory directory(profile);
    QVERIFY(directory.load());
    QVERIFY(directory.error.isEmpty());
    QCOMPARE(listNames(directory.lists), (QStringList{"Synchronet BBS List", "Telnet BBS Guide"}));
    QCOMPARE(directory.entries.toJson(), QJsonArray{BbsDirectory::builtInEntry()});
    QVERIFY(!QFileInfo::exists(profile));
}

void TstBbsDirFile::theBuiltInEntryIsRestoredInPlaceWithItsCounters()
{
    // Starting from the real entry keeps its id, by which load() recognises it however much the
    // other members differ.
    QJsonObject edited = BbsDirectory::builtInEntry();
    edited.insert("name", "My favourite");
    edited.insert("host", "elsewhere.example.org");
    edited.insert("description", "changed");
    edited.insert("override", QJsonObject{{"port", 2323}});
    edited.insert("newer", QJsonObject{{"protocol", "SSH2"}, {"host", "x"}, {"port", 22}});
    edited.insert("lastConnected", "2025-03-01T18:04:05.123Z");
    edited.insert("connections", 2);
    // Placed between two others, the built-in entry would show up in the wrong position if load()
    // moved it to the front instead of restoring it where it stood.
    const QJsonObject root{{"lists", QJsonArray()},
                           {"entries", QJsonArray{manualEntry("First"), edited, manualEntry("Last")}}};
    QVERIFY(writeBytes(file, QJsonDocument(root).toJson()));

    BbsDirectory directory(temp->path());
    QVERIFY2(directory.load(), qPrintable(directory.error));
    QJsonObject expected = BbsDirectory::builtInEntry();
    expected.insert("lastConnected", "2025-03-01T18:04:05.123Z");
    expected.insert("connections", 2);
    QCOMPARE(directory.entries,
             (QJsonArray{manualEntry("First"), expected, manualEntry("Last")}));
}

// The stored entry moves from index 0 to 1, because the missing built-in entry goes in front of it
// instead of at the end.
void TstBbsDirFile::aFileWithoutTheBuiltInEntryGetsItFirst()
{
    QVERIFY(writeBytes(file, R"({"entries": [{"id": "id-A", "name": "A", "source": "manual"}]})"));
    BbsDirectory directory(temp->path());
    QVERIFY(directory.load());
    QCOMPARE(directory.entries.size(), 2);
    QCOMPARE(directory.entries.at(0), BbsDirectory::builtInEntry());
    QCOMPARE(directory.entries.at(1).value("id").toString(), "id-A");
}

// Differs from a missing file, which gives the two standard lists: once a file exists, having no
// lists is taken as its content and the defaults are not put back.
void TstBbsDirFile::aFileWithoutListsHasNoLists()
{
    QVERIFY(writeBytes(file, R"({"schema": 1, "entries": []})"));
    BbsDirectory directory(temp->path());
    QVERIFY(directory.load());
    QVERIFY(directory.lists.isEmpty());
}

void TstBbsDirFile::theFormerListAddressMovesToTheMirror_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("migrated");
    // The whole address must match exactly. The upper-case row shows that letter case counts, and
    // the third row that the same file name on another host is not enough.
    QTest::newRow("the former address") << formerListUrl() << true;
    QTest::newRow("in other letter case") << formerListUrl().toUpper() << false;
    QTest::newRow("another list") << QStringLiteral("https://lists.example.org/syncterm.lst") << false;
}

void TstBbsDirFile::theFormerListAddressMovesToTheMirror()
{
    QFETCH(QString, url);
    QFETCH(bool, migrated);
    const QJsonObject list{{"name", "Old name"},
                           {"url", url},
                           {"etag", "\"abc\""},
                           {"lastModified", "Sat, 01 Mar 2025 18:04:05 GMT"},
                           {"updated", "2025-03-01T18:04:05Z"}};
    QVERIFY(writeBytes(file, QJsonDocument(QJsonObject{{"lists", QJsonArray{list}}}).toJson()));

    BbsDirectory directory(temp->path());
    QVERIFY(directory.load());
    QJsonObject expected = list;
    // The entity tag and modification date are HTTP validators for the copy at the old address, so
    // they mean nothing for the new one and must go with it. The name and the time of the last
    // update stay.
    if (migrated) {
        expected.insert("url", BbsDirectory::defaultLists().at(0).toObject().value("url"));
        expected.remove("etag");
        expected.remove("lastModified");
    }
    QCOMPARE(directory.lists, QJsonArray{expected});
}

void TstBbsDirFile::aSavedDirectoryReadsBackInOrderWithSchemaOne()
{
    // Schema 2 is above the number save() writes, yet the file loads and the number is 1 after
    // saving.
    QVERIFY(writeBytes(file, R"({"schema": 2, "lists": [{"name": "Mine", "url": "http://lists.example.org/a.lst"}],
                                 "entries": [{"id": "id-B", "name": "B", "source": "manual"}]})"));
    BbsDirectory directory(temp->path());
    QVERIFY(directory.load());
    // Z goes in before A, so a sort by name between memory and file would show in the comparisons
    // below.
    directory.put(manualEntry("Z"));
    directory.put(manualEntry("A"));
    directory.markConnected("id-B");
    QVERIFY2(directory.save(), qPrintable(directory.error));

    const QJsonObject saved = QJsonDocument::fromJson(readBytes(file)).object();
    QCOMPARE(saved.value("schema"), QJsonValue(1));
    QCOMPARE(saved.value("lists").toArray(), directory.lists);
    // Stored and loaded entries can be compared directly because none here comes from a list; a
    // list's entry would lose its empty texts in the file.
    QCOMPARE(saved.value("entries").toArray(), directory.entries.toJson());
    QVERIFY(!readBytes(file).contains('\n'));  // compact: a big directory is written and read fast

    BbsDirectory again(temp->path());
    QVERIFY(again.load());
    QCOMPARE(again.lists, directory.lists);
    QCOMPARE(again.entries.toJson(), directory.entries.toJson());
}

void TstBbsDirFile::aListsEmptyFieldsStayOutOfTheFileAndComeBackOnReading()
{
    const QJsonObject plain{{"id", "id-P"}, {"name", "Plain"}, {"protocol", "Telnet"}, {"host", "p.example"},
                            {"port", 23}, {"username", ""}, {"description", ""}, {"source", "Guide"}};
    // The three variants separate the rules: plain loses both empty texts, described loses just
    // its username, and mine, being manual, keeps its empty username.
    QJsonObject described = plain;
    described.insert("id", "id-D");
    described.insert("description", "Doors & more");
    QJsonObject mine = manualEntry("Mine");
    mine.insert("username", "");
    const QJsonArray entries{BbsDirectory::builtInEntry(), plain, described, mine};

    // A file as earlier versions wrote it, indented and with every field.
    QVERIFY(writeBytes(file, QJsonDocument(QJsonObject{{"schema", 1}, {"lists", QJsonArray()}, {"entries", entries}})
                                 .toJson(QJsonDocument::Indented)));
    BbsDirectory directory(temp->path());
    QVERIFY(directory.load());
    QCOMPARE(directory.entries.toJson(), entries);

    QVERIFY2(directory.save(), qPrintable(directory.error));
    const QJsonArray stored = QJsonDocument::fromJson(readBytes(file)).object().value("entries").toArray();
    // Index 0 is the built-in entry, so the plain one is at 1. QJsonObject::keys() returns sorted
    // names, which makes the comparison independent of insertion order.
    QCOMPARE(stored.at(1).toObject().keys(), (QStringList{"host", "id", "name", "port", "protocol", "source"}));
    QCOMPARE(stored.at(2).toObject().value("description").toString(), QString("Doors & more"));
    QVERIFY(!stored.at(2).toObject().contains("username"));
    QCOMPARE(stored.at(3).toObject(), mine);  // only a list's entries are shortened

    BbsDirectory again(temp->path());
    QVERIFY(again.load());
    QCOMPARE(again.entries.toJson(), entries);
}

void TstBbsDirFile::theFileIsByteForByteWhatTheCompactWriterMakes()
{
    const QJsonArray lists{QJsonObject{{"name", "Guide"}, {"url", "http://lists.example.org/guide.lst"},
                                       {"etag", "\"x\""}, {"updated", "2025-03-01T18:04:05Z"}}};
    BbsDirectory directory(temp->path());
    // Lists and entries are assigned directly, without load(), so they reach save() exactly as
    // built here. A directory that was not loaded may be saved; it is a failed load that blocks
    // it.
    directory.lists = lists;
    directory.entries = variedEntries();
    QVERIFY2(directory.save(), qPrintable(directory.error));

    // What the whole document gives Qt's compact writer, a list's empty texts left out.
    QJsonArray stored;
    for (const QJsonValue &value : variedEntries()) {
        QJsonObject entry = value.toObject();
        const QString source = entry.value("source").toString();
        for (const char *key : {"username", "description"}) {
            // An absent key gives an undefined value, which doesn't equal an empty text, so this
            // matches just those entries that really hold one.
            if (source != "manual" && source != "builtin" && entry.value(QLatin1String(key)) == QJsonValue(""))
                entry.remove(QLatin1String(key));
        }
        stored.append(entry);
    }
    // QJsonObject keeps its keys sorted, so the expected order is entries, lists, schema, whatever
    // order they are given in here. save() must produce the same order to match.
    const QByteArray expected =
        QJsonDocument(QJsonObject{{"schema", 1}, {"lists", lists}, {"entries", stored}}).toJson(QJsonDocument::Compact);
    QCOMPARE(readBytes(file), expected);

    BbsDirectory again(temp->path());
    QVERIFY2(again.load(), qPrintable(again.error));
    QCOMPARE(again.entries.toJson(), readAsWhole(expected));
    // Filling in on load and leaving out on save must cancel each other. The empty object is
    // stored as {}, gains two empty texts in memory, and is stored as {} again.
    QVERIFY2(again.save(), qPrintable(again.error));
    QCOMPARE(readBytes(file), expected);
}

void TstBbsDirFile::everyWayOfWritingTheFileReadsAlike_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QJsonArray entries = variedEntries();
    const QJsonArray lists{QJsonObject{{"name", "Guide"}, {"url", "http://lists.example.org/guide.lst"}}};
    const QJsonObject root{{"schema", 1}, {"lists", lists}, {"entries", entries}};
    QTest::newRow("indented") << QJsonDocument(root).toJson(QJsonDocument::Indented);
    QTest::newRow("compact") << QJsonDocument(root).toJson(QJsonDocument::Compact);
    const QByteArray entriesText = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    // Puts entries before lists and adds whitespace around the tokens, so a reader can't count on
    // the key order or spacing that save() produces.
    QTest::newRow("entries first, spaced")
        << " \r\n{ \"entries\" :\t" + entriesText + " , \"lists\": [{\"name\": \"Guide\"}] }\n";
    // The brackets and braces inside texts, one after an escaped quote, would end the array too
    // early for a reader that counts them without skipping strings. The elements that are no
    // objects must still take up a place.
    QTest::newRow("brackets and braces inside texts")
        << QByteArray(R"({"entries": [{"id": "x]}", "name": "{[\"]", "source": "manual"}, 7, "text", [1, {"a": "]"}],
                                      null], "lists": []})");
    // The "entries" key inside "other" is one level too deep and must not be taken for the
    // directory's own.
    QTest::newRow("no entries") << QByteArray(R"({"lists": [], "other": {"entries": [1]}})");
    QTest::newRow("entries not an array") << QByteArray(R"({"entries": {"id": "x"}})");
    QTest::newRow("empty entries") << QByteArray(R"({"entries": [ ]})");
    QTest::newRow("entries given twice") << QByteArray(R"({"entries": [{"name": "first"}], "entries": [{"name": "second"}]})");
    QTest::newRow("escaped key") << QByteArray(R"({"\u0065ntries": [{"name": "escaped"}]})");
}

void TstBbsDirFile::everyWayOfWritingTheFileReadsAlike()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(writeBytes(file, bytes));
    BbsDirectory directory(temp->path());
    QVERIFY2(directory.load(), qPrintable(directory.error));
    // The expectation comes from the same bytes through QJsonDocument, so a new row needs no
    // hand-written result.
    QCOMPARE(directory.entries.toJson(), readAsWhole(bytes));
    QCOMPARE(directory.lists, QJsonDocument::fromJson(bytes).object().value("lists").toArray());
}

void TstBbsDirFile::saveCreatesTheProfileFolder()
{
    // Three folder levels are missing, so creating just the last one would not be enough.
    const QString profile = temp->filePath("a/b/profile");
    BbsDirectory directory(profile);
    QVERIFY(directory.load());
    QVERIFY2(directory.save(), qPrintable(directory.error));
    QVERIFY(QFileInfo::exists(profile + "/bbs-directory.json"));
}

void TstBbsDirFile::aFolderThatCannotBeMadeFailsTheSave()
{
    // A plain file where a parent folder should be stops the folder from being made for any user,
    // root included, which removing permissions would not do.
    QVERIFY(writeBytes(temp->filePath("plain-file"), "x"));
    BbsDirectory directory(temp->filePath("plain-file/profile"));
    // Nothing can be read below a plain file either, but load() treats that as a missing file and
    // succeeds. The failure appears on saving, names the folder, and leaves the entries in memory
    // as they were.
    QVERIFY(directory.load());
    QVERIFY(!directory.save());
    QVERIFY2(directory.error.contains(temp->filePath("plain-file/profile")), qPrintable(directory.error));
    QCOMPARE(directory.entries.toJson(), QJsonArray{BbsDirectory::builtInEntry()});
}

void TstBbsDirFile::aDamagedFileIsKeptByteIdentical_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Valid JSON alone is not enough: a root that is no object counts as damage. So does a file of
    // zero bytes, unlike one that doesn't exist.
    QTest::newRow("empty array") << QByteArray("[]\n");
    QTest::newRow("truncated object") << QByteArray("{\n    \"entries\": [\n        {\"id\": \"id-A\", \"na");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage");
}

void TstBbsDirFile::aDamagedFileIsKeptByteIdentical()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(writeBytes(file, bytes));

    BbsDirectory directory(temp->path());
    QVERIFY(!directory.load());
    QVERIFY2(directory.error.startsWith("bbs-directory.json could not be read: "), qPrintable(directory.error));
    // Something must follow the fixed opening, so that the message also gives a reason.
    QVERIFY(directory.error.size() > int(strlen("bbs-directory.json could not be read: ")));
    QCOMPARE(listNames(directory.lists), (QStringList{"Synchronet BBS List", "Telnet BBS Guide"}));
    // Not even the built-in entry is present after a failed load, whereas the standard lists are.
    // The bytes are copied to the ".bad" file during load(), before anything could replace them.
    QVERIFY(directory.entries.isEmpty());
    QCOMPARE(readBytes(file + ".bad"), bytes);

    // Adding an entry gives save() something to write, and it must still refuse, or the one new
    // entry would replace whatever can be rescued from the damaged file. The message points to the
    // copy.
    directory.put(manualEntry("New"));
    QVERIFY(!directory.save());
    QVERIFY2(directory.error.contains("bbs-directory.json.bad"), qPrintable(directory.error));
    QCOMPARE(readBytes(file), bytes);
}

void TstBbsDirFile::startingAfreshReplacesTheDamagedFile()
{
    const QByteArray damaged("{\"entries\": [");
    QVERIFY(writeBytes(file, damaged));
    BbsDirectory directory(temp->path());
    QVERIFY(!directory.load());

    // Brings the object to the state a missing file gives and lifts the block on saving. The
    // ".bad" copy stays, so the damaged bytes outlive the replacement.
    directory.startAfresh();
    QCOMPARE(directory.entries.toJson(), QJsonArray{BbsDirectory::builtInEntry()});
    QCOMPARE(directory.lists, BbsDirectory::defaultLists());
    QVERIFY2(directory.save(), qPrintable(directory.error));

    BbsDirectory again(temp->path());
    QVERIFY2(again.load(), qPrintable(again.error));
    QCOMPARE(again.entries.toJson(), QJsonArray{BbsDirectory::builtInEntry()});
    QCOMPARE(readBytes(file + ".bad"), damaged);
}

void TstBbsDirFile::anUnopenableFileFailsTheLoadAndIsNotReplaced()
{
    // Running as root reads any file, so a folder stands in for an unreadable one.
    QVERIFY(QDir(temp->path()).mkdir("bbs-directory.json"));
    BbsDirectory directory(temp->path());
    // Unlike damage, a file that can't be opened yields no bytes to keep, so no ".bad" copy
    // appears. save() is blocked all the same, as the content is unknown.
    QVERIFY(!directory.load());
    QVERIFY(!directory.error.isEmpty());
    QVERIFY(directory.entries.isEmpty());
    QVERIFY(!directory.save());
    QVERIFY(QFileInfo(file).isDir());
    QVERIFY(!QFileInfo::exists(file + ".bad"));
}

void TstBbsDirFile::aRepairedFileLoadsAndSavesAgain()
{
    QVERIFY(writeBytes(file, "[]"));
    BbsDirectory directory(temp->path());
    QVERIFY(!directory.load());
    // The same object loads again after the file was mended from outside. An object without lists
    // or entries is enough to pass, and success clears the old error and allows saving.
    QVERIFY(writeBytes(file, "{}"));
    QVERIFY(directory.load());
    QVERIFY(directory.error.isEmpty());
    QVERIFY2(directory.save(), qPrintable(directory.error));
}

QTEST_GUILESS_MAIN(TstBbsDirFile)
#include "tst_bbsdir_file.moc"
