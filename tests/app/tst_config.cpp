/*
 * Exercises the profile store Config, which keeps a profile as the JSON object root and writes it
 * to settings.json inside dir. The usual path is to write a settings file or none, call load(),
 * change the document through a setter, call save(), then compare the bytes on disk with error and
 * fileHash. fileHash is the SHA-256 of the bytes last loaded or saved, and the tests of two
 * stores, of deleted files and of failed writes all turn on when it changes. Tests that need files
 * make their own temporary folder, so none depends on files left by another.
 */
#include "app/config.h"
#include "app/fields.h"
#include "blocked_folders.h"

#include "profile_file.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Gives an empty array both for a missing file and for an empty one, so a test that must tell them
// apart also asks QFileInfo::exists.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file closes when the function returns, so the bytes are on disk before the caller loads
// them. QVERIFY returns from this helper only: after a failed open the test is marked as failed,
// but its next lines still run.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A failed stat leaves the zeroed struct as it is, so a missing path reads as mode 0 and cannot
// pass for 0700 or 0600.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Drops the file type and keeps the nine permission bits: 0100600 of a regular file becomes
    // 0600.
    return info.st_mode & 0777;
}

// The folder key is written even when no folder is given, then as empty text, while id is left out
// when empty. Rows that need a record without any folder key must build it by hand, because a
// missing folder and an empty one count as different.
QJsonObject named(const QString &name, const QString &folder = QString(), const QString &id = QString())
{
    QJsonObject record{{"name", name}, {"folder", folder}};
    if (!id.isEmpty())
        record.insert("id", id);
    return record;
}

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aNewProfileLoadsDefaultsAndWritesNothing();
    void theFirstSaveCreatesFolderAndFileWithPrivateModes_data();
    void theFirstSaveCreatesFolderAndFileWithPrivateModes();
    void aMinimalFileGetsEveryDefault();
    void missingGlobalKeysAreAddedAndForeignOnesKept();
    void damagedFilesLoadFalseWithTheirHash_data();
    void damagedFilesLoadFalseWithTheirHash();
    void aFileWithoutSessionsIsRefused();
    void aSecondStoreCannotOverwriteTheFirstsSave();
    void aHeldLockMakesSaveFailQuickly();
    void aFileDeletedByOthersIsWrittenAgain();
    void noSaveTouchesNothing();
    void aWriteCutShortFailsAndKeepsTheOldFile();
    void aFolderThatRefusesWritesIsNamedWithItsCause_data();
    void aFolderThatRefusesWritesIsNamedWithItsCause();
    void aFullDiskSaysSoAndKeepsTheOldFile();
    void existingButtonBarsAreLeftAlone();
    void commandsMarkedAsButtonsFormTheDefaultBar();
    void putSessionChecksNameAndDuplicates_data();
    void putSessionChecksNameAndDuplicates();
    void putSessionReplacesInPlaceAndGivesIds();
    void removeSessionKeepsTheRest();
    void effectiveLaysDefaultsUnderTheRecord();
    void bbsTemplateHoldsTwelveKeys();
    void relativeProfilePathsBecomeAbsolute();
};

void ConfigTest::aNewProfileLoadsDefaultsAndWritesNothing()
{
    QTemporaryDir temp;
    // The folder is named but not created, so the last check can tell whether load() made it.
    Config config(temp.filePath("profile"));
    QVERIFY(config.load());
    QCOMPARE(config.root.value("schema").toInt(), 1);
    QCOMPARE(config.root.value("global").toObject().size(), globalFields().size());
    QCOMPARE(config.root.value("defaults").toObject().value("name").toString(), QString("New session"));
    // Even without commands there is one bar with no buttons, so code that looks for a first bar
    // finds one after a load.
    QCOMPARE(config.root.value("buttonBars").toArray(),
             QJsonArray({QJsonObject{{"id", "default"}, {"name", "Default"}, {"buttons", QJsonArray()}}}));
    // An empty hash stands for "no file was read", which differs from the hash of an empty file.
    QVERIFY(config.fileHash.isEmpty());
    QVERIFY(!QFileInfo::exists(temp.filePath("profile")));
}

void ConfigTest::theFirstSaveCreatesFolderAndFileWithPrivateModes_data()
{
    QTest::addColumn<int>("umaskValue");
    QTest::newRow("umask 022") << 022;
    // With no umask at all, the private modes can only come from the code that creates the folder
    // and the file.
    QTest::newRow("umask 000") << 0;
}

void ConfigTest::theFirstSaveCreatesFolderAndFileWithPrivateModes()
{
    QFETCH(int, umaskValue);
    QTemporaryDir temp;
    const mode_t old = ::umask(mode_t(umaskValue));
    Config config(temp.filePath("nested/profile"));
    QVERIFY(config.load());
    // The result is kept and checked only after the umask is put back. The umask belongs to the
    // whole process, and a failing QVERIFY2 returns at once, which would leave it changed for
    // later rows.
    const bool saved = config.save();
    ::umask(old);
    QVERIFY2(saved, qPrintable(config.error));
    QCOMPARE(modeOf(config.dir), mode_t(0700));
    QCOMPARE(modeOf(config.dir + "/settings.json"), mode_t(0600));
    // The hash must match the bytes really on disk, or the next save would take the store's own
    // file for someone else's.
    QCOMPARE(config.fileHash,
             QCryptographicHash::hash(readBytes(config.dir + "/settings.json"), QCryptographicHash::Sha256));
    QVERIFY(!QFileInfo::exists(config.dir + "/settings.lock"));

    // A later save restores the modes someone loosened.
    QFile::setPermissions(config.dir, QFileDevice::Permissions(0x7777));
    // Nothing in the document has changed since the first save, so the modes are set on every
    // successful save and not only when there are edits.
    QVERIFY(config.save());
    QCOMPARE(modeOf(config.dir), mode_t(0700));
    QCOMPARE(modeOf(config.dir + "/settings.json"), mode_t(0600));
}

void ConfigTest::aMinimalFileGetsEveryDefault()
{
    QTemporaryDir temp;
    writeBytes(temp.filePath("settings.json"), R"({"schema": 1, "sessions": []})");
    Config config(temp.path());
    QVERIFY(config.load());
    QCOMPARE(config.root.value("global").toObject().value("tftpPort").toInt(), 1069);
    QVERIFY(config.root.value("commands").isArray());
    // Saving writes the filled-in defaults out, so the file gains the sections that load() had
    // added in memory.
    QVERIFY(config.save());
    const QJsonObject written = QJsonDocument::fromJson(readBytes(temp.filePath("settings.json"))).object();
    for (const char *key : {"global", "defaults", "folders", "commands", "snapshots", "credentials", "recent", "buttonBars"})
        QVERIFY2(written.contains(QLatin1String(key)), key);
    QCOMPARE(written.value("global").toObject().size(), globalFields().size());
}

void ConfigTest::missingGlobalKeysAreAddedAndForeignOnesKept()
{
    QTemporaryDir temp;
    writeBytes(temp.filePath("settings.json"),
               R"({"schema": 1, "sessions": [], "global": {"theme": "Light", "autosave": null, "extra": 7},
                   "futureKey": {"a": [1, 2]}})");
    Config config(temp.path());
    QVERIFY(config.load());
    const QJsonObject global = config.globals();
    QCOMPARE(global.value("theme").toString(), QString("Light"));
    QVERIFY(global.value("autosave").isNull());  // present values stay, whatever their type
    QCOMPARE(global.value("extra").toInt(), 7);
    QCOMPARE(global.value("recentCount").toInt(), 8);
    QVERIFY(config.save());
    const QJsonObject written = QJsonDocument::fromJson(readBytes(temp.filePath("settings.json"))).object();
    // A top-level key this program does not know survives load and save with its nested content,
    // so a profile from elsewhere loses nothing here.
    QCOMPARE(written.value("futureKey").toObject(), QJsonObject({{"a", QJsonArray({1, 2})}}));
}

// The schema must be the JSON number 1: text, a fraction and another whole number are refused just
// like bytes that do not parse to an object.
void ConfigTest::damagedFilesLoadFalseWithTheirHash_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("schema as text") << QByteArray(R"({"schema": "1", "sessions": []})");
    QTest::newRow("schema 1.5") << QByteArray(R"({"schema": 1.5, "sessions": []})");
    QTest::newRow("schema 2") << QByteArray(R"({"schema": 2, "sessions": []})");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("array") << QByteArray("[1, 2]");
    QTest::newRow("truncated") << QByteArray(R"({"schema": 1, "sessions": [)");
}

void ConfigTest::damagedFilesLoadFalseWithTheirHash()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir temp;
    writeBytes(temp.filePath("settings.json"), bytes);
    Config config(temp.path());
    QVERIFY(!config.load());
    QCOMPARE(config.error, QString("Settings are invalid or use an unsupported schema. Original file preserved."));
    // The hash is taken from the refused bytes too, so it is set although load() returned false.
    QCOMPARE(config.fileHash, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // After a refusal root still holds the global defaults, but the step that forms the button
    // bars has not run, so that key is absent.
    QCOMPARE(config.root.value("global").toObject().size(), globalFields().size());
    QVERIFY(!config.root.contains("buttonBars"));
    QCOMPARE(readBytes(temp.filePath("settings.json")), bytes);
}

// The list of sessions is checked apart from the schema: an object in place of the array has its
// own error text.
void ConfigTest::aFileWithoutSessionsIsRefused()
{
    QTemporaryDir temp;
    writeBytes(temp.filePath("settings.json"), R"({"schema": 1, "sessions": {}})");
    Config config(temp.path());
    QVERIFY(!config.load());
    QCOMPARE(config.error, QString("Settings session list is invalid."));
}

void ConfigTest::aSecondStoreCannotOverwriteTheFirstsSave()
{
    QTemporaryDir temp;
    // The file must exist before both stores load, so that they start from the same bytes and the
    // same hash.
    Config seed(temp.path());
    QVERIFY(seed.load());
    QVERIFY(seed.save());

    Config first(temp.path());
    Config second(temp.path());
    QVERIFY(first.load());
    QVERIFY(second.load());
    first.setFolders(QJsonArray({"Lab"}));
    QVERIFY(first.save());
    const QByteArray firstBytes = readBytes(temp.filePath("settings.json"));

    second.setFolders(QJsonArray({"Office"}));
    const QByteArray hashBefore = second.fileHash;
    // The second attempt matters: if a refused save took over the hash of the file it found,
    // trying again would overwrite the first store's work.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!second.save());
        QCOMPARE(second.error,
                 QString("This profile changed in another instance. Export your changes and reload before saving."));
    }
    QCOMPARE(second.fileHash, hashBefore);
    // A refused save keeps the unsaved edits in memory, which lets the user export them before
    // reloading.
    QCOMPARE(second.root.value("folders").toArray(), QJsonArray({"Office"}));
    QCOMPARE(readBytes(temp.filePath("settings.json")), firstBytes);

    QVERIFY(second.load());  // reloading takes the other instance's file
    QCOMPARE(second.root.value("folders").toArray(), QJsonArray({"Lab"}));
    // Reloading also took over the new hash, so this save meets a file it knows.
    QVERIFY(second.save());
}

void ConfigTest::aHeldLockMakesSaveFailQuickly()
{
    QTemporaryDir temp;
    Config config(temp.path());
    QVERIFY(config.load());
    // A second QLockFile on the same path is enough to play another instance, because the lock
    // counts per object and not per process.
    QLockFile other(temp.filePath("settings.lock"));
    QVERIFY(other.tryLock(0));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!config.save());
    // The bound leaves room for a short wait on the lock but not for one the user would feel as a
    // hang.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(config.error, QString("Another instance is saving this profile."));
    QVERIFY(!QFileInfo::exists(temp.filePath("settings.json")));
    other.unlock();
    QVERIFY(config.save());
}

// A missing file is no conflict, although the store still remembers the hash of the one it wrote:
// there is nothing of another instance to lose.
void ConfigTest::aFileDeletedByOthersIsWrittenAgain()
{
    QTemporaryDir temp;
    Config config(temp.path());
    QVERIFY(config.load());
    QVERIFY(config.save());
    QVERIFY(QFile::remove(temp.filePath("settings.json")));
    QVERIFY2(config.save(), qPrintable(config.error));
    QVERIFY(QFileInfo::exists(temp.filePath("settings.json")));
}

void ConfigTest::aWriteCutShortFailsAndKeepsTheOldFile()
{
    QTemporaryDir temp;
    Config config(temp.path());
    QVERIFY(config.load());
    QVERIFY(config.save());
    const QByteArray before = readBytes(temp.filePath("settings.json"));
    const QByteArray hashBefore = config.fileHash;
    config.setFolders(QJsonArray({"Lab"}));

    // A file-size limit stands in for a full disk; it stops root as well.
    struct rlimit saved {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that save() can report.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays as copied, so the process may raise the
    // soft one again afterwards without privileges.
    tiny.rlim_cur = 64;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &tiny) == 0);
    // The limit covers every file the process writes, test logs included, so it is lifted before
    // the first check can print or return.
    const bool ok = config.save();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    QVERIFY(!ok);
    QVERIFY(!config.error.isEmpty());
    QCOMPARE(readBytes(temp.filePath("settings.json")), before);
    // An unchanged hash still matches the unchanged old file, which is why the save below is not
    // refused as a conflict.
    QCOMPARE(config.fileHash, hashBefore);
    QVERIFY(config.save());  // the next save goes through
}

void ConfigTest::aFolderThatRefusesWritesIsNamedWithItsCause_data()
{
    QTest::addColumn<bool>("immutable");  // else a profile path that runs through a file
    QTest::addColumn<QString>("cause");
    QTest::newRow("immutable folder") << true << "Operation not permitted";
    QTest::newRow("folder under a file") << false << "Not a directory";
}

void ConfigTest::aFolderThatRefusesWritesIsNamedWithItsCause()
{
    QFETCH(bool, immutable);
    QFETCH(QString, cause);
    QTemporaryDir temp;
    QString profile = temp.filePath("profile");
    if (!immutable) {
        writeBytes(temp.filePath("plain-file"), "x");
        profile = temp.filePath("plain-file/profile");
    }
    Config config(profile);
    // Loading succeeds for both kinds of path, since a profile without a settings file is simply
    // new. The trouble shows only when saving.
    QVERIFY(config.load());
    std::unique_ptr<ImmutableFolder> locked;
    if (immutable) {
        locked = std::make_unique<ImmutableFolder>(profile);
        if (!locked->ready)
            QSKIP(qPrintable(locked->why));
    }
    config.setFolders(QJsonArray({"Lab"}));
    QVERIFY(!config.save());
    QVERIFY2(config.error.startsWith("Cannot save " + profile + "/settings.json: "), qPrintable(config.error));
    QVERIFY2(config.error.contains(cause), qPrintable(config.error));
    QVERIFY(!QFileInfo::exists(profile + "/settings.json"));
    // Releases the folder before the last save. In the row that runs through a plain file the
    // pointer is empty and this does nothing.
    locked.reset();
    if (immutable)
        QVERIFY2(config.save(), qPrintable(config.error));  // writable again, the same store saves
}

// A 64 KiB tmpfs filled to its last page; the old file must stay and the real
// cause must reach the user rather than the save file's own cancel text.
void ConfigTest::aFullDiskSaysSoAndKeepsTheOldFile()
{
    QTemporaryDir temp;
    const QString profile = temp.filePath("disk");
    FullDisk disk(profile);
    if (!disk.ready)
        QSKIP(qPrintable(disk.why));
    Config config(profile);
    QVERIFY(config.load());
    // This save has to fit before the disk is filled, because it makes the old file whose survival
    // is tested.
    QVERIFY2(config.save(), qPrintable(config.error));
    const QByteArray before = readBytes(profile + "/settings.json");
    QVERIFY(disk.fill());
    // The 200 names hold about 9,490 characters, more than two pages of 4 KiB, so the new document
    // cannot squeeze into leftover space.
    QJsonArray folders;
    for (int i = 0; i < 200; ++i)
        folders.append(QString("Folder %1 with a name long enough to need pages").arg(i));
    config.setFolders(folders);
    QVERIFY(!config.save());
    QVERIFY2(config.error.startsWith("Cannot save " + profile + "/settings.json"), qPrintable(config.error));
    QVERIFY2(config.error.contains("No space left on device"), qPrintable(config.error));
    QCOMPARE(readBytes(profile + "/settings.json"), before);
    // Listing hidden files too shows that the failed save left neither a temporary file nor its
    // lock behind.
    QCOMPARE(QDir(profile).entryList(QDir::Files | QDir::Hidden), QStringList({"filler", "settings.json"}));
}

void ConfigTest::noSaveTouchesNothing()
{
    QTemporaryDir temp;
    Config config(temp.filePath("never"));
    QVERIFY(config.load());
    config.noSave = true;
    // With noSave set, saving reports success without writing, so callers need no special case for
    // it.
    QVERIFY(config.save());
    QVERIFY(!QFileInfo::exists(temp.filePath("never")));
}

void ConfigTest::existingButtonBarsAreLeftAlone()
{
    QTemporaryDir temp;
    writeBytes(temp.filePath("settings.json"), R"({"schema": 1, "sessions": [], "buttonBars": null,
        "commands": [{"id": "c1", "button": true}]})");
    Config config(temp.path());
    QVERIFY(config.load());
    // The key being present is enough: a null is kept, and the command marked as a button does not
    // cause a bar to be formed.
    QVERIFY(config.root.value("buttonBars").isNull());
}

void ConfigTest::commandsMarkedAsButtonsFormTheDefaultBar()
{
    QTemporaryDir temp;
    writeBytes(temp.filePath("settings.json"), R"({"schema": 1, "sessions": [],
        "commands": [{"id": "c1", "button": true}, {"id": "c2"}, {"id": "c3", "button": true}]})");
    Config config(temp.path());
    QVERIFY(config.load());
    const QJsonObject bar = config.root.value("buttonBars").toArray().first().toObject();
    // The bar follows the order of the commands: c1 and c3 carry the mark and c2 does not, so the
    // buttons are c1, c3. The marks themselves stay on the commands.
    QCOMPARE(bar.value("buttons").toArray(), QJsonArray({"c1", "c3"}));
    QVERIFY(config.root.value("commands").toArray().first().toObject().value("button").toBool());
}

// Two sessions clash when name and folder are both equal, compared exactly: letter case and
// leading blanks count. The name check, by contrast, treats a name made of blanks as empty. A
// record with the id of a stored one replaces it and cannot clash with itself.
void ConfigTest::putSessionChecksNameAndDuplicates_data()
{
    QTest::addColumn<QJsonObject>("existing");
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("error");  // empty: stored
    QTest::newRow("blank name") << QJsonObject() << named("  ") << "A session needs a name.";
    QTest::newRow("missing name") << QJsonObject() << QJsonObject{{"host", "h"}} << "A session needs a name.";
    QTest::newRow("same name and folder") << named("Work", "Lab", "a") << named("Work", "Lab", "b")
                                          << "A session with this name already exists in the folder.";
    QTest::newRow("name differs in case") << named("work", "", "a") << named("Work", "", "b") << "";
    QTest::newRow("no trimming in comparison") << named("Work", "", "a") << named(" Work", "", "b") << "";
    QTest::newRow("other folder") << named("Work", "Lab", "a") << named("Work", "Office", "b") << "";
    QTest::newRow("missing folder equals only missing")
        << QJsonObject{{"id", "a"}, {"name", "Work"}} << QJsonObject{{"id", "b"}, {"name", "Work"}}
        << "A session with this name already exists in the folder.";
    QTest::newRow("missing folder is not empty folder")
        << QJsonObject{{"id", "a"}, {"name", "Work"}} << named("Work", "", "b") << "";
    QTest::newRow("same id replaces itself") << named("Work", "", "a") << named("Work", "", "a") << "";
}

void ConfigTest::putSessionChecksNameAndDuplicates()
{
    QFETCH(QJsonObject, existing);
    QFETCH(QJsonObject, record);
    QFETCH(QString, error);
    QTemporaryDir profile;
    Config config(profile.path());
    // An empty object in the existing column stands for a profile without sessions, not for one
    // empty session.
    QVERIFY(loadProfileDocument(config, {{"sessions", existing.isEmpty() ? QJsonArray() : QJsonArray({existing})}}));
    const QJsonObject before = config.root;
    const bool stored = config.putSession(record);
    QCOMPARE(stored, error.isEmpty());
    if (!stored) {
        QCOMPARE(config.error, error);
        QCOMPARE(config.root, before);
    }
}

void ConfigTest::putSessionReplacesInPlaceAndGivesIds()
{
    QTemporaryDir profile;
    Config config(profile.path());
    QVERIFY(loadProfileDocument(
        config, {{"sessions", QJsonArray({named("A", "", "1"), named("B", "", "2"), named("C", "", "3")})}}));
    QJsonObject changed = named("B2", "", "2");
    changed.insert("host", "example");
    QVERIFY(config.putSession(changed));
    // The record with id 2 keeps its place between A and C and is replaced whole, not merged with
    // the old one.
    QCOMPARE(config.sessions().at(1).toObject(), changed);
    QCOMPARE(config.sessions().size(), 3);

    const QJsonObject withoutId = named("D");
    QVERIFY(config.putSession(withoutId));
    QVERIFY(!withoutId.contains("id"));
    const QString id = config.sessions().last().toObject().value("id").toString();
    // A UUID as text has 32 hex digits and 4 hyphens, 36 in all. The form with braces would have
    // 38, which the next check also rules out.
    QCOMPARE(id.size(), 36);
    QVERIFY(!id.startsWith('{'));
    QCOMPARE(config.session(id).value("name").toString(), QString("D"));
}

void ConfigTest::removeSessionKeepsTheRest()
{
    QTemporaryDir profile;
    Config config(profile.path());
    QVERIFY(loadProfileDocument(
        config, {{"sessions", QJsonArray({named("A", "", "1"), named("B", "", "2"), named("A2", "", "1")})},
                 {"recent", QJsonArray({"1"})}}));
    // Removing an id that is not there counts as success and changes nothing.
    QVERIFY(config.removeSession("missing"));
    QCOMPARE(config.sessions().size(), 3);
    // Every record with this id goes, so A and A2 both disappear. The recent list is not touched
    // and still names the removed id.
    QVERIFY(config.removeSession("1"));
    QCOMPARE(config.sessions(), QJsonArray({named("B", "", "2")}));
    QCOMPARE(config.root.value("recent").toArray(), QJsonArray({"1"}));
}

// A record's own values win, the profile's defaults fill the gaps, and the id comes from the
// record, else from the defaults, else it is made fresh on each call.
void ConfigTest::effectiveLaysDefaultsUnderTheRecord()
{
    QTemporaryDir temp;
    Config config(temp.path());
    QVERIFY(config.load());
    const QJsonObject defaults = config.root.value("defaults").toObject();

    const QJsonObject telnet = config.effective(QJsonObject{{"protocol", "Telnet"}});
    QCOMPARE(telnet.value("protocol").toString(), QString("Telnet"));
    QCOMPARE(telnet.value("name").toString(), QString("New session"));
    QCOMPARE(telnet.value("id"), defaults.value("id"));
    for (const Field &row : sessionFields())
        QVERIFY2(telnet.contains(row.key), qPrintable(row.key));

    QJsonObject changedDefaults = defaults;
    changedDefaults.insert("fontSize", 20);
    changedDefaults.remove("id");
    config.setDefaults(changedDefaults);
    const QJsonObject a = config.effective(QJsonObject{{"fontSize", 9}});
    const QJsonObject b = config.effective(QJsonObject());
    QCOMPARE(a.value("fontSize").toInt(), 9);
    QCOMPARE(b.value("fontSize").toInt(), 20);
    QVERIFY(a.value("id").toString() != b.value("id").toString());  // fresh ids without a defaults id
    QCOMPARE(config.effective(QJsonObject{{"id", "keep"}}).value("id").toString(), QString("keep"));
}

void ConfigTest::bbsTemplateHoldsTwelveKeys()
{
    const QJsonObject preset = bbsTemplate();
    QCOMPARE(preset.size(), 12);
    QVERIFY(!preset.contains("id"));
    QCOMPARE(preset.value("resizeMode").toString(), QString("Scale font"));
    QCOMPARE(preset.value("encoding").toString(), QString("CP437"));
    // The fallback is true, so a missing key fails here just as a wrong value does.
    QCOMPARE(preset.value("backspaceDelete").toBool(true), false);
}

void ConfigTest::relativeProfilePathsBecomeAbsolute()
{
    // The folder of a Config made without a path ends in these two names, so they must be set
    // before it is constructed.
    QCoreApplication::setOrganizationName("CorvasoTerminal");
    QCoreApplication::setApplicationName("CorvasoTerminal");
    const Config config("some/./where/../profile");
    // Cleaning drops "." and lets "where/.." cancel out, which leaves some/profile below the
    // current folder.
    QCOMPARE(config.dir, QDir::currentPath() + "/some/profile");
    QVERIFY(Config().dir.endsWith("/CorvasoTerminal/CorvasoTerminal"));
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
