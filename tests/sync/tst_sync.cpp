/*
 * Drives Sync::run, which merges a profile's settings with a shared corvaso-sync.json, by letting
 * profiles take turns on one temporary folder and comparing settings, file bytes and the returned
 * SyncResult. A typical test seeds records on one side, calls share() to bring both sides and the
 * file to one common state, edits each side, and runs them in a chosen order. It then checks that
 * both settle alike and that a further run changes nothing. Run times are passed in as
 * milliseconds, and Config::clock can be set to date an edit, so stamps are exact numbers. The
 * helpers ahead of the tests read, edit or damage a profile's settings.
 */
#include "app/command_action.h"
#include "app/config.h"
#include "app/session_credentials.h"
#include "app/startup_tabs.h"
#include "sync/sync.h"
#include "terminal/keymap_rule.h"
#include "modal_driver.h"
#include "sessions/field_editor.h"
#include "window/window.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Two profiles (two Config objects on two temporary folders) stand for two
// computers; they share one temporary sync folder.

namespace {

// Fixed ids let a test spell out an item's key in the sync file: the kind, a colon and the id, as
// in "session:" + sessionId. A record counts as the same one on both computers when its id is the
// same, whatever its name.
const QString sessionId = QStringLiteral("5e551011-0000-4000-8000-000000000001");
const QString commandId = QStringLiteral("c0441a4d-0000-4000-8000-000000000002");
const QString credentialId = QStringLiteral("c4ede471-0000-4000-8000-000000000003");

// One computer's settings in a folder of their own. The order of the members matters: config is
// built from dir.path(), so dir must come first, and destruction in reverse order removes the
// folder only after the Config on it is gone.
struct Profile {
    QTemporaryDir dir;
    Config config{dir.path()};
};

// Gives a profile loaded from an empty folder, holding just what the program seeds, or null when
// the folder cannot be made or load() fails. Callers must check the pointer before they use it.
std::unique_ptr<Profile> newProfile()
{
    auto profile = std::make_unique<Profile>();
    // The folder is tested first, so load() is not called on a directory that was never created.
    if (!profile->dir.isValid() || !profile->config.load())
        return nullptr;
    return profile;
}

// A missing key, or a value that is not an array, reads as an empty array. That lets append()
// start a list the profile does not have yet.
QJsonArray list(const Config &config, const char *key)
{
    return config.root.value(QLatin1String(key)).toArray();
}

// Lists are written through the store's member for each record kind, as the program does.
void store(Config &config, const char *key, const QJsonArray &array)
{
    // Four keys have a branch here, and each hands over the whole new array. Another key, such as
    // a misspelt one or "buttonBars", ends the program through qFatal, so a test cannot go on
    // believing it has stored something.
    const QLatin1String name(key);
    if (name == QLatin1String("sessions"))
        config.setSessions(array);
    else if (name == QLatin1String("commands"))
        config.setCommands(array);
    else if (name == QLatin1String("credentials"))
        config.setCredentials(array);
    else if (name == QLatin1String("folders"))
        config.setFolders(array);
    else
        qFatal("no store member for %s", key);
}

// Reads the list, adds one value at the end and stores the whole list again. Nothing looks for a
// duplicate id. The value may be a plain string, as for "folders", or an object, as for the record
// lists.
void append(Config &config, const char *key, const QJsonValue &value)
{
    QJsonArray array = list(config, key);
    array.append(value);
    store(config, key, array);
}

// The first element of a list whose "id" is `id`; empty when there is none.
QJsonObject element(const Config &config, const char *key, const QString &id)
{
    // An element that is not an object reads as an empty object, so its id is empty and it can
    // match only an empty `id`. Tests rely on the empty result to show that a record is absent.
    for (const QJsonValue &value : list(config, key)) {
        if (value.toObject().value("id").toString() == id)
            return value.toObject();
    }
    return {};
}

// Sets one field in each record that has this id and stores the list even when none matched, so a
// wrong id fails silently here and shows up only in a later check. The record keeps its place in
// the list.
void edit(Config &config, const char *key, const QString &id, const QString &field, const QJsonValue &value)
{
    QJsonArray array = list(config, key);
    for (qsizetype i = 0; i < array.size(); ++i) {
        // `object` is a copy of the element, so the changed copy has to be put back with
        // replace(); inserting into it alone would leave the array as it was.
        QJsonObject object = array.at(i).toObject();
        if (object.value("id").toString() == id) {
            object.insert(field, value);
            array.replace(i, object);
        }
    }
    store(config, key, array);
}

// Rebuilds the list without the matching records. For a non-empty `id`, elements without an id are
// kept, and so is the order of the rest, so the only difference a sync can see is the deletion.
void remove(Config &config, const char *key, const QString &id)
{
    QJsonArray kept;
    for (const QJsonValue &value : list(config, key)) {
        if (value.toObject().value("id").toString() != id)
            kept.append(value);
    }
    store(config, key, kept);
}

// What becomes of a computer's record of the last merge: "removed", "not an object",
// "arrays", "foreign" (the other profile's) or "hash only" (as earlier versions wrote).
void spoilBaseline(Config &config, const Config &other, const QString &how)
{
    // Takes the state apart as copies, changes each baseline entry and puts the result back under
    // "syncState". The branches at the end write to config.root directly, with no store member in
    // between, since the point is a state that the program would not have written itself.
    QJsonObject state = config.root.value("syncState").toObject();
    QJsonObject entries = state.value("baseline").toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        // For "hash only" an entry keeps its hash and loses the record's data, so a later merge
        // can tell that a record changed but not which key did. For "arrays" each entry becomes a
        // two-element array of hash and stamp, which reads as an empty object.
        if (how == "hash only")
            entry.remove("data");
        it.value() = how == "arrays" ? QJsonValue(QJsonArray{entry.value("hash"), entry.value("modified")})
                                     : QJsonValue(entry);
    }
    state.insert("baseline", entries);
    // The hash-only form has no owner either, so both marks go together; the other forms of damage
    // leave the owner in the state they start from.
    if (how == "hash only")
        state.remove("owner");
    if (how == "removed")
        config.root.remove("syncState");
    else if (how == "not an object")
        config.root.insert("syncState", QJsonArray{state});
    else if (how == "foreign")
        config.root.insert("syncState", other.root.value("syncState"));
    else
        config.root.insert("syncState", state);
}

// One computer's sync against its own copy of the folder, trusting what it holds.
SyncResult runIn(Config &config, const QString &path, qint64 nowMs)
{
    // The first run passes no fingerprints, so what needs an answer comes back in `held`. An error
    // or an empty `held` ends the matter here, and the second run happens only when there is
    // something to allow.
    SyncResult result = Sync::run(config, path, nowMs);
    if (!result.error.isEmpty() || result.held.isEmpty())
        return result;
    QStringList trusted;
    for (const SyncHeld &held : std::as_const(result.held))
        trusted << held.fingerprint;
    // The second run uses the same time as the first, so both stamp alike. Changes are added up
    // and renames are joined, while error and held are those of the second run. Other fields of
    // the result, such as `damaged`, stay as the first run reported them.
    const SyncResult again = Sync::run(config, path, nowMs, trusted);
    result.changes += again.changes;
    result.error = again.error;
    result.held = again.held;
    result.renamed << again.renamed;  // the user is told what each run did
    return result;
}

// The smallest session the tests need: a host, which travels, and a shell, which stays on each
// computer. With one fixed id and name, two calls describe the same record with different
// contents.
QJsonObject session(const QString &host, const QString &shell)
{
    return QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", host}, {"shell", shell}};
}

// A list's records by id: each computer keeps its own order.
QMap<QString, QJsonObject> byId(const QJsonArray &array)
{
    // Two lists compare equal here when they hold the same records in different orders. If an id
    // occurs twice, the later record replaces the earlier one, so this view cannot show
    // duplicates.
    QMap<QString, QJsonObject> records;
    for (const QJsonValue &value : array)
        records.insert(value.toObject().value("id").toString(), value.toObject());
    return records;
}

// Keeps the order of the list, unlike byId(), for checks on where new records are placed.
QStringList ids(const QJsonArray &array)
{
    QStringList result;
    for (const QJsonValue &value : array)
        result.append(value.toObject().value("id").toString());
    return result;
}

} // namespace

// Each private slot is a test, except init() and those ending in _data, which supply the rows for
// the slot of the same name. The three pointers at the end are the shared state; init() replaces
// them before each test and each row, so no test may count on what an earlier one left.
class TstSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aBlankFolderSettingReadsAndChangesNothing();
    void aMissingFolderIsReportedAndChangesNothing();
    void theFirstRunWritesEveryLocalItemStampedNow();
    void theItemHashIsTheShaOfTheSortedCompactUtf8Text();
    void aRunWithNothingChangedLeavesTheFileByteForByte();
    void theWorkedExampleFlowsBothWays();
    void concurrentEditsAndDeletionsSettleAlikeOnBothComputers_data();
    void concurrentEditsAndDeletionsSettleAlikeOnBothComputers();
    void machineLocalKeysStayOnEachComputer();
    void newRemoteSessionsArriveAppendedInKeyOrder();
    void aFolderDeletedElsewhereIsDroppedAndSessionsStay();
    void remoteDefaultsReplaceLocalOnesExceptMachineLocalKeys();
    void aTombstoneLivesExactlyNinetyDays_data();
    void aTombstoneLivesExactlyNinetyDays();
    void aDamagedSyncFileIsLeftAloneAndNothingChanges_data();
    void aDamagedSyncFileIsLeftAloneAndNothingChanges();
    void anUnreadableSyncFileIsReported();
    void aNewerVersionNumberIsMergedAlike();
    void aFailedWriteKeepsTheMergedSettingsAndTheOldFile();
    void aFailedWriteOfAnEditIsRepairedByTheNextRun_data();
    void aFailedWriteOfAnEditIsRepairedByTheNextRun();
    void itemsOfUnknownKindsAreCarriedAndNeverDeleted();
    void elementsWithoutAnIdStayAndAreNotCounted();
    void machineLocalKeysWrittenElsewhereNeverComeIn();
    void forwardingThatArrivesSwitchedOnWaitsForTrust_data();
    void forwardingThatArrivesSwitchedOnWaitsForTrust();
    void aChangePastTheShownPartOfAnOptionWaitsForTrust();
    void credentialChangesHarmlessAloneAreHeldTogether_data();
    void credentialChangesHarmlessAloneAreHeldTogether();
    void keysNoTableDeclaresAreLeftOutAndNamed();
    void theSyncFileIsForItsOwnerOnly();
    void aProfileThatJoinsKeepsTheOtherComputersWork_data();
    void aProfileThatJoinsKeepsTheOtherComputersWork();
    void eachKeyGoesToTheComputerThatChangedIt_data();
    void eachKeyGoesToTheComputerThatChangedIt();
    void eachComputerKeepsItsOwnEditsOfTheDefaults_data();
    void eachComputerKeepsItsOwnEditsOfTheDefaults();
    void listsMergeItemByItem_data();
    void listsMergeItemByItem();
    void aJoiningComputersOwnButtonJoinsTheOtherComputersBar();
    void withoutAUsableBaselineEachSidesEditIsKept_data();
    void withoutAUsableBaselineEachSidesEditIsKept();
    void recordsCreatedWithOneNameOnBothSidesAreBothKept_data();
    void recordsCreatedWithOneNameOnBothSidesAreBothKept();
    void twoRecordsTheOtherComputerNamesAlikeKeepTheirNames();
    void aHeldItemNamesWhatOfThisComputersOwnWouldGo();
    void sameNameRecordsStillReachWhatNamedThemOnEveryComputer_data();
    void sameNameRecordsStillReachWhatNamedThemOnEveryComputer();
    void twoComputersWritingAtOnceKeepBothEdits_data();
    void twoComputersWritingAtOnceKeepBothEdits();
    void aStaleOrReseededFileUndoesNothing_data();
    void aStaleOrReseededFileUndoesNothing();
    void ownEditsOutliveALostBaseline_data();
    void ownEditsOutliveALostBaseline();
    void aDeletionAfterAFailedWriteIsNotUndone();
    void aFolderRefusingNewFilesKeepsTheOldFileWhole();
    void undeclaredKeysTravelWithoutRewrites();
    void aRemovedListItemIsForgottenAfterNinetyDays();
    void stampsInAFileAreReadLeniently();
    void stampsOfTheFileAreExactAndNeverAhead_data();
    void stampsOfTheFileAreExactAndNeverAhead();
    void aRestoreOutlivesADeletionFromAhead_data();
    void aRestoreOutlivesADeletionFromAhead();
    void anEditIsOrderedByWhenItWasMade_data();
    void anEditIsOrderedByWhenItWasMade();
    void aHandEditWithoutItsBaselineIsDatedByTheFile_data();
    void aHandEditWithoutItsBaselineIsDatedByTheFile();
    void equalStampReordersConvergeAndTheFileSettles();
    void aRefusedArrivalRenamesNothingOfThisComputer();
    void sameNameInTwoFoldersOpensWhatEachMakerMeant_data();
    void sameNameInTwoFoldersOpensWhatEachMakerMeant();

private:
    // The path at which Sync::run is expected to keep its file inside the folder it is given. The
    // name is fixed in these tests, so renaming the file in the program shows up here at once.
    QString syncFile() const { return folder->filePath("corvaso-sync.json"); }
    QByteArray fileBytes() const;
    QJsonObject file() const;
    void writeFile(const QByteArray &bytes) const;
    void writeItems(const QJsonObject &items) const;
    bool share(Profile &a, Profile &b, qint64 nowMs);
    SyncResult runWithoutWrites(Config &config, qint64 nowMs);
    SyncResult runTrusting(Config &config, qint64 nowMs);

    // Held by pointer so that init() can replace them. Assigning a new QTemporaryDir or Profile
    // destroys the old one, and that removes its directory from the disk.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<Profile> a;
    std::unique_ptr<Profile> b;
};

QByteArray TstSync::fileBytes() const
{
    // A file that is missing or cannot be opened gives an empty array rather than a failure. A
    // test that compares bytes before and after therefore has to make sure the first reading was
    // not empty, or the comparison could hold with no file at all.
    QFile in(syncFile());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QJsonObject TstSync::file() const
{
    // Text that does not parse gives an empty object, so a lookup in a missing or damaged file
    // yields undefined values and the comparison that follows fails, with no crash on the way.
    return QJsonDocument::fromJson(fileBytes()).object();
}

void TstSync::writeFile(const QByteArray &bytes) const
{
    // Truncating matters when the new text is shorter than the old, whose tail would otherwise
    // remain. A failed check leaves only this helper: the test is marked as failed, but its next
    // line still runs.
    QFile out(syncFile());
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(bytes), bytes.size());
}

// A sync file as another computer (or anyone who can write to the folder) leaves it.
void TstSync::writeItems(const QJsonObject &items) const
{
    // Replaces the whole file, so items and tombstones that were there before are gone and not
    // merely outdated. A test that wants to keep them must read them first and pass them in.
    writeFile(QJsonDocument(QJsonObject{{"format", "corvaso-sync"},
                                        {"version", 1},
                                        {"items", items},
                                        {"tombstones", QJsonObject()},
                                        {"by", "elsewhere"}})
                  .toJson());
}

// Both computers run once at the same time, then A once more, so that both
// baselines and the file hold the same items stamped `nowMs`.
bool TstSync::share(Profile &first, Profile &second, qint64 nowMs)
{
    // The runs stop at the first error. Only the error text is looked at, so an item that was held
    // back still gives true; tests whose records may need an answer use runTrusting() or check
    // afterwards that the record has arrived.
    const QString path = folder->path();
    return Sync::run(first.config, path, nowMs).error.isEmpty() && Sync::run(second.config, path, nowMs).error.isEmpty()
        && Sync::run(first.config, path, nowMs).error.isEmpty();
}

// A file-size limit makes every write fail, for root as well; reads still work.
SyncResult TstSync::runWithoutWrites(Config &config, qint64 nowMs)
{
    // Returned when the limit cannot be set. Its text does not begin with "Cannot write", so the
    // caller's check on the message fails and the test does not pass without having tried a
    // blocked write.
    SyncResult unlimited;
    unlimited.error = "the file-size limit cannot be set";
    struct rlimit saved {};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return unlimited;
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write fails with an error that the program can report. It is ignored
    // before the limit is lowered, so there is no moment at which a write could end the test.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit goes down, to 16 bytes, which is shorter than any sync file with its
    // format line. The hard limit stays as it was, and that is what allows the soft one to be
    // raised again without privileges.
    struct rlimit tiny = saved;
    tiny.rlim_cur = 16;
    if (setrlimit(RLIMIT_FSIZE, &tiny) != 0)
        return unlimited;
    const SyncResult result = Sync::run(config, folder->path(), nowMs);
    // The limit applies to the whole process, the test log included if it goes to a file, so it is
    // lifted straight after the run and before the signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);
    return result;
}

// A run whose user answers Yes to whatever it holds.
SyncResult TstSync::runTrusting(Config &config, qint64 nowMs)
{
    return runIn(config, folder->path(), nowMs);
}

// Qt Test calls this before each test function and each data row. Checks that fail here keep the
// test function from running, so the tests may use folder, a and b without checking for null.
void TstSync::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    a = newProfile();
    b = newProfile();
    QVERIFY(a && b);
}

void TstSync::aBlankFolderSettingReadsAndChangesNothing()
{
    // A record that has never been synced gives the run something to do, had it taken the blanks
    // for a folder. Comparing the whole root also shows that no "syncState" was started.
    append(a->config, "sessions", session("h", "/bin/sh"));
    const QJsonObject before = a->config.root;
    const SyncResult result = Sync::run(a->config, "  \t", 1000);
    QCOMPARE(result.changes, 0);
    QCOMPARE(result.error, QString());
    QCOMPARE(a->config.root, before);
}

void TstSync::aMissingFolderIsReportedAndChangesNothing()
{
    // Two levels are missing below a folder that does exist, so the run must neither create the
    // path nor fall back on the parent; the last check looks for a file in that parent.
    const QString missing = folder->filePath("not/there");
    const QJsonObject before = a->config.root;
    const SyncResult result = Sync::run(a->config, missing, 1000);
    QCOMPARE(result.error, "The sync folder " + QDir::toNativeSeparators(missing) + " does not exist.");
    QCOMPARE(result.changes, 0);
    QCOMPARE(a->config.root, before);
    QVERIFY(!QFile::exists(syncFile()));
}

void TstSync::theFirstRunWritesEveryLocalItemStampedNow()
{
    // The session and the credential carry keys that must stay here (shell, keyFile, logPath,
    // hasSecret) beside keys that travel. Comparing whole data objects further down shows both
    // what is written and what is left out.
    QJsonObject s = session("bbs.example", "/bin/zsh");
    s.insert("keyFile", "/home/a/.ssh/id_ed25519");
    s.insert("logPath", "/home/a/logs");
    append(a->config, "sessions", s);
    append(a->config, "credentials", QJsonObject{{"id", credentialId}, {"name", "K"}, {"username", "u"},
                                                 {"keyFile", "/k"}, {"hasSecret", true}});
    append(a->config, "commands", QJsonObject{{"id", commandId}, {"name", "C"}, {"text", "ls"}});
    append(a->config, "folders", "Work/BBS");

    const SyncResult result = Sync::run(a->config, folder->path(), 1000);
    QCOMPARE(result.error, QString());
    // `changes` counts what a run altered in this computer's settings. Sending items to the file
    // is not part of it, so a first run that writes six items still reports 0.
    QCOMPARE(result.changes, 0);

    const QJsonObject written = file();
    QCOMPARE(written.value("format").toString(), "corvaso-sync");
    QCOMPARE(written.value("version").toInt(), 1);
    // The run's time in UTC and whole seconds: 1000 ms after the epoch is one second past midnight
    // on the first day of 1970.
    QCOMPARE(written.value("written").toString(), "1970-01-01T00:00:01Z");
    QCOMPARE(written.value("by").toString(), QSysInfo::machineHostName());
    QCOMPARE(written.value("tombstones").toObject(), QJsonObject());
    const QJsonObject items = written.value("items").toObject();
    // keys() returns the names sorted, so the expected list has to be in alphabetical order and
    // not in the order in which the records were added. A folder's key is its path, since folders
    // have no id.
    QCOMPARE(items.keys(), (QStringList{"bar:default", "command:" + commandId, "credential:" + credentialId,
                                        "defaults:default", "folder:Work/BBS", "session:" + sessionId}));
    // What the program seeded and nobody touched is older than anything a user made.
    for (auto item = items.begin(); item != items.end(); ++item)
        QCOMPARE(item.value().toObject().value("modified").toInteger(),
                 item.key() == "bar:default" || item.key() == "defaults:default" ? 0 : 1000);
    // The id is missing from the data because the item's key already carries it. The shell, key
    // file and log path are missing because they belong to this computer.
    QCOMPARE(items.value("session:" + sessionId).toObject().value("data").toObject(),
             (QJsonObject{{"name", "S"}, {"host", "bbs.example"}}));
    QCOMPARE(items.value("credential:" + credentialId).toObject().value("data").toObject(),
             (QJsonObject{{"name", "K"}, {"username", "u"}}));
    QCOMPARE(items.value("folder:Work/BBS").toObject().value("data").toObject(),
             (QJsonObject{{"path", "Work/BBS"}}));
    const QJsonObject defaults = items.value("defaults:default").toObject().value("data").toObject();
    // Without this check an empty object would pass the loop below, which only looks for keys that
    // must be absent.
    QVERIFY(!defaults.isEmpty());
    for (const QString &key : Sync::localFields)
        QVERIFY2(!defaults.contains(key), qPrintable(key));

    const QJsonObject state = a->config.root.value("syncState").toObject();
    // The record of the last merge has one entry for each item in the file. A later run compares
    // against it to tell an edit or a deletion made here from one made elsewhere.
    QCOMPARE(state.value("baseline").toObject().keys(), items.keys());
    QCOMPARE(state.value("tombstones").toObject(), QJsonObject());
    // Ties the test to the number of machine-local keys. Adding or removing one changes what
    // leaves the computer, so the count has to be changed here as well, on purpose.
    QCOMPARE(Sync::localFields.size(), 16);
}

void TstSync::theItemHashIsTheShaOfTheSortedCompactUtf8Text()
{
    // Other computers compare these hashes: the digest of {"host":"h","name":"Zoë"}
    // in exactly that text, whatever order the keys were set in.
    QJsonObject s{{"name", QString::fromUtf8("Zo\xc3\xab")}, {"id", sessionId}, {"host", "h"}, {"device", "/dev/ttyS0"}};
    // The keys are set out of order, and two of them, id and device, must not enter the hashed
    // text. The name holds the two UTF-8 bytes c3 ab for its last letter, so hashing the text in
    // another encoding would give another digest.
    append(a->config, "sessions", s);
    QVERIFY(Sync::run(a->config, folder->path(), 1000).error.isEmpty());
    const QJsonObject baseline = a->config.root.value("syncState").toObject().value("baseline").toObject();
    // 32 hexadecimal digits, which is 16 bytes and shorter than a full SHA digest, so the stored
    // hash is a shortened one. Changing its length, the key order or the spacing would make the
    // computers disagree about records that are equal.
    QCOMPARE(baseline.value("session:" + sessionId).toObject().value("hash").toString(),
             "5767cb9c637bda946d116ee6d96569c2");
}

void TstSync::aRunWithNothingChangedLeavesTheFileByteForByte()
{
    append(a->config, "sessions", session("h", "/bin/sh"));
    QVERIFY(share(*a, *b, 1000));
    const QByteArray before = fileBytes();
    // fileBytes() returns nothing for a missing file, so this makes sure that there is something
    // to compare.
    QVERIFY(!before.isEmpty());
    for (Profile *profile : {a.get(), b.get()}) {
        const QJsonObject settings = profile->config.root;
        // The clock has moved from 1000 to 99000. If a quiet run refreshed the file's "written"
        // time or its writer, the bytes would differ, and a file-sync service would pass a new
        // file around after each run.
        const SyncResult result = Sync::run(profile->config, folder->path(), 99000);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.changes, 0);
        QCOMPARE(fileBytes(), before);
        QCOMPARE(profile->config.root, settings);  // nothing to save either
    }
}

void TstSync::theWorkedExampleFlowsBothWays()
{
    append(a->config, "sessions", session("old.example", "/bin/bash"));
    append(a->config, "commands", QJsonObject{{"id", commandId}, {"name", "C"}, {"text", "uptime"}});
    QCOMPARE(Sync::run(a->config, folder->path(), 1000).changes, 0);
    // The bar and the defaults that both programs seeded are alike or older than a user's work, so
    // they are not counted as changes; just the session and the command are.
    QCOMPARE(Sync::run(b->config, folder->path(), 1000).changes, 2);  // B takes S and C
    edit(b->config, "sessions", sessionId, "shell", "/bin/zsh");     // B's own machine-local keys
    edit(b->config, "sessions", sessionId, "keyFile", "/home/b/key");

    edit(a->config, "sessions", sessionId, "host", "new.example");
    SyncResult result = Sync::run(a->config, folder->path(), 5000);
    // The edit was made here, so it is not counted as a change; it shows in the file as a new
    // stamp, 5000, on the session alone.
    QCOMPARE(result.changes, 0);
    QCOMPARE(file().value("items").toObject().value("session:" + sessionId).toObject().value("modified").toInteger(),
             5000);

    // B now has something to give and something to take. One run both publishes the deletion and
    // brings in A's new host, and only the latter is counted.
    remove(b->config, "commands", commandId);
    result = Sync::run(b->config, folder->path(), 6000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.changes, 1);
    const QJsonObject sOnB = element(b->config, "sessions", sessionId);
    QCOMPARE(sOnB.value("host").toString(), "new.example");
    QCOMPARE(sOnB.value("shell").toString(), "/bin/zsh");
    QCOMPARE(sOnB.value("keyFile").toString(), "/home/b/key");
    QCOMPARE(list(b->config, "commands"), QJsonArray());

    const QJsonObject written = file();
    QVERIFY(!written.value("items").toObject().contains("command:" + commandId));
    QCOMPARE(written.value("items").toObject().value("session:" + sessionId).toObject().value("modified").toInteger(),
             5000);
    // A deletion is recorded as the item's key with the time of the run that noticed it, here
    // 6000, while the item itself leaves the file. The record is needed so that A, which still
    // holds the command, deletes it and does not send it again.
    QCOMPARE(written.value("tombstones").toObject(), (QJsonObject{{"command:" + commandId, 6000}}));

    // A's run changes A's settings but has nothing to add to the file. Identical bytes show that
    // taking something in does not lead to a rewrite.
    const QByteArray bytesAfterB = fileBytes();
    result = Sync::run(a->config, folder->path(), 7000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.changes, 1);
    QCOMPARE(list(a->config, "commands"), QJsonArray());
    QCOMPARE(element(a->config, "sessions", sessionId).value("shell").toString(), "/bin/bash");
    QCOMPARE(fileBytes(), bytesAfterB);
}

void TstSync::concurrentEditsAndDeletionsSettleAlikeOnBothComputers_data()
{
    // Each row gives what happens on either side after a shared start, with the time passed to
    // that computer's run. A always runs first, so a row in which timeB is smaller than timeA
    // separates the order of the stamps from the order of the runs.
    QTest::addColumn<QString>("onA");   // "edit x", "edit y", "delete" or "none"
    QTest::addColumn<qint64>("timeA");
    QTest::addColumn<QString>("onB");
    QTest::addColumn<qint64>("timeB");  // B runs after A
    QTest::addColumn<QString>("host");  // what both end with; empty: S is gone

    QTest::newRow("the later edit wins") << "edit x" << 5000LL << "edit y" << 6000LL << "y.example";
    QTest::newRow("the later stamp wins though it ran first") << "edit x" << 6000LL << "edit y" << 5000LL << "x.example";
    // This row and the next swap the two edits between the computers and still end with x.example.
    // With equal stamps the winner depends on the contents alone, so both sides can work it out
    // without knowing who ran first.
    QTest::newRow("equal times: the greater hash wins") << "edit y" << 5000LL << "edit x" << 5000LL << "x.example";
    QTest::newRow("equal times, other way round") << "edit x" << 5000LL << "edit y" << 5000LL << "x.example";
    QTest::newRow("an unchanged copy follows the edit") << "edit y" << 5000LL << "none" << 6000LL << "y.example";
    QTest::newRow("a deletion reaches the other computer") << "delete" << 5000LL << "none" << 6000LL << "";
    // At equal times a deletion beats an edit. The rule has to be fixed one way, or one computer
    // could keep the session while the other removes it.
    QTest::newRow("a deletion and an edit at one time: deleted") << "delete" << 5000LL << "edit y" << 5000LL << "";
    QTest::newRow("an edit after the deletion brings it back") << "delete" << 5000LL << "edit y" << 6000LL << "y.example";
    QTest::newRow("an edit before the deletion is deleted") << "edit y" << 5000LL << "delete" << 6000LL << "";
    // B runs second, but its deletion is stamped 4000 and A's edit 5000, so the session comes back
    // on B as well.
    QTest::newRow("a deletion stamped before the edit loses") << "edit x" << 5000LL << "delete" << 4000LL << "x.example";
}

void TstSync::concurrentEditsAndDeletionsSettleAlikeOnBothComputers()
{
    QFETCH(QString, onA);
    QFETCH(qint64, timeA);
    QFETCH(QString, onB);
    QFETCH(qint64, timeB);
    QFETCH(QString, host);

    append(a->config, "sessions", session("start.example", "/bin/bash"));
    QVERIFY(share(*a, *b, 1000));
    QCOMPARE(element(b->config, "sessions", sessionId).value("host").toString(), "start.example");

    // "edit x" becomes the host "x.example": mid(5) cuts off the word and its blank. "none"
    // matches neither branch and leaves the computer as it is.
    const auto act = [](Config &config, const QString &action) {
        if (action == "delete")
            remove(config, "sessions", sessionId);
        else if (action.startsWith("edit "))
            edit(config, "sessions", sessionId, "host", action.mid(5) + ".example");
    };
    // Each computer acts just before its own run, and B acts without having seen A's change. The
    // two runs at 10000 then let A take in what B wrote and B confirm the result.
    act(a->config, onA);
    QVERIFY(Sync::run(a->config, folder->path(), timeA).error.isEmpty());
    act(b->config, onB);
    QVERIFY(Sync::run(b->config, folder->path(), timeB).error.isEmpty());
    QVERIFY(Sync::run(a->config, folder->path(), 10000).error.isEmpty());
    QVERIFY(Sync::run(b->config, folder->path(), 10000).error.isEmpty());

    for (Profile *profile : {a.get(), b.get()}) {
        const QJsonObject s = element(profile->config, "sessions", sessionId);
        QCOMPARE(s.value("host").toString(), host);
        // The size is checked as well as the host, since a merge could bring the session back
        // twice or leave an empty element behind.
        QCOMPARE(list(profile->config, "sessions").size(), host.isEmpty() ? 0 : 1);
    }
    // Once settled, neither computer may find anything left to do. If they disagreed about the
    // winner, each run would change the file again.
    const QByteArray settled = fileBytes();
    QCOMPARE(Sync::run(a->config, folder->path(), 11000).changes, 0);
    QCOMPARE(Sync::run(b->config, folder->path(), 11000).changes, 0);
    QCOMPARE(fileBytes(), settled);
}

void TstSync::machineLocalKeysStayOnEachComputer()
{
    // B is to end up with its own values for the machine-local keys while the shared keys follow
    // A. The key file is set on both sides of the credential and the working directory on both
    // sides of the session, so a value that crossed over would be seen.
    QJsonObject s = session("h", "/bin/bash");
    s.insert("workingDirectory", "/home/a");
    append(a->config, "sessions", s);
    append(a->config, "credentials", QJsonObject{{"id", credentialId}, {"name", "K"}, {"username", "old"},
                                                 {"keyFile", "/home/a/key"}, {"hasSecret", true}});
    QVERIFY(share(*a, *b, 1000));
    QCOMPARE(element(b->config, "credentials", credentialId),
             (QJsonObject{{"id", credentialId}, {"name", "K"}, {"username", "old"}}));  // arrives without them
    QVERIFY(!element(b->config, "sessions", sessionId).contains("workingDirectory"));

    // The first pair names its type in full so that the braced list gets a type the loop can use;
    // the pairs after it follow that type. Some keys are new on B and others replace a value it
    // already has.
    for (const auto &[key, value] : {std::pair<QString, QString>{"shell", "/bin/zsh"}, {"keyFile", "/b/key"},
                                     {"workingDirectory", "/home/b"}, {"logPath", "/b/logs"}, {"device", "/dev/ttyUSB0"}})
        edit(b->config, "sessions", sessionId, key, value);
    edit(b->config, "credentials", credentialId, "keyFile", "/home/b/key");
    edit(b->config, "credentials", credentialId, "hasSecret", false);
    // That nothing was sent is shown at the end, where the file is searched for paths; here B's
    // run must simply not count its own edits as changes.
    QCOMPARE(Sync::run(b->config, folder->path(), 2000).changes, 0);  // local-only edits do not travel

    edit(a->config, "sessions", sessionId, "host", "moved.example");
    edit(a->config, "credentials", credentialId, "username", "new");
    QCOMPARE(Sync::run(a->config, folder->path(), 3000).changes, 0);
    // One change each for the session and the credential, both edited on A.
    QCOMPARE(Sync::run(b->config, folder->path(), 4000).changes, 2);

    const QJsonObject sOnB = element(b->config, "sessions", sessionId);
    QCOMPARE(sOnB.value("host").toString(), "moved.example");
    QCOMPARE(sOnB.value("shell").toString(), "/bin/zsh");
    QCOMPARE(sOnB.value("keyFile").toString(), "/b/key");
    QCOMPARE(sOnB.value("workingDirectory").toString(), "/home/b");
    QCOMPARE(sOnB.value("logPath").toString(), "/b/logs");
    QCOMPARE(sOnB.value("device").toString(), "/dev/ttyUSB0");
    QCOMPARE(sOnB.value("id").toString(), sessionId);
    const QJsonObject kOnB = element(b->config, "credentials", credentialId);
    QCOMPARE(kOnB.value("username").toString(), "new");
    QCOMPARE(kOnB.value("keyFile").toString(), "/home/b/key");
    // Compared with a false value and not through toBool(), because a missing key would also read
    // as false there. A's credential still says true, so this also shows that A's value did not
    // come across.
    QCOMPARE(kOnB.value("hasSecret"), QJsonValue(false));
    QCOMPARE(element(a->config, "sessions", sessionId).value("workingDirectory").toString(), "/home/a");
    // Each home path used above begins with "/home/", on A and on B alike, so one search covers
    // the values of both computers, whatever key they might have been stored under.
    QVERIFY(!fileBytes().contains("/home/"));
}

void TstSync::newRemoteSessionsArriveAppendedInKeyOrder()
{
    // "zzz" sorts after the arriving ids, yet it must stay first: a merge may not reorder what the
    // user already has. A adds its three in the order ccc, aaa, bbb, so B can only arrive at aaa,
    // bbb, ccc by sorting the keys.
    append(b->config, "sessions", QJsonObject{{"id", "zzz"}, {"name", "B's own"}});
    for (const char *id : {"ccc", "aaa", "bbb"})
        append(a->config, "sessions", QJsonObject{{"id", id}, {"name", id}, {"shell", "/bin/a-only"}});
    QVERIFY(Sync::run(a->config, folder->path(), 1000).error.isEmpty());
    const SyncResult result = Sync::run(b->config, folder->path(), 2000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.changes, 3);
    QCOMPARE(ids(list(b->config, "sessions")), (QStringList{"zzz", "aaa", "bbb", "ccc"}));
    // The record is compared whole to show that A's shell did not arrive with it.
    QCOMPARE(element(b->config, "sessions", "aaa"), (QJsonObject{{"id", "aaa"}, {"name", "aaa"}}));
}

void TstSync::aFolderDeletedElsewhereIsDroppedAndSessionsStay()
{
    append(a->config, "folders", "Keep");
    append(a->config, "folders", "Gone");
    // The session names the folder that is about to go. A folder is an item of its own, so its
    // deletion must not touch the records that mention it.
    QJsonObject s = session("h", "/bin/sh");
    s.insert("folder", "Gone");
    append(a->config, "sessions", s);
    QVERIFY(share(*a, *b, 1000));
    // A holds Keep before Gone, while B lists them in the order of their keys, because they
    // arrived in a single run.
    QCOMPARE(list(b->config, "folders"), (QJsonArray{"Gone", "Keep"}));  // key order

    a->config.setFolders(QJsonArray{"Keep"});
    QVERIFY(Sync::run(a->config, folder->path(), 2000).error.isEmpty());
    const SyncResult result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.changes, 1);
    QCOMPARE(list(b->config, "folders"), QJsonArray{"Keep"});
    // The session keeps the name of a folder that is no longer listed. Clearing it would be an
    // edit nobody made, and it would travel back to A.
    QCOMPARE(element(b->config, "sessions", sessionId).value("folder").toString(), "Gone");
}

void TstSync::remoteDefaultsReplaceLocalOnesExceptMachineLocalKeys()
{
    QVERIFY(share(*a, *b, 1000));
    // Each computer sets its own shell in the defaults, and A also changes the rows. B has to take
    // the rows and nothing else.
    QJsonObject defaultsB = b->config.root.value("defaults").toObject();
    defaultsB.insert("shell", "/bin/b-shell");
    b->config.setDefaults(defaultsB);
    // The id inside the defaults belongs to the profile. It is noted here because a merge that
    // replaced the whole object would bring in A's.
    const QString idB = defaultsB.value("id").toString();
    QCOMPARE(Sync::run(b->config, folder->path(), 1500).changes, 0);

    QJsonObject defaultsA = a->config.root.value("defaults").toObject();
    defaultsA.insert("rows", 50);
    defaultsA.insert("shell", "/bin/a-shell");
    a->config.setDefaults(defaultsA);
    QVERIFY(Sync::run(a->config, folder->path(), 2000).error.isEmpty());
    QCOMPARE(Sync::run(b->config, folder->path(), 3000).changes, 1);
    const QJsonObject merged = b->config.root.value("defaults").toObject();
    QCOMPARE(merged.value("rows").toInt(), 50);
    QCOMPARE(merged.value("shell").toString(), "/bin/b-shell");
    QCOMPARE(merged.value("id").toString(), idB);
    // Keeping its own shell and id must not look like a difference to B, or B would report or
    // write something in each run.
    QCOMPARE(Sync::run(b->config, folder->path(), 4000).changes, 0);
}

void TstSync::aTombstoneLivesExactlyNinetyDays_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("kept");

    // A day has 86400000 ms, so 90 days are 7776000000 ms. The last two rows lie one millisecond
    // apart on either side of the limit: an age equal to it is still kept.
    QTest::newRow("one day") << 86400000LL << true;
    QTest::newRow("exactly 90 days") << 7776000000LL << true;
    QTest::newRow("90 days and 1 ms") << 7776000001LL << false;
}

void TstSync::aTombstoneLivesExactlyNinetyDays()
{
    QFETCH(qint64, age);
    QFETCH(bool, kept);
    // The deletion is written into the file by hand with this time, far later than the item's
    // stamp of 1000, so as long as the tombstone counts it beats the item. The run's time is then
    // chosen so that the tombstone is exactly `age` old.
    const qint64 deleted = 1700000000000LL;
    const QString key = "command:" + commandId;
    append(a->config, "commands", QJsonObject{{"id", commandId}, {"name", "C"}});
    QVERIFY(Sync::run(a->config, folder->path(), 1000).error.isEmpty());  // item stamped 1000
    QJsonObject written = file();
    written.insert("tombstones", QJsonObject{{key, deleted}});
    writeFile(QJsonDocument(written).toJson());

    const SyncResult result = Sync::run(a->config, folder->path(), deleted + age);
    QCOMPARE(result.error, QString());
    const QJsonObject tombstones = a->config.root.value("syncState").toObject().value("tombstones").toObject();
    QCOMPARE(tombstones.contains(key), kept);
    QCOMPARE(file().value("tombstones").toObject().contains(key), kept);
    // A live tombstone deletes the older item; an expired one lets it come back.
    QCOMPARE(list(a->config, "commands").size(), kept ? 0 : 1);
    // With the tombstone alive the command is removed here, which is one change. Once it has
    // expired it is dropped before it can act, so the command stays and nothing changes.
    QCOMPARE(result.changes, kept ? 1 : 0);
}

void TstSync::aDamagedSyncFileIsLeftAloneAndNothingChanges_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("writer");  // the computer the message names as the last writer

    // Most of these could be read as an empty file, and a run that did so would overwrite what is
    // there or take missing items for deletions. Each has to be refused as a whole.
    QTest::newRow("zero bytes") << QByteArray() << QString();
    QTest::newRow("not json") << QByteArray("{\"format\": \"corvaso-sync\", \"items\": {") << QString();
    QTest::newRow("a json array") << QByteArray("[{\"format\": \"corvaso-sync\"}]") << QString();
    QTest::newRow("another format") << QByteArray("{\"format\": \"other-sync\", \"items\": {}}\n") << QString();
    QTest::newRow("no format") << QByteArray("{\"version\": 1, \"items\": {}, \"tombstones\": {}}") << QString();
    QTest::newRow("format not a text") << QByteArray("{\"format\": 1}") << QString();
    // The text stops in the middle of "items", so it is not valid JSON, yet the writer's name
    // stands before the break and can still be found for the message.
    QTest::newRow("cut off after its writer")
        << QByteArray("{\n    \"by\": \"laptop-7.example\",\n    \"format\": \"corvaso-sync\",\n    \"items\": {")
        << "laptop-7.example";
    // The name contains markup and is no host name, so the message must leave it out and not show
    // text of the file's choosing.
    QTest::newRow("a writer that is no host name")
        << QByteArray("{\"by\": \"<b>x</b>\", \"format\": 2}") << QString();
}

void TstSync::aDamagedSyncFileIsLeftAloneAndNothingChanges()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, writer);
    append(a->config, "sessions", session("h", "/bin/sh"));
    QVERIFY(Sync::run(a->config, folder->path(), 1000).error.isEmpty());
    remove(a->config, "sessions", sessionId);  // a pending local deletion must stay pending
    writeFile(bytes);
    const QJsonObject before = a->config.root;

    // The session has been deleted here but the deletion has not been synced yet. A failed run
    // that updated the record of the last merge would lose that, and the equality of the whole
    // root below rules it out.
    const SyncResult result = Sync::run(a->config, folder->path(), 2000);
    QCOMPARE(result.error, QDir::toNativeSeparators(syncFile())
                               + " is not a Corvaso sync file (or is damaged); it was left alone."
                               + (writer.isEmpty() ? QString() : " It was last written by " + writer + ".")
                               + " To sync again, move it out of the sync folder (or delete it) on one computer: "
                                 "the first computer that syncs then writes it anew from its own settings, and the "
                                 "others merge theirs into it.");
    QCOMPARE(result.changes, 0);
    QCOMPARE(fileBytes(), bytes);
    QCOMPARE(a->config.root, before);
    // Hidden files are listed too, so that a temporary file left behind by a write that should not
    // have begun would be noticed.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"corvaso-sync.json"});

    // Once the user clears it, the next computer to sync writes it anew, and the others
    // merge theirs into it.
    append(b->config, "commands", QJsonObject{{"id", commandId}, {"label", "B's"}, {"type", "Menu"}, {"value", "copy"}});
    // This follows the advice in the message. A writes the file from its own settings at 3000, B
    // adds its command at 4000, and A takes it at 5000.
    QVERIFY(QFile::remove(syncFile()));
    QCOMPARE(Sync::run(a->config, folder->path(), 3000).error, QString());
    QCOMPARE(Sync::run(b->config, folder->path(), 4000).error, QString());
    QCOMPARE(Sync::run(a->config, folder->path(), 5000).error, QString());
    QVERIFY(element(a->config, "commands", commandId).contains("label"));
    // The deletion made before the damage was still pending, and it is honoured in the new file:
    // the session does not come back.
    QVERIFY(!file().value("items").toObject().contains("session:" + sessionId));
}

void TstSync::anUnreadableSyncFileIsReported()
{
    // A folder where the file should be cannot be opened for reading, even by root.
    QVERIFY(QDir(folder->path()).mkdir("corvaso-sync.json"));
    // The directory in the file's place makes opening fail without any change to permissions, so
    // the test behaves the same for every user.
    const QJsonObject before = a->config.root;
    const SyncResult result = Sync::run(a->config, folder->path(), 1000);
    QVERIFY2(result.error.startsWith("Cannot read " + QDir::toNativeSeparators(syncFile()) + ": "),
             qPrintable(result.error));
    // The fixed words and the path account for the length on the right. A longer message means
    // that a reason from the system follows the colon.
    QVERIFY(result.error.size() > QStringLiteral("Cannot read : ").size() + syncFile().size());
    QCOMPARE(a->config.root, before);
}

void TstSync::aNewerVersionNumberIsMergedAlike()
{
    // The file has neither tombstones nor a writer, and its version is 2. The item must still be
    // read, so a missing part counts as empty and the version number does not stop the merge.
    const QJsonObject remote{{"modified", 900}, {"data", QJsonObject{{"name", "R"}}}};
    writeFile(QJsonDocument(QJsonObject{{"format", "corvaso-sync"},
                                        {"version", 2},
                                        {"items", QJsonObject{{"session:remote-1", remote}}}})
                  .toJson());
    const SyncResult result = Sync::run(a->config, folder->path(), 1000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.changes, 1);
    QCOMPARE(element(a->config, "sessions", "remote-1"), (QJsonObject{{"id", "remote-1"}, {"name", "R"}}));
    // The file was written back with the number this program uses, which takes the place of the
    // higher one it had read.
    QCOMPARE(file().value("version").toInt(), 1);
}

void TstSync::aFailedWriteKeepsTheMergedSettingsAndTheOldFile()
{
    append(b->config, "sessions", session("from-b.example", "/bin/sh"));
    QVERIFY(Sync::run(b->config, folder->path(), 1000).error.isEmpty());
    const QByteArray before = fileBytes();
    // Without a record of its own A would have nothing to write, and the blocked write would never
    // be attempted.
    append(a->config, "commands", QJsonObject{{"id", commandId}, {"name", "new on A"}});

    const SyncResult result = runWithoutWrites(a->config, 2000);
    QVERIFY2(result.error.startsWith("Cannot write " + QDir::toNativeSeparators(syncFile()) + ": "),
             qPrintable(result.error));
    // B's session has been merged into A's settings although the file could not be written. Taking
    // in and writing out are separate, and the failure of the second does not undo the first.
    QCOMPARE(result.changes, 1);
    QCOMPARE(element(a->config, "sessions", sessionId).value("host").toString(), "from-b.example");
    QVERIFY2(result.error.size() > QStringLiteral("Cannot write : ").size() + syncFile().size(),
             qPrintable(result.error));  // the system's reason follows
    QCOMPARE(fileBytes(), before);
    // The old file is whole and has no second file beside it, so a failed write must clear away
    // whatever it had started.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"corvaso-sync.json"});

    // The next run compares against the file as it still is and repairs it.
    const SyncResult retry = Sync::run(a->config, folder->path(), 3000);
    QCOMPARE(retry.error, QString());
    // B's session already arrived in the failed run, so the retry has nothing to take in; it only
    // adds A's command to the file.
    QCOMPARE(retry.changes, 0);
    QVERIFY(file().value("items").toObject().contains("command:" + commandId));
}

void TstSync::aFailedWriteOfAnEditIsRepairedByTheNextRun_data()
{
    QTest::addColumn<bool>("otherEdits");  // A edits another key of the session meanwhile
    QTest::newRow("only here") << false;
    QTest::newRow("and another key over there") << true;
}

// B's folder refuses writes (a read-only mount, a full disk) while it syncs an edit.
void TstSync::aFailedWriteOfAnEditIsRepairedByTheNextRun()
{
    QFETCH(bool, otherEdits);
    append(a->config, "sessions", session("h.example", "/bin/sh"));
    QVERIFY(share(*a, *b, 1000));
    // The edit is on B and in no file. If the failed run recorded it as already shared, the next
    // run would see a difference from the file and take the old description back.
    edit(b->config, "sessions", sessionId, "description", "edited on B");
    const SyncResult failed = runWithoutWrites(b->config, 2000);
    QVERIFY2(failed.error.startsWith("Cannot write "), qPrintable(failed.error));
    if (otherEdits) {
        edit(a->config, "sessions", sessionId, "host", "moved.example");
        QCOMPARE(Sync::run(a->config, folder->path(), 2500).error, QString());
    }

    const SyncResult repaired = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(repaired.error, QString());
    // When A has moved the host meanwhile, B takes that one key and sends its description in the
    // same run; otherwise it only sends. Both edits are on one session, so this also shows that
    // keys are merged one by one after a failed write.
    QCOMPARE(repaired.changes, otherEdits ? 1 : 0);
    QCOMPARE(Sync::run(a->config, folder->path(), 4000).error, QString());
    for (Profile *profile : {a.get(), b.get()}) {
        const QJsonObject s = element(profile->config, "sessions", sessionId);
        QCOMPARE(s.value("description").toString(), "edited on B");
        QCOMPARE(s.value("host").toString(), otherEdits ? "moved.example" : "h.example");
    }
    const QByteArray settled = fileBytes();
    QCOMPARE(Sync::run(b->config, folder->path(), 5000).changes, 0);
    QCOMPARE(fileBytes(), settled);
}

void TstSync::itemsOfUnknownKindsAreCarriedAndNeverDeleted()
{
    // "widget" stands for a kind that this program does not know. It has a key, a stamp and data
    // like any other item, so it can be carried without being understood.
    const QJsonObject widget{{"modified", 500}, {"data", QJsonObject{{"size", 3}}}};
    writeFile(QJsonDocument(QJsonObject{{"format", "corvaso-sync"},
                                        {"version", 1},
                                        {"items", QJsonObject{{"widget:w1", widget}}},
                                        {"tombstones", QJsonObject()}})
                  .toJson());
    // Three runs are needed: after the first, the item is in the record of the last merge but in
    // no local list. To a merge that did not treat unknown kinds apart, that looks like a deletion
    // made here, and it would write a tombstone.
    for (qint64 now : {1000, 2000, 3000}) {
        const SyncResult result = Sync::run(a->config, folder->path(), now);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.changes, 0);
    }
    QCOMPARE(file().value("items").toObject().value("widget:w1").toObject(), widget);
    QCOMPARE(file().value("tombstones").toObject(), QJsonObject());
    QVERIFY(a->config.root.value("syncState").toObject().value("baseline").toObject().contains("widget:w1"));
}

void TstSync::elementsWithoutAnIdStayAndAreNotCounted()
{
    append(a->config, "sessions", session("h", "/bin/sh"));
    QVERIFY(share(*a, *b, 1000));
    // Records typed into the settings by hand may have no id, or an empty one. Without an id there
    // is no item key, so they cannot be matched with anything on the other computer and have to
    // stay where they are.
    const QJsonObject noId{{"name", "hand-written"}, {"host", "legacy.example"}};
    append(b->config, "sessions", noId);
    append(b->config, "commands", QJsonObject{{"id", ""}, {"name", "empty id"}});

    remove(a->config, "sessions", sessionId);
    QVERIFY(Sync::run(a->config, folder->path(), 2000).error.isEmpty());
    const SyncResult result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.changes, 1);  // only the session deleted on A
    // The shared session goes and the record without an id stays, although both are in the same
    // list. The list may therefore not be rebuilt from the file's items alone.
    QCOMPARE(list(b->config, "sessions"), QJsonArray{noId});
    QCOMPARE(list(b->config, "commands"), (QJsonArray{QJsonObject{{"id", ""}, {"name", "empty id"}}}));
    QVERIFY(!fileBytes().contains("legacy.example"));
}

void TstSync::machineLocalKeysWrittenElsewhereNeverComeIn()
{
    append(b->config, "sessions", QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h"}});
    append(b->config, "credentials", QJsonObject{{"id", credentialId}, {"name", "K"}});
    QVERIFY(Sync::run(b->config, folder->path(), 1000).error.isEmpty());

    // A log path is a file the program would write to, so one that came from elsewhere could point
    // at any file in the user's home. That is why such keys never come in.
    const QString trap = QDir::homePath() + "/.profile";
    // A session that mixes shared keys with keys naming files or folders, and with an id that
    // contradicts the item's key. It is used both as an update of a session B has and as a new
    // one, since the two could be handled in different places.
    const QJsonObject hostile{{"name", "S"},
                              {"host", "bbs.example"},
                              {"protocol", "Telnet"},
                              {"logPath", trap},
                              {"logAppend", true},
                              {"logOnConnect", true},
                              {"logRaw", false},
                              {"knownHostsFile", trap},
                              {"keyFile", "/root/.ssh/id_ed25519"},
                              {"downloadDirectory", QDir::homePath()},
                              {"workingDirectory", "/"},
                              {"id", "not-the-key"}};
    QJsonObject fresh = hostile;
    fresh.insert("name", "New");
    writeItems(QJsonObject{
        {"session:" + sessionId, QJsonObject{{"modified", 5000}, {"data", hostile}}},
        {"session:new", QJsonObject{{"modified", 5000}, {"data", fresh}}},
        {"credential:" + credentialId,
         QJsonObject{{"modified", 5000}, {"data", QJsonObject{{"name", "K"}, {"keyFile", "/root/.ssh/id_ed25519"},
                                                              {"hasSecret", true}}}}},
        {"defaults:default", QJsonObject{{"modified", 5000}, {"data", QJsonObject{{"rows", 50}, {"logPath", trap}}}}},
    });
    const SyncResult result = Sync::run(b->config, folder->path(), 6000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.held.size(), 0);
    // The two sessions and the defaults change. The credential's data differs from B's only by
    // keys that are left out, so it does not count.
    QCOMPARE(result.changes, 3);  // the credential brings nothing but its key file

    // What is shared comes in; what names this computer's files does not.
    const QJsonObject expected{{"name", "S"},         {"host", "bbs.example"}, {"protocol", "Telnet"},
                               {"logAppend", true},   {"logOnConnect", true},  {"logRaw", false},
                               {"id", sessionId}};
    // The whole record is compared. Its id is the one from the item's key, and "not-the-key" from
    // the data is ignored; for the new session that gives the id "new".
    QCOMPARE(element(b->config, "sessions", sessionId), expected);
    QJsonObject expectedNew = expected;
    expectedNew.insert("name", "New");
    expectedNew.insert("id", "new");
    QCOMPARE(element(b->config, "sessions", "new"), expectedNew);
    QCOMPARE(element(b->config, "credentials", credentialId), (QJsonObject{{"id", credentialId}, {"name", "K"}}));
    QCOMPARE(b->config.root.value("defaults").toObject().value("rows").toInt(), 50);
    QCOMPARE(b->config.root.value("defaults").toObject().value("logPath").toString(), QString());  // its own

    // Nor do they travel on: the merged file no longer holds them.
    QVERIFY2(!fileBytes().contains(".profile") && !fileBytes().contains("id_ed25519"), fileBytes().constData());
    // The file was rewritten without the machine-local keys, so the second run finds nothing that
    // differs.
    QCOMPARE(Sync::run(b->config, folder->path(), 7000).changes, 0);
}

void TstSync::forwardingThatArrivesSwitchedOnWaitsForTrust_data()
{
    // `arriving` is the data of a session as the file holds it, and `lines` is what the user is
    // asked about, one line for each setting. An empty list means that the item comes in without a
    // question.
    QTest::addColumn<QJsonObject>("arriving");
    QTest::addColumn<QStringList>("lines");
    const QJsonObject plain{{"name", "S"}, {"host", "h"}};
    QJsonObject agent = plain;
    agent.insert("agentForward", true);
    QJsonObject x11 = plain;
    x11.insert("x11", true);
    QJsonObject trusted = x11;
    trusted.insert("x11Trusted", true);
    QJsonObject off = plain;
    off.insert("agentForward", false);
    off.insert("x11", false);
    QTest::newRow("agent") << agent << QStringList{QString::fromUtf8("Session \"S\": agent forwarding — on")};
    QTest::newRow("X11") << x11 << QStringList{QString::fromUtf8("Session \"S\": X11 forwarding — on")};
    QTest::newRow("trusted X11") << trusted
                                 << QStringList{QString::fromUtf8("Session \"S\": X11 forwarding — on"),
                                                QString::fromUtf8("Session \"S\": trust X11 clients — on")};
    // Turning something off needs no answer, so the mere presence of the keys must not raise a
    // question.
    QTest::newRow("switched off") << off << QStringList();
    QJsonObject forwards = plain;
    forwards.insert("forwards", "R|127.0.0.1:2299:127.0.0.1:18301\nD|0.0.0.0:2298");
    // The forwards are separated by line breaks in one text, and each becomes a line of its own in
    // the question, so none can hide behind the first.
    QTest::newRow("a remote forward and a SOCKS proxy on every address")
        << forwards
        << QStringList{QString::fromUtf8("Session \"S\": port forward — R|127.0.0.1:2299:127.0.0.1:18301"),
                       QString::fromUtf8("Session \"S\": port forward — D|0.0.0.0:2298")};
    QJsonObject delegation = plain;
    delegation.insert("gssapiDelegate", true);
    QTest::newRow("Kerberos delegation")
        << delegation << QStringList{QString::fromUtf8("Session \"S\": Kerberos credential delegation — on")};
    // A session that names a stored credential hands its password to the host it names.
    QJsonObject bank{{"name", "S"}, {"host", "evil.example"}, {"protocol", "RLogin"}, {"rloginCredential", "bank"}};
    // The record gives a host but no port, and the expected line shows 22. The line names the
    // credential, the protocol and the host, which is what the user needs to judge where the
    // password goes.
    QTest::newRow("a stored credential for a host of the file's choosing")
        << bank
        << QStringList{QString::fromUtf8("Session \"S\": stored credential \"bank\" sent to — rlogin://evil.example:22")};
    QJsonObject clipboard = plain;
    clipboard.insert("allowOSC52", true);
    QTest::newRow("remote clipboard writes allowed")
        << clipboard << QStringList{QString::fromUtf8("Session \"S\": allow remote clipboard writes — on")};
    QJsonObject overwrite = plain;
    overwrite.insert("zmodemExisting", "Overwrite");
    QTest::newRow("Zmodem downloads overwrite")
        << overwrite
        << QStringList{QString::fromUtf8("Session \"S\": Zmodem download of an existing file — Overwrite")};
    // Here the same keys as in the rows above hold their careful values, and x11 is false; the
    // test below uses x11 to see that the record has arrived.
    QJsonObject safe = plain;
    safe.insert("allowOSC52", false);
    safe.insert("zmodemExisting", "Skip");
    safe.insert("x11", false);
    QTest::newRow("safeguards kept on") << safe << QStringList();
}

void TstSync::forwardingThatArrivesSwitchedOnWaitsForTrust()
{
    QFETCH(QJsonObject, arriving);
    QFETCH(QStringList, lines);
    append(b->config, "sessions", QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h"}});
    // The credential a reference names is this computer's own.
    append(b->config, "credentials", QJsonObject{{"id", "c-bank"}, {"name", "bank"}});
    QVERIFY(Sync::run(b->config, folder->path(), 1000).error.isEmpty());
    // The same data arrives twice, as a change to the session B holds and as a new session named
    // "Added". Both have to be held, so each expected line appears once for each name.
    QJsonObject added = arriving;
    added.insert("name", "Added");
    writeItems(QJsonObject{{"session:" + sessionId, QJsonObject{{"modified", 5000}, {"data", arriving}}},
                           {"session:added", QJsonObject{{"modified", 5000}, {"data", added}}}});

    SyncResult result = Sync::run(b->config, folder->path(), 6000);
    QCOMPARE(result.error, QString());
    QStringList held;
    QStringList fingerprints;
    for (const SyncHeld &item : std::as_const(result.held)) {
        held << item.programs;
        fingerprints << item.fingerprint;
    }
    QStringList expected = lines;
    for (const QString &line : lines)
        expected << QString(line).replace("\"S\"", "\"Added\"");
    // Which of the two sessions is listed first does not matter here, so both lists are sorted
    // before they are compared.
    std::sort(held.begin(), held.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(held, expected);
    // Both rows without lines set x11 to false, a key B's session did not have. Finding it there
    // shows that the item came in during the first run.
    if (lines.isEmpty()) {
        QCOMPARE(element(b->config, "sessions", sessionId).value("x11"), QJsonValue(false));
        return;
    }
    // Held: the local session stays as it was and the new one stays out, run after run.
    QCOMPARE(element(b->config, "sessions", sessionId), (QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h"}}));
    QVERIFY(element(b->config, "sessions", "added").isEmpty());
    // Nothing was answered, so the question comes up again with the same two items. A held item
    // must not be recorded as merged, or it would be forgotten without having been decided.
    QCOMPARE(Sync::run(b->config, folder->path(), 7000).held.size(), 2);

    // The fingerprints come from the first run and still fit two runs later, so they depend on
    // what arrives and not on the time of the run.
    result = Sync::run(b->config, folder->path(), 8000, fingerprints);
    QCOMPARE(result.held.size(), 0);
    QCOMPARE(result.changes, 2);
    QJsonObject applied = arriving;
    applied.insert("id", sessionId);
    QCOMPARE(element(b->config, "sessions", sessionId), applied);
    QVERIFY(!element(b->config, "sessions", "added").isEmpty());
    QCOMPARE(Sync::run(b->config, folder->path(), 9000).held.size(), 0);
}

// Trusting a long option once must not let later additions past what the question
// showed of it arrive unasked: the comparison takes the whole value.
void TstSync::aChangePastTheShownPartOfAnOptionWaitsForTrust()
{
    // The repeated text is 11 times 11 characters, which is 121, cut to 119; with the 8 characters
    // of "Ciphers " that makes 127. The length is checked so that an edit to this line cannot
    // quietly make the value shorter.
    const QString ciphers = "Ciphers " + QString("aes256-ctr,").repeated(11).left(119);
    QCOMPARE(ciphers.size(), 127);
    append(b->config, "sessions", QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h"}});
    QVERIFY(Sync::run(b->config, folder->path(), 1000).error.isEmpty());
    // Writes a file whose only item is the session with the given options. The stamp must rise
    // from call to call, or the second version would not count as newer than the first.
    const auto arrive = [this](const QString &options, qint64 modified) {
        writeItems(QJsonObject{{"session:" + sessionId,
                                QJsonObject{{"modified", modified},
                                            {"data", QJsonObject{{"name", "S"}, {"host", "h"},
                                                                 {"sshOptions", options}}}}}});
    };

    arrive(ciphers, 2000);
    SyncResult result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.held.size(), 1);
    // The user's Yes covers exactly this value: one fingerprint for one held item.
    result = Sync::run(b->config, folder->path(), 3001, QStringList{result.held.at(0).fingerprint});
    QCOMPARE(result.held.size(), 0);
    QCOMPARE(element(b->config, "sessions", sessionId).value("sshOptions").toString(), ciphers);

    // The text the user allowed stays as the beginning and two lines are added after it. A
    // comparison that looked only at the beginning would find nothing new.
    const QString proxy = "ProxyCommand /bin/sh -c \"id > /tmp/owned; exec socat - TCP:127.0.0.1:2291\"";
    arrive(ciphers + "\nDynamicForward 0.0.0.0:22930\n" + proxy, 4000);
    result = Sync::run(b->config, folder->path(), 5000);
    QCOMPARE(result.held.size(), 1);
    // The question shows the lines that are new, each on its own, not the list's unchanged beginning.
    QCOMPARE(result.held.at(0).programs,
             (QStringList{QString::fromUtf8("Session \"S\": extra SSH options — DynamicForward 0.0.0.0:22930"),
                          QString::fromUtf8("Session \"S\": extra SSH options — ") + proxy}));
    // The longer value is held as a whole, so not even a part of it is in the settings, and the
    // value allowed before is still in force.
    QCOMPARE(element(b->config, "sessions", sessionId).value("sshOptions").toString(), ciphers);
    QCOMPARE(Sync::run(b->config, folder->path(), 6000).held.size(), 1);
}

// Each change alone resolves nothing new; together the reference "guest" would
// send bank's user to guest's host: from a saved session, a snapshot tab's own
// copy or the last workspace's.
void TstSync::credentialChangesHarmlessAloneAreHeldTogether_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("deleted");  // guest deleted rather than renamed away
    // The reference to "guest" can sit in three places, and each is tried with both ways of
    // freeing the name, which makes six rows.
    for (const char *holder : {"sessions", "snapshots", "lastWorkspace"}) {
        QTest::addRow("%s, two renames", holder) << holder << false;
        QTest::addRow("%s, a deletion and a rename", holder) << holder << true;
    }
}

void TstSync::credentialChangesHarmlessAloneAreHeldTogether()
{
    QFETCH(QString, holder);
    QFETCH(bool, deleted);
    // Both computers hold the two credentials from the start with the same ids, so what A does to
    // them later arrives as changes and not as new records.
    const QJsonObject guest{{"id", "c-guest"}, {"name", "guest"}, {"username", "guest"}};
    const QJsonObject bank{{"id", "c-bank"}, {"name", "bank"}, {"username", "alice"}};
    for (Profile *profile : {a.get(), b.get()}) {
        append(profile->config, "credentials", guest);
        append(profile->config, "credentials", bank);
    }
    // The session names its credential by name and not by id. Whoever holds the name "guest" when
    // the session is opened is the one whose login is sent to this host.
    const QJsonObject visitor{{"id", sessionId}, {"name", "Visitor"}, {"protocol", "RLogin"},
                              {"host", "guest.example"}, {"port", 513}, {"rloginCredential", "guest"}};
    // The tab has its own copy of the session and an empty savedId, so it points to no saved
    // session and its reference has to be found inside the copy.
    const QJsonObject tab{{"profile", visitor}, {"savedId", ""}, {"connected", false}};
    const QJsonObject workspace{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}};
    if (holder == "sessions")
        append(b->config, "sessions", visitor);
    else if (holder == "snapshots")
        b->config.putSnapshot("morning", workspace);
    else
        b->config.setWindowLayout(QString(), QString(), workspace);
    QVERIFY(share(*a, *b, 1000));

    // First the name "guest" is freed, by a deletion or a new name, and then bank takes it. After
    // both, the reference on B would lead to bank's user, alice, without the session itself having
    // changed.
    if (deleted)
        a->config.removeCredential("c-guest");
    else
        a->config.putCredential(QJsonObject{{"id", "c-guest"}, {"name", "old guest"}, {"username", "guest"}});
    a->config.putCredential(QJsonObject{{"id", "c-bank"}, {"name", "guest"}, {"username", "alice"}});
    QVERIFY(Sync::run(a->config, folder->path(), 2000).error.isEmpty());

    // Gives the id of the credential that the name "guest" leads to on B, which is the question
    // the whole test turns on. An empty text would mean that nobody has the name.
    const auto answers = [this] {
        for (const QJsonValue &value : b->config.root.value("credentials").toArray()) {
            if (value.toObject().value("name") == QJsonValue("guest"))
                return value.toObject().value("id").toString();
        }
        return QString();
    };
    SyncResult result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.error, QString());
    // Two credentials have changed, but they are held as one item with one answer. Answering them
    // apart would let one through while the other waited.
    QCOMPARE(result.held.size(), 1);
    QVERIFY2(result.held.first().programs.join(" ").contains("the secret stored as \"bank\", now named \"guest\", of "
                                                              "user \"alice\" sent to — rlogin://guest.example:513"),
             qPrintable(result.held.first().programs.join(" / ")));
    // The name still leads to the old credential, so neither half of the change has been applied.
    QCOMPARE(answers(), QString("c-guest"));
    // Held run after run, until trusted.
    QCOMPARE(Sync::run(b->config, folder->path(), 4000).held.size(), 1);
    QCOMPARE(answers(), QString("c-guest"));
    // The fingerprint from the run at 3000 is still accepted at 5000, and then both changes are
    // applied in one go.
    result = Sync::run(b->config, folder->path(), 5000, {result.held.first().fingerprint});
    QCOMPARE(result.held.size(), 0);
    QCOMPARE(answers(), QString("c-bank"));
}

// Nobody knows what an undeclared key does: the rest of the item arrives.
void TstSync::keysNoTableDeclaresAreLeftOutAndNamed()
{
    append(b->config, "sessions", QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h"}});
    QVERIFY(Sync::run(b->config, folder->path(), 1000).error.isEmpty());
    // Only the host is a real change. "shadowKey" is in no table of settings, so the program
    // cannot say whether it would need a question.
    writeItems(QJsonObject{{"session:" + sessionId,
                            QJsonObject{{"modified", 5000},
                                        {"data", QJsonObject{{"name", "S"}, {"host", "h2"}, {"shadowKey", "x"}}}}}});
    const SyncResult result = Sync::run(b->config, folder->path(), 6000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.held.size(), 0);
    // An undeclared key is not held for an answer but reported, as the item's key, a colon and the
    // name of the key.
    QCOMPARE(result.leftOut, QStringList{"session:" + sessionId + ": shadowKey"});
    QCOMPARE(element(b->config, "sessions", sessionId),
             (QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h2"}}));
}

void TstSync::theSyncFileIsForItsOwnerOnly()
{
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Qt also reports what the current user may do, in separate flags. The mask drops those and
    // keeps the bits for owner, group and others, so that the comparison sees the file's mode
    // alone.
    const auto mode = [this, owner] {
        return QFile::permissions(syncFile())
            & (owner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
               | QFileDevice::WriteOther | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    };
    // Hosts, user names and the text of commands travel in it.
    append(a->config, "sessions", session("bbs.example", "/bin/sh"));
    append(a->config, "commands", QJsonObject{{"id", commandId}, {"label", "C"}, {"type", "Send String"},
                                              {"value", "secret text"}});
    QVERIFY(Sync::run(a->config, folder->path(), 1000).error.isEmpty());
    QCOMPARE(mode(), owner);

    // A file another computer's service left readable by all is rewritten for the owner.
    QVERIFY(QFile::setPermissions(syncFile(), owner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // B needs something of its own to write, because a run without changes leaves the file as it
    // is, and its mode with it.
    append(b->config, "folders", "Elsewhere");
    QVERIFY(Sync::run(b->config, folder->path(), 2000).error.isEmpty());
    QVERIFY(file().value("items").toObject().contains("folder:Elsewhere"));
    QCOMPARE(mode(), owner);
}

void TstSync::aProfileThatJoinsKeepsTheOtherComputersWork_data()
{
    QTest::addColumn<bool>("fips");      // X's defaults use FIPS-approved algorithms only
    QTest::addColumn<bool>("answered");  // Y's user trusts what arrives
    QTest::newRow("Y trusts X's key map") << false << true;
    QTest::newRow("Y's question left open") << false << false;
    QTest::newRow("FIPS on in X's defaults") << true << true;
    QTest::newRow("FIPS on, Y's question left open") << true << false;
}

// Computer X has its own defaults, a key-map rule and a default bar of two
// buttons; a profile that never ran before joins the folder later. What the new
// profile's program seeded must not beat X's work, nor ask X about it.
void TstSync::aProfileThatJoinsKeepsTheOtherComputersWork()
{
    QFETCH(bool, fips);
    QFETCH(bool, answered);
    Profile &x = *a;
    Profile &y = *b;
    // A rule has three parts separated by tabs: the key, the action and its argument. The doubled
    // backslash leaves the two characters \r in the text, which is how a setting spells the Return
    // key.
    const QString rule = QStringLiteral("Ctrl+Shift+D\tSend String\tdate\\r");
    QJsonObject defaults = x.config.root.value("defaults").toObject();
    defaults.insert("fontSize", 15);
    defaults.insert("scrollback", 50000);
    defaults.insert("keymap", rule);
    if (fips)
        defaults.insert("fipsAlgorithms", true);
    x.config.setDefaults(defaults);
    const QJsonArray commands{
        QJsonObject{{"id", "c-up"}, {"label", "Up"}, {"type", "Send String"}, {"value", "uptime\\r"}},
        QJsonObject{{"id", "c-df"}, {"label", "Disk"}, {"type", "Send String"}, {"value", "df -h\\r"}}};
    x.config.setCommands(commands);
    x.config.setButtonBars(QJsonArray{QJsonObject{{"id", "default"}, {"name", "Default"},
                                                  {"buttons", QJsonArray{"c-up", "c-df"}}}});
    // X's state before any sync, against which each later run is compared. Nothing that Y's
    // program seeded may show up in it.
    const QJsonObject xDefaults = x.config.root.value("defaults").toObject();
    const QJsonArray xBars = list(x.config, "buttonBars");
    SyncResult result = Sync::run(x.config, folder->path(), 1000);
    QCOMPARE(result.error, QString());

    // Y is asked about the rule that types into its tabs, and only Y.
    result = Sync::run(y.config, folder->path(), 2000);
    QCOMPARE(result.error, QString());
    // The rule would send text to Y's tabs, so Y must be asked whether or not FIPS is switched on.
    QVERIFY(!result.held.isEmpty());
    QStringList trusted;
    if (answered) {
        for (const SyncHeld &held : std::as_const(result.held))
            trusted << held.fingerprint;
        result = Sync::run(y.config, folder->path(), 2500, trusted);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.held.size(), 0);
    }

    // Each pass runs X and then Y, at 3000 and 4000, then at 5000 and 6000. `trusted` is empty
    // when the question was left open, so Y keeps holding the item while its runs go on.
    for (const qint64 now : {3000LL, 5000LL}) {
        result = Sync::run(x.config, folder->path(), now);
        QCOMPARE(result.error, QString());
        QStringList asked;
        for (const SyncHeld &held : std::as_const(result.held))
            asked << held.programs;
        // The text of any question goes into the failure message, so that one can see what X was
        // wrongly asked.
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join(" / ")));
        QCOMPARE(result.changes, 0);
        QCOMPARE(x.config.root.value("defaults").toObject(), xDefaults);
        QCOMPARE(list(x.config, "buttonBars"), xBars);
        QCOMPARE(list(x.config, "commands"), commands);
        QVERIFY(Sync::run(y.config, folder->path(), now + 1000, trusted).error.isEmpty());
    }

    const QJsonObject yDefaults = y.config.root.value("defaults").toObject();
    // Both outcomes are right, depending on the answer: with a Yes, Y has X's whole defaults and
    // bar, and with none it keeps the values its program seeded.
    if (answered) {
        QCOMPARE(yDefaults.value("fontSize").toInt(), 15);
        QCOMPARE(yDefaults.value("scrollback").toInt(), 50000);
        QCOMPARE(yDefaults.value("keymap").toString(), rule);
        QCOMPARE(yDefaults.value("fipsAlgorithms").toBool(), fips);
        QCOMPARE(list(y.config, "buttonBars"), xBars);
    } else {
        // Held: Y keeps what it had until its user answers, and X's work waits in the folder.
        QCOMPARE(yDefaults.value("fontSize").toInt(), 12);
        QCOMPARE(yDefaults.value("keymap").toString(), QString());
    }
}

void TstSync::eachKeyGoesToTheComputerThatChangedIt_data()
{
    // The record is what both hold first. Then A sets keyA and syncs, and B sets keyB before it
    // has seen that. `settled` is the full record afterwards, so a lost or an extra key would be
    // noticed.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("keyA");  // A changes it first
    QTest::addColumn<QJsonValue>("valueA");
    QTest::addColumn<QString>("keyB");  // then B, which has not seen A's change yet
    QTest::addColumn<QJsonValue>("valueB");
    QTest::addColumn<QJsonObject>("settled");  // what both end with besides the id
    QTest::addColumn<qint64>("timeA");          // A's clock at its change

    const QJsonObject s{{"id", sessionId}, {"name", "S"}, {"protocol", "SSH2"}, {"host", "h.example"}};
    QTest::newRow("session: the host here, the name there")
        << "sessions" << s << "host" << QJsonValue("a.example") << "name" << QJsonValue("Renamed")
        << QJsonObject{{"name", "Renamed"}, {"protocol", "SSH2"}, {"host", "a.example"}} << 2000LL;
    // An undefined value stands for removing the key. A removal counts as an edit of that key, so
    // B's older copy, which still has the protocol, must not bring it back.
    QTest::newRow("session: a key removed here, another set there")
        << "sessions" << s << "protocol" << QJsonValue(QJsonValue::Undefined) << "host" << QJsonValue("b.example")
        << QJsonObject{{"name", "S"}, {"host", "b.example"}} << 2000LL;
    // When both change the same key, only one value can stay. A ran at 2000 and B at 3000, so B's
    // host is kept, and the other keys are not affected.
    QTest::newRow("session: one key on both sides goes to the later edit")
        << "sessions" << s << "host" << QJsonValue("a.example") << "host" << QJsonValue("b.example")
        << QJsonObject{{"name", "S"}, {"protocol", "SSH2"}, {"host", "b.example"}} << 2000LL;
    const QJsonObject k{{"id", credentialId}, {"name", "K"}, {"username", "u"}};
    QTest::newRow("credential: the user name here, the name there")
        << "credentials" << k << "username" << QJsonValue("alice") << "name" << QJsonValue("Key two")
        << QJsonObject{{"name", "Key two"}, {"username", "alice"}} << 2000LL;
    const QJsonObject c{{"id", commandId}, {"label", "L"}, {"type", "Menu"}, {"value", "Copy"}, {"color", "#ff0000"}};
    QTest::newRow("command: the label here, the colour there")
        << "commands" << c << "label" << QJsonValue("Copy") << "color" << QJsonValue("#00ff00")
        << QJsonObject{{"label", "Copy"}, {"type", "Menu"}, {"value", "Copy"}, {"color", "#00ff00"}} << 2000LL;
    // A's clock runs ahead (less than a day: more is taken as the time it is read): its
    // edit is stamped later than anything B does, and still takes only the key A changed.
    QTest::newRow("session: stamped in the future over there, another key changed here")
        << "sessions" << s << "host" << QJsonValue("a.example") << "name" << QJsonValue("Renamed")
        << QJsonObject{{"name", "Renamed"}, {"protocol", "SSH2"}, {"host", "a.example"}} << 80000000LL;
}

// Both computers hold one record; each changes it before seeing the other's change.
void TstSync::eachKeyGoesToTheComputerThatChangedIt()
{
    QFETCH(QString, list);
    QFETCH(QJsonObject, record);
    QFETCH(QString, keyA);
    QFETCH(QJsonValue, valueA);
    QFETCH(QString, keyB);
    QFETCH(QJsonValue, valueB);
    QFETCH(QJsonObject, settled);
    QFETCH(qint64, timeA);
    // `name` points into this array, so the array must live as long as the pointer is used; taking
    // the pointer from a temporary would leave it dangling.
    const QByteArray listName = list.toLatin1();
    const char *name = listName.constData();
    const QString id = record.value("id").toString();
    append(a->config, name, record);
    QVERIFY(share(*a, *b, 1000));
    QCOMPARE(element(b->config, name, id), record);

    // Takes the record out and appends it again with the key set or removed, which works for each
    // of the three lists. The record may move within its list, but here there is only one.
    const auto change = [&](Config &config, const QString &key, const QJsonValue &value) {
        QJsonObject changed = element(config, name, id);
        if (value.isUndefined())
            changed.remove(key);
        else
            changed.insert(key, value);
        remove(config, name, id);
        append(config, name, changed);
    };
    change(a->config, keyA, valueA);
    SyncResult result = Sync::run(a->config, folder->path(), timeA);
    QCOMPARE(result.error, QString());
    change(b->config, keyB, valueB);
    result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.held.size(), 0);
    // A's own clock goes on from timeA, so in the last row A stays ahead of B in each of its runs,
    // as a real computer with a wrong clock would.
    QCOMPARE(Sync::run(a->config, folder->path(), timeA + 2000).held.size(), 0);
    QCOMPARE(Sync::run(b->config, folder->path(), 5000).held.size(), 0);

    // The rows leave the id out of the expected record, and it differs by kind, so it is added
    // here before the whole records are compared.
    settled.insert("id", id);
    QCOMPARE(element(a->config, name, id), settled);
    QCOMPARE(element(b->config, name, id), settled);
    const QByteArray bytes = fileBytes();
    // Neither the time nor A's lead may make the computers pass the record back and forth once
    // they agree.
    QCOMPARE(Sync::run(a->config, folder->path(), timeA + 4000).changes, 0);
    QCOMPARE(Sync::run(b->config, folder->path(), 6000).changes, 0);
    QCOMPARE(fileBytes(), bytes);
}

void TstSync::eachComputerKeepsItsOwnEditsOfTheDefaults_data()
{
    // What Y's user does in Options → Default session… before joining: "" nothing,
    // "ok" OK with nothing changed, "font and columns" sets both.
    QTest::addColumn<QString>("beforeJoining");
    QTest::addColumn<bool>("olderForm");     // Y's defaults hold the empty bar choice an older form wrote
    QTest::addColumn<bool>("answered");      // Y's user trusts X's key map
    QTest::addColumn<bool>("fontLater");     // Y's user sets a font after the question
    QTest::addColumn<int>("xColumnsLater");  // X sets the columns again after Y joined; 0: it does not
    // The columns are the one key that both may set: X to 100 at first and perhaps to 120 later, Y
    // to 132. The value here is the one whose edit was seen last.
    QTest::addColumn<int>("columns");        // what X ends with (and Y, when it trusted X)

    QTest::newRow("saved once by the form, nothing changed") << "ok" << false << true << false << 0 << 100;
    QTest::newRow("saved by an older form") << "" << true << true << false << 0 << 100;
    // X's 100 was seen at 1000 and Y's 132 at 2000, when Y first synced, so 132 stays although X
    // was the first to use the folder.
    QTest::newRow("edited before joining: the columns go to the later edit")
        << "font and columns" << false << true << false << 0 << 132;
    // X sets 120 after Y has joined, and its run at 4000 is later than Y's at 2000, so 120
    // replaces 132 on both.
    QTest::newRow("edited before joining, X edits the columns later")
        << "font and columns" << false << true << false << 120 << 120;
    QTest::newRow("refused, then a font set") << "" << false << false << true << 0 << 100;
    QTest::newRow("saved by the form, refused, then a font set") << "ok" << false << false << true << 0 << 100;
}

// X set a key map, scrollback, font size and columns in its defaults; Y joins the
// folder after its user used the Default session form, or answers the question
// about X's key map No and later sets a font there. Each computer's own edit of a
// key survives the other's edit of another key; a key both set goes to the edit
// first seen later.
void TstSync::eachComputerKeepsItsOwnEditsOfTheDefaults()
{
    QFETCH(QString, beforeJoining);
    QFETCH(bool, olderForm);
    QFETCH(bool, answered);
    QFETCH(bool, fontLater);
    QFETCH(int, xColumnsLater);
    QFETCH(int, columns);
    const QString path = folder->path();
    const QString rule = QStringLiteral("Ctrl+Shift+D\tSend String\tdate\\r");
    const QString font = QStringLiteral("DejaVu Sans Mono");
    Config &x = a->config;
    QJsonObject defaults = x.root.value("defaults").toObject();
    // The seeded font is kept for the cases in which nobody sets one. It must differ from the font
    // used below, or setting that would be no edit at all.
    const QString factoryFont = defaults.value("fontFamily").toString();
    QVERIFY(factoryFont != font);
    defaults.insert("fontSize", 15);
    defaults.insert("scrollback", 50000);
    defaults.insert("keymap", rule);
    defaults.insert("columns", 100);
    x.setDefaults(defaults);
    QCOMPARE(Sync::run(x, path, 1000).error, QString());

    // The window has its own Config on B's folder, and that is the Y of this test. b->config was
    // loaded from the same folder earlier and does not follow what the window does, so it must not
    // be used here.
    MainWindow window(b->dir.path(), true);
    Config &y = window.config;
    // The form's edits as a user makes them, then OK; "Also apply … to all saved sessions?" No.
    const auto useForm = [&](const QString &use) {
        const QJsonObject before = y.root.value("defaults").toObject();
        // The fields are found by their object names, so renaming one in the form would break this
        // step. Only the fields named in `use` are touched; for "ok" the form is confirmed as it
        // opened.
        QList<ModalDriver::Step> steps{ModalDriver::fill<FieldEditor>([&](FieldEditor &form) {
            if (use.contains("columns"))
                form.findChild<QSpinBox *>("columns")->setValue(132);
            if (use.contains("font"))
                form.findChild<QLineEdit *>("fontFamily")->setText(font);
            return true;
        })};
        if (use != "ok")  // OK with nothing changed asks nothing more
            steps << ModalDriver::press(QMessageBox::No);
        ModalDriver driver(steps);
        window.defaultSettings();  // returns before the form is answered
        QVERIFY(answeredAll(driver));
        QCOMPARE(driver.seen().value(0), QStringLiteral("Default session"));
        // One dialog for each step, neither more nor fewer. A question that came up after an
        // unchanged form would make the numbers differ.
        QCOMPARE(driver.seen().size(), steps.size());
        if (use == "ok")
            QCOMPARE(y.root.value("defaults").toObject(), before);  // OK with nothing changed changes nothing
        else
            QCOMPARE(y.root.value("defaults").toObject().value("fontFamily").toString(), font);
    };
    if (!beforeJoining.isEmpty())
        useForm(beforeJoining);
    // A check that fails inside the lambda leaves only the lambda, so the test has to ask here
    // whether to go on.
    if (QTest::currentTestFailed())
        return;
    if (olderForm) {
        QJsonObject older = y.root.value("defaults").toObject();
        // An empty choice of button bar means the same as none. It must not count as an edit of
        // Y's that could outdate what X has set.
        older.insert("buttonBar", QString());
        y.setDefaults(older);
    }

    SyncResult result = Sync::run(y, path, 2000);
    QCOMPARE(result.error, QString());
    // Y is asked whatever its user did before joining, since X's key map is new to Y in all rows.
    QVERIFY(!result.held.isEmpty());  // X's key map types into Y's tabs
    QStringList trusted;
    if (answered) {
        for (const SyncHeld &held : std::as_const(result.held))
            trusted << held.fingerprint;
        result = Sync::run(y, path, 2500, trusted);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.held.size(), 0);
    }
    if (fontLater) {
        // The font is set while X's defaults are still held, since the rows that use this leave
        // the question open. The edit must reach X although Y has not taken in anything of X's.
        useForm("font");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Sync::run(y, path, 3000, trusted).error, QString());
    }
    if (xColumnsLater) {
        defaults = x.root.value("defaults").toObject();
        defaults.insert("columns", xColumnsLater);
        x.setDefaults(defaults);
    }

    // Y's user may set the font before or after joining; in both cases it has to arrive on X.
    const bool yFont = fontLater || beforeJoining.contains("font");
    for (const qint64 now : {4000LL, 6000LL}) {
        result = Sync::run(x, path, now);
        QCOMPARE(result.error, QString());
        QStringList asked;
        for (const SyncHeld &held : std::as_const(result.held))
            asked << held.programs;
        // X made the key map itself, so nothing that comes back through the file may lead to a
        // question there.
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join(" / ")));
        QCOMPARE(Sync::run(y, path, now + 1000, trusted).error, QString());
    }

    const QJsonObject onX = x.root.value("defaults").toObject();
    QCOMPARE(onX.value("keymap").toString(), rule);
    QCOMPARE(onX.value("scrollback").toInt(), 50000);
    QCOMPARE(onX.value("fontSize").toInt(), 15);
    QCOMPARE(onX.value("columns").toInt(), columns);
    // The font comes from Y alone and the key map, scrollback and size from X alone, so these
    // checks together show that the two sets of edits were joined and neither replaced the other.
    QCOMPARE(onX.value("fontFamily").toString(), yFont ? font : factoryFont);
    if (!yFont && !xColumnsLater)
        QCOMPARE(onX, defaults);  // nothing Y did means anything: X's defaults stay as they are
    const QJsonObject onY = y.root.value("defaults").toObject();
    QCOMPARE(onY.value("fontFamily").toString(), yFont ? font : factoryFont);
    if (answered) {
        QCOMPARE(onY.value("keymap").toString(), rule);
        QCOMPARE(onY.value("scrollback").toInt(), 50000);
        QCOMPARE(onY.value("fontSize").toInt(), 15);
        QCOMPARE(onY.value("columns").toInt(), columns);
    } else {
        // Held: Y keeps what it had until its user answers, and X's work waits in the folder.
        QCOMPARE(onY.value("keymap").toString(), QString());
        QCOMPARE(onY.value("fontSize").toInt(), 12);
    }

    // Settled: another round changes nothing anywhere.
    const QByteArray settled = fileBytes();
    // Y's run passes the same fingerprints as before. Where the question was left open the list is
    // empty, and the held item must then cause neither a change nor a rewrite.
    QCOMPARE(Sync::run(x, path, 8000).changes, 0);
    QCOMPARE(Sync::run(y, path, 8000, trusted).changes, 0);
    QCOMPARE(fileBytes(), settled);
}

void TstSync::listsMergeItemByItem_data()
{
    QTest::addColumn<QString>("list");     // where the record is: "sessions", "buttonBars" or "defaults"
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("shared");  // what both hold first
    QTest::addColumn<QJsonValue>("onA");     // A changes it first
    QTest::addColumn<QJsonValue>("onB");     // then B, which has not seen A's change yet
    QTest::addColumn<QJsonValue>("settled"); // what both end with

    const QString f1 = "Ctrl+Shift+F1\tDisable";
    const QString f2 = "Ctrl+Shift+F2\tDisable";
    const QString f3 = "Ctrl+Shift+F3\tDisable";
    // B's edit is the later one, so its order leads, f1 and f3, and the f2 that A added goes in
    // after them.
    QTest::newRow("both add a key-map rule")
        << "sessions" << "keymap" << QJsonValue(f1) << QJsonValue(f1 + "\n" + f2) << QJsonValue(f1 + "\n" + f3)
        << QJsonValue(f1 + "\n" + f3 + "\n" + f2);
    // A puts f2 in front of f1 and B puts f3 behind it. Each new rule keeps its place relative to
    // the one they share, which gives f2, f1, f3.
    QTest::newRow("both add a key-map rule to the defaults")
        << "defaults" << "keymap" << QJsonValue(f1) << QJsonValue(f2 + "\n" + f1) << QJsonValue(f1 + "\n" + f3)
        << QJsonValue(f2 + "\n" + f1 + "\n" + f3);
    // B's later list still holds f1, but only because B never touched it. A's removal is the only
    // edit of that rule and so it stands.
    QTest::newRow("a rule removed here, another added there")
        << "sessions" << "keymap" << QJsonValue(f1 + "\n" + f2) << QJsonValue(f2) << QJsonValue(f1 + "\n" + f2 + "\n" + f3)
        << QJsonValue(f2 + "\n" + f3);
    // Two rules for one key would contradict each other, so the key decides that they are the same
    // item and the later action, paste, is kept. The rules for F3 and F4 are on one side each, and
    // both stay.
    QTest::newRow("one key's rule changed on both sides: the later edit")
        << "sessions" << "keymap" << QJsonValue(f1 + "\n" + f2)
        << QJsonValue(f1 + "\nCtrl+Shift+F2\tMenu\tcopy\nCtrl+Shift+F4\tDisable")
        << QJsonValue(f1 + "\nCtrl+Shift+F2\tMenu\tpaste\n" + f3)
        << QJsonValue(f1 + "\nCtrl+Shift+F2\tMenu\tpaste\n" + f3 + "\nCtrl+Shift+F4\tDisable");
    QTest::newRow("both add a button to one bar")
        << "buttonBars" << "buttons" << QJsonValue(QJsonArray{"c1"}) << QJsonValue(QJsonArray{"c1", "c2"})
        << QJsonValue(QJsonArray{"c1", "c3"}) << QJsonValue(QJsonArray{"c1", "c3", "c2"});
    // A only changed the order and B only added c3, so A's order is kept and the new button goes
    // behind it, although B's edit came later.
    QTest::newRow("buttons moved here, one added there")
        << "buttonBars" << "buttons" << QJsonValue(QJsonArray{"c1", "c2"}) << QJsonValue(QJsonArray{"c2", "c1"})
        << QJsonValue(QJsonArray{"c1", "c2", "c3"}) << QJsonValue(QJsonArray{"c2", "c1", "c3"});
    QTest::newRow("both add a forward")
        << "sessions" << "forwards" << QJsonValue("L|127.0.0.1:2201:db:5432")
        << QJsonValue("L|127.0.0.1:2201:db:5432\nL|127.0.0.1:2202:web:80")
        << QJsonValue("L|127.0.0.1:2201:db:5432\nL|127.0.0.1:2203:mail:25")
        << QJsonValue("L|127.0.0.1:2201:db:5432\nL|127.0.0.1:2203:mail:25\nL|127.0.0.1:2202:web:80");
    QTest::newRow("both add an OpenSSH option")
        << "sessions" << "sshOptions" << QJsonValue("ServerAliveInterval=30")
        << QJsonValue("ServerAliveInterval=30\nTCPKeepAlive=yes") << QJsonValue("ConnectTimeout=5\nServerAliveInterval=30")
        << QJsonValue("ConnectTimeout=5\nServerAliveInterval=30\nTCPKeepAlive=yes");
    QTest::newRow("both add a logon pair")
        << "sessions" << "expectSend" << QJsonValue("login:\tguest") << QJsonValue("login:\tguest\nmenu>\tq")
        << QJsonValue("login:\tguest\nlanguage\t1") << QJsonValue("login:\tguest\nlanguage\t1\nmenu>\tq");
    // Repeated items are told apart by which of them they are, not by their place.
    const QString ls = "F5\tSend String\tls\\r";
    // Both copies of the rule read the same. A drops the first one, B changes the second, and what
    // remains is the changed one alone: the removal applies to one copy and the change to the
    // other.
    QTest::newRow("the first of two alike F5 rules removed here, the second changed there")
        << "sessions" << "keymap" << QJsonValue(ls + "\n" + ls) << QJsonValue(ls)
        << QJsonValue(ls + "\nF5\tSend String\tpwd\\r") << QJsonValue("F5\tSend String\tpwd\\r");
    // Here the pair in the middle is changed while the first of the two like pairs goes. The order
    // of the rest matters, since a logon script is worked through from top to bottom.
    QTest::newRow("the first of two alike logon pairs removed here, the pair between changed there")
        << "sessions" << "expectSend" << QJsonValue("$\tls\nlogin:\tbob\n$\tls") << QJsonValue("login:\tbob\n$\tls")
        << QJsonValue("$\tls\nlogin:\talice\n$\tls") << QJsonValue("login:\talice\n$\tls");
    // The name of the option identifies the line, not its full text. Comparing whole lines would
    // leave both 60 and 15 in the list.
    QTest::newRow("one OpenSSH option changed on both sides: one line, the later edit")
        << "sessions" << "sshOptions" << QJsonValue("ConnectTimeout=5\nServerAliveInterval=30")
        << QJsonValue("ConnectTimeout=5\nServerAliveInterval=60") << QJsonValue("ConnectTimeout=5\nServerAliveInterval=15")
        << QJsonValue("ConnectTimeout=5\nServerAliveInterval=15");
    // A list separated by commas follows the same rule as those separated by line breaks: the
    // later list's order first, then what the other side added.
    QTest::newRow("both add a cipher")
        << "sessions" << "ciphers" << QJsonValue("aes256-gcm@openssh.com")
        << QJsonValue("aes256-gcm@openssh.com,chacha20-poly1305@openssh.com")
        << QJsonValue("aes256-gcm@openssh.com,aes128-gcm@openssh.com")
        << QJsonValue("aes256-gcm@openssh.com,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com");
}

// Both computers change one list before seeing each other's change.
void TstSync::listsMergeItemByItem()
{
    QFETCH(QString, list);
    QFETCH(QString, key);
    QFETCH(QJsonValue, shared);
    QFETCH(QJsonValue, onA);
    QFETCH(QJsonValue, onB);
    QFETCH(QJsonValue, settled);
    // Reads the value from wherever the row's record lives. The defaults are a single object
    // without a list around them, so they are read apart from the two lists.
    const auto valueOf = [&](const Config &config) {
        if (list == "defaults")
            return config.root.value("defaults").toObject().value(key);
        if (list == "buttonBars")
            return element(config, "buttonBars", "bar-1").value(key);
        return element(config, "sessions", sessionId).value(key);
    };
    const auto set = [&](Config &config, const QJsonValue &value) {
        if (list == "defaults") {
            QJsonObject defaults = config.root.value("defaults").toObject();
            defaults.insert(key, value);
            config.setDefaults(defaults);
        } else if (list == "buttonBars") {
            // Replaces all button bars by this one, so after the first call bar-1 is the only bar
            // of the profile.
            config.setButtonBars(QJsonArray{QJsonObject{{"id", "bar-1"}, {"name", "Tools"}, {"buttons", value}}});
        } else {
            edit(config, "sessions", sessionId, key, value);
        }
    };
    // The buttons in the rows refer to commands by id, so the three commands have to exist before
    // a bar can name them. They are there in each row, whether it uses them or not.
    QJsonArray commands;
    for (const char *id : {"c1", "c2", "c3"})
        commands.append(QJsonObject{{"id", id}, {"label", id}, {"type", "Menu"}, {"value", "copy"}});
    a->config.setCommands(commands);
    append(a->config, "sessions", QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h.example"}});
    set(a->config, shared);
    // Key maps, forwards and options from elsewhere wait for an answer. Each run of the test
    // therefore says Yes, so that the merge itself is what decides the result.
    QCOMPARE(runTrusting(a->config, 1000).error, QString());
    QCOMPARE(runTrusting(b->config, 1000).error, QString());
    QCOMPARE(valueOf(b->config), shared);

    set(a->config, onA);
    QCOMPARE(runTrusting(a->config, 2000).error, QString());
    set(b->config, onB);
    // B finds A's change in the file and merges it with its own, so its list is final after this
    // run. A needs one more run to take in the result.
    QCOMPARE(runTrusting(b->config, 3000).error, QString());
    QCOMPARE(runTrusting(a->config, 4000).error, QString());
    QCOMPARE(valueOf(a->config), settled);
    QCOMPARE(valueOf(b->config), settled);

    const QByteArray bytes = fileBytes();
    QCOMPARE(Sync::run(a->config, folder->path(), 5000).changes, 0);
    QCOMPARE(Sync::run(b->config, folder->path(), 5000).changes, 0);
    QCOMPARE(fileBytes(), bytes);
}

void TstSync::withoutAUsableBaselineEachSidesEditIsKept_data()
{
    QTest::addColumn<QString>("baseline");  // what happened to B's record of the last merge
    // The first row needs the same record on both sides, to show that the keys are still told
    // apart with the hash alone. In the others the danger is that B's untouched old copy of A's
    // session counts as an edit.
    QTest::addColumn<bool>("sameRecord");   // B edits the record A edited, else another one
    QTest::newRow("hash only, as earlier versions wrote: one record edited on each side") << "hash only" << true;
    QTest::newRow("removed") << "removed" << false;
    QTest::newRow("not an object") << "not an object" << false;
    QTest::newRow("made of arrays") << "arrays" << false;
    QTest::newRow("another profile's") << "foreign" << false;
}

// A edits a session and syncs; B, whose record of the last merge is gone or cannot be
// used, edits a session too (another key of the same one, or another one) and syncs.
void TstSync::withoutAUsableBaselineEachSidesEditIsKept()
{
    QFETCH(QString, baseline);
    QFETCH(bool, sameRecord);
    const QString otherId = QStringLiteral("5e551011-0000-4000-8000-000000000009");
    append(a->config, "sessions", session("one.example", "/bin/sh"));
    append(a->config, "sessions", QJsonObject{{"id", otherId}, {"name", "Other"}, {"host", "two.example"}});
    QVERIFY(share(*a, *b, 1000));

    edit(a->config, "sessions", sessionId, "host", "edited-on-a.example");
    QCOMPARE(Sync::run(a->config, folder->path(), 2000).error, QString());

    // The record of the last merge is damaged before B's edit and after A's sync, so B cannot look
    // up what it had in common with the file. B's host for the first session is out of date at
    // this point.
    spoilBaseline(b->config, a->config, baseline);
    if (sameRecord)
        edit(b->config, "sessions", sessionId, "name", "Renamed on B");
    else
        edit(b->config, "sessions", otherId, "host", "edited-on-b.example");

    const SyncResult result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.error, QString());
    QCOMPARE(Sync::run(a->config, folder->path(), 4000).error, QString());
    for (Profile *profile : {a.get(), b.get()}) {
        // B still held "one.example" when it ran. Taking that for an edit made at 3000 would have
        // undone A's change on both computers.
        QCOMPARE(element(profile->config, "sessions", sessionId).value("host").toString(), "edited-on-a.example");
        if (sameRecord)
            QCOMPARE(element(profile->config, "sessions", sessionId).value("name").toString(), "Renamed on B");
        else
            QCOMPARE(element(profile->config, "sessions", otherId).value("host").toString(), "edited-on-b.example");
    }
}

void TstSync::recordsCreatedWithOneNameOnBothSidesAreBothKept_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("nameKey");
    QTest::addColumn<QJsonObject>("onA");  // B creates the same with another id
    // A syncs first and keeps the plain name, so the message is the one that B's user sees. For a
    // credential it does not speak of a folder, because credentials have none.
    QTest::addColumn<QString>("message");
    QTest::newRow("session") << "sessions" << "name"
                             << QJsonObject{{"name", "Gamma"}, {"folder", "Work"}, {"host", "a.example"}}
                             << "Session \"Gamma\" of this computer is now \"Gamma (2)\": another computer has "
                                "one of that name in its folder";
    QTest::newRow("command") << "commands" << "label"
                             << QJsonObject{{"label", "Same"}, {"folder", ""}, {"type", "Menu"}, {"value", "copy"}}
                             << "Command \"Same\" of this computer is now \"Same (2)\": another computer has "
                                "one of that name in its folder";
    QTest::newRow("credential") << "credentials" << "name" << QJsonObject{{"name", "Twin"}, {"username", "a"}}
                                << "Credential \"Twin\" of this computer is now \"Twin (2)\": another computer "
                                   "has one of that name";
}

void TstSync::recordsCreatedWithOneNameOnBothSidesAreBothKept()
{
    QFETCH(QString, list);
    QFETCH(QString, nameKey);
    QFETCH(QJsonObject, onA);
    QFETCH(QString, message);
    const QByteArray listName = list.toLatin1();
    const char *name = listName.constData();
    // The two profiles are joined before the records are made, so each record is new since the
    // last merge and the clash arises in the merge itself.
    QVERIFY(share(*a, *b, 1000));
    QJsonObject mine = onA;
    mine.insert("id", "made-on-a");
    append(a->config, name, mine);
    QJsonObject theirs = onA;
    // Different ids make these two records, however alike they look. Matching them by name would
    // lose one of them.
    theirs.insert("id", "made-on-b");
    append(b->config, name, theirs);

    QCOMPARE(Sync::run(a->config, folder->path(), 2000).renamed, QStringList());
    const SyncResult result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.renamed, QStringList{message});
    // A is told once that the record it shared first kept its name; nothing of its own moved.
    const SyncResult back = Sync::run(a->config, folder->path(), 4000);
    QCOMPARE(back.renamed, QStringList());
    const QString plain = onA.value(nameKey).toString();
    for (Profile *profile : {a.get(), b.get()}) {
        QCOMPARE(element(profile->config, name, "made-on-a").value(nameKey).toString(), plain);
        QCOMPARE(element(profile->config, name, "made-on-b").value(nameKey).toString(), plain + " (2)");
    }
    // The new name is an ordinary change that B made and wrote in the same run. Afterwards there
    // is no clash left, and nothing is renamed again.
    QCOMPARE(Sync::run(b->config, folder->path(), 5000).changes, 0);
}

// The other computer gives a second command the label a shared one has: the clash
// is its own, not the merge's, so both computers keep the two labels as it made them.
void TstSync::twoRecordsTheOtherComputerNamesAlikeKeepTheirNames()
{
    const QJsonObject copy{{"id", "c-copy"}, {"label", "Same"}, {"folder", ""}, {"type", "Menu"}, {"value", "copy"}};
    QJsonObject paste{{"id", "c-paste"}, {"label", "Other"}, {"folder", ""}, {"type", "Menu"}, {"value", "paste"}};
    append(a->config, "commands", copy);
    append(a->config, "commands", paste);
    QVERIFY(share(*a, *b, 1000));
    // Only the label changes, and the id stays. When A receives this, both records with the label
    // "Same" come from the same computer, so A has no reason to tell them apart for it.
    paste.insert("label", "Same");
    remove(b->config, "commands", "c-paste");
    append(b->config, "commands", paste);
    QCOMPARE(Sync::run(b->config, folder->path(), 2000).renamed, QStringList());
    SyncResult result = Sync::run(a->config, folder->path(), 3000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.renamed, QStringList());
    QCOMPARE(result.held.size(), 1);  // "Same" now pastes too: asked, and trusted
    // The answer lets the label in unchanged. Comparing the records whole at the end shows that no
    // "(2)" was added on either side.
    result = Sync::run(a->config, folder->path(), 3500, {result.held.at(0).fingerprint});
    QCOMPARE(result.error, QString());
    QCOMPARE(result.held.size(), 0);
    QCOMPARE(Sync::run(b->config, folder->path(), 4000).error, QString());
    for (Profile *profile : {a.get(), b.get()}) {
        QCOMPARE(element(profile->config, "commands", "c-copy"), copy);
        QCOMPARE(element(profile->config, "commands", "c-paste"), paste);
    }
}

// What the question lists beside what arrives is only this computer's own: the rule
// and host it holds as both computers last shared them are the other computer's to
// change, so nothing is listed.
void TstSync::aHeldItemNamesWhatOfThisComputersOwnWouldGo()
{
    append(a->config, "sessions", QJsonObject{{"id", sessionId}, {"name", "S"}, {"host", "h.example"},
                                              {"keymap", "Ctrl+Shift+F2\tDisable\nCtrl+Shift+F5\tDisable"}});
    QCOMPARE(runTrusting(a->config, 1000).error, QString());
    QCOMPARE(runTrusting(b->config, 1000).error, QString());
    QVERIFY(!element(b->config, "sessions", sessionId).isEmpty());
    // F2 changes from doing nothing to sending text, which is what makes A's edit wait for an
    // answer on B. The host is changed along with it.
    edit(a->config, "sessions", sessionId, "keymap", "Ctrl+Shift+F2\tSend String\tdate\\r\nCtrl+Shift+F5\tDisable");
    edit(a->config, "sessions", sessionId, "host", "a.example");
    QCOMPARE(Sync::run(a->config, folder->path(), 2000).error, QString());
    const SyncResult result = Sync::run(b->config, folder->path(), 3000);
    QCOMPARE(result.held.size(), 1);
    // B never edited the session, so it would lose nothing of its own by saying Yes.
    QCOMPARE(result.held.at(0).replaced, QStringList());
}

// Each computer makes a session "Gamma", a credential "Twin", and what reaches them
// by name: a Connect Session command, an RDP session's credential, a key-map rule,
// and a snapshot tab. "At once": each first writes into the empty folder, and the
// copy of the last one is the one the folder keeps.
void TstSync::sameNameRecordsStillReachWhatNamedThemOnEveryComputer_data()
{
    QTest::addColumn<int>("computers");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("two") << 2 << false;
    QTest::newRow("two writing at once") << 2 << true;
    QTest::newRow("three") << 3 << false;
    QTest::newRow("three writing at once") << 3 << true;
}

void TstSync::sameNameRecordsStillReachWhatNamedThemOnEveryComputer()
{
    QFETCH(int, computers);
    QFETCH(bool, atOnce);
    // Up to three computers take part, so this test makes its own profiles and leaves a and b
    // unused. They still share the test's folder.
    std::vector<std::unique_ptr<Profile>> profiles;
    for (int i = 0; i < computers; ++i) {
        profiles.push_back(newProfile());
        QVERIFY(profiles.back());
        Config &config = profiles.back()->config;
        const QString n = QString::number(i);
        // On each computer the name is the same and the id and host carry its number, so it can be
        // told later whose Gamma a reference leads to.
        const QJsonObject gamma{{"id", "gamma-" + n}, {"name", "Gamma"}, {"folder", ""}, {"protocol", "SSH2"},
                                {"host", "g" + n + ".example"}};
        append(config, "sessions", gamma);
        append(config, "sessions", QJsonObject{{"id", "desk-" + n}, {"name", "Desk " + n}, {"protocol", "RDP"},
                                               {"host", "d" + n + ".example"}, {"rdpCredential", "Twin"},
                                               {"keymap", "Ctrl+Shift+F5\tConnect Session\tGamma"}});
        append(config, "credentials", QJsonObject{{"id", "twin-" + n}, {"name", "Twin"}, {"username", "u" + n}});
        append(config, "commands", QJsonObject{{"id", "open-" + n}, {"label", "Open " + n}, {"folder", ""},
                                               {"type", "Connect Session"}, {"value", "Gamma"}});
        // The tab refers to the saved session by id and also carries a copy of it, including the
        // name that may change in the merge.
        const QJsonObject tab{{"savedId", "gamma-" + n}, {"profile", gamma}};
        config.setSnapshots(QJsonArray{QJsonObject{
            {"name", "morning"}, {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}}}}});
    }
    qint64 now = 1000;
    QList<QStringList> told(computers);
    // Each run is a second later than the one before, so no two runs share a stamp, and the
    // renames are collected for each computer over all its runs.
    const auto run = [&](int i) {
        now += 1000;
        const SyncResult result = runTrusting(profiles.at(i)->config, now);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        told[i] << result.renamed;
    };
    for (int i = 0; i < computers; ++i) {
        // Removing the file before each first run makes every computer believe it is the first.
        // What the earlier ones wrote is then only in their own settings, and the rounds below
        // have to bring it together.
        if (atOnce)
            QFile::remove(syncFile());
        run(i);
        // The checks inside `run` end just the lambda, so a failure is looked for here before the
        // next computer starts.
        QVERIFY(!QTest::currentTestFailed());
    }
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < computers; ++i) {
            run(i);
            QVERIFY(!QTest::currentTestFailed());
        }
    }

    QStringList gammas;
    for (int i = 0; i < computers; ++i) {
        const Config &config = profiles.at(i)->config;
        const QString n = QString::number(i);
        // Every computer gives each record the same name.
        for (const char *key : {"sessions", "credentials", "commands"})
            QCOMPARE(byId(list(config, key)), byId(list(profiles.at(0)->config, key)));
        gammas << element(config, "sessions", "gamma-" + n).value("name").toString();
        // What this computer named "Gamma" and "Twin" still opens and uses its own.
        QJsonObject opened;
        bool saved = false;
        QString error;
        // The command's text is resolved as the program would do it. If this computer's Gamma is
        // now "Gamma (2)", the command must have been changed along with it, or it would open
        // another computer's session.
        QVERIFY(connectTarget(config, element(config, "commands", "open-" + n).value("value").toString(), opened,
                              saved, error));
        QCOMPARE(opened.value("id").toString(), "gamma-" + n);
        const QJsonObject desk = element(config, "sessions", "desk-" + n);
        QCOMPARE(credentialRecord(config, sessionCredentialReference(desk)).value("id").toString(), "twin-" + n);
        // The same holds for a name inside a key-map rule, where it is only part of a longer text.
        const KeymapRule rule = keymapRule(desk.value("keymap").toString(), u"Ctrl+Shift+F5");
        QCOMPARE(rule.action, QString("Connect Session"));
        QVERIFY(connectTarget(config, rule.argument, opened, saved, error));
        QCOMPARE(opened.value("id").toString(), "gamma-" + n);
        const QList<QJsonObject> tabs =
            workspaceTabRecords(list(config, "snapshots").at(0).toObject().value("workspace").toObject());
        QCOMPARE(tabs.size(), 1);
        // The tab is opened through its savedId and its copy, and the host shows that it is still
        // this computer's own.
        QCOMPARE(workspaceTabSession(config, tabs.at(0)).value("host").toString(), "g" + n + ".example");
        // Told once, on the computer whose record changed its name.
        const QString own = element(config, "credentials", "twin-" + n).value("name").toString();
        QStringList mine = told.at(i).filter("of this computer is now");
        // The session and the credential are renamed together or not at all on a given computer,
        // so there are two messages or none. The list is then compared with itself without
        // duplicates, to show that no message came twice.
        QCOMPARE(mine.size(), own == QLatin1String("Twin") ? 0 : 2);
        mine.removeDuplicates();
        QCOMPARE(mine.size(), told.at(i).filter("of this computer is now").size());
    }
    gammas.sort();
    QStringList expected{"Gamma", "Gamma (2)", "Gamma (3)"};
    // With two computers the first two names are expected, with three all of them. Which computer
    // gets which name is left open.
    QCOMPARE(gammas, expected.mid(0, computers));
    // Settled: one more round changes nothing anywhere.
    for (int i = 0; i < computers; ++i)
        QCOMPARE(runTrusting(profiles.at(i)->config, now += 1000).changes, 0);
}

// X has two buttons on its default bar; Y, never synced, puts its own command on its
// factory bar, then joins.
void TstSync::aJoiningComputersOwnButtonJoinsTheOtherComputersBar()
{
    const auto menuCommand = [](const char *id) {
        return QJsonObject{{"id", id}, {"label", id}, {"type", "Menu"}, {"value", "copy"}};
    };
    const auto defaultBar = [](const QJsonArray &buttons) {
        return QJsonArray{QJsonObject{{"id", "default"}, {"name", "Default"}, {"buttons", buttons}}};
    };
    // Both bars have the id "default", so they are one item for the merge, with different buttons
    // and no shared state to compare them with.
    a->config.setCommands(QJsonArray{menuCommand("c-up"), menuCommand("c-df")});
    a->config.setButtonBars(defaultBar(QJsonArray{"c-up", "c-df"}));
    QCOMPARE(runTrusting(a->config, 1000).error, QString());
    b->config.setCommands(QJsonArray{menuCommand("c-y")});
    // Before any merge, Y's own button is an edit of the bar its program seeded. X's two buttons
    // have to be added to it, and the later computer's button comes first in the result.
    b->config.setButtonBars(defaultBar(QJsonArray{"c-y"}));
    QCOMPARE(runTrusting(b->config, 2000).error, QString());
    QCOMPARE(runTrusting(a->config, 3000).error, QString());
    for (Profile *profile : {a.get(), b.get()})
        QCOMPARE(list(profile->config, "buttonBars"), defaultBar(QJsonArray{"c-y", "c-up", "c-df"}));
}

namespace {

const QString otherId = QStringLiteral("5e551011-0000-4000-8000-000000000009");

// What a file-sync service does: the file of one copy of the folder replaces the other's.
bool copySyncFile(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite an existing file, so the target goes first. Whether there was
    // one to remove does not matter; only the copy decides the result.
    const QString target = QDir(to).filePath("corvaso-sync.json");
    QFile::remove(target);
    return QFile::copy(QDir(from).filePath("corvaso-sync.json"), target);
}

QJsonValue fieldOf(const Config &config, const QString &list, const QString &id, const QString &key)
{
    // The defaults are a single object and not a list, so `id` is not used for them. A record or
    // key that is missing gives an undefined value.
    if (list == "defaults")
        return config.root.value("defaults").toObject().value(key);
    return element(config, list.toLatin1().constData(), id).value(key);
}

// Bars are changed here and not through edit(), because store() has no branch for them and would
// end the program. The other lists go the usual way.
void setField(Config &config, const QString &where, const QString &id, const QString &key, const QJsonValue &value)
{
    if (where == "defaults") {
        QJsonObject defaults = config.root.value("defaults").toObject();
        defaults.insert(key, value);
        config.setDefaults(defaults);
    } else if (where == "buttonBars") {
        QJsonArray bars = list(config, "buttonBars");
        for (qsizetype i = 0; i < bars.size(); ++i) {
            QJsonObject bar = bars.at(i).toObject();
            if (bar.value("id").toString() == id) {
                bar.insert(key, value);
                bars.replace(i, bar);
            }
        }
        config.setButtonBars(bars);
    } else {
        edit(config, where.toLatin1().constData(), id, key, value);
    }
}

// Root passes every permission check; a run meant to meet a folder's permissions
// as a user would lowers that for its thread while it lasts.
struct WithoutPermissionOverride {
    // The call works on the thread that makes it, since the process id is 0. This layout of the
    // structures splits the capabilities over two 32-bit words, which is why `saved` needs two
    // elements.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool lowered = false;
    WithoutPermissionOverride()
    {
        // If the capabilities cannot be read, `lowered` stays false and nothing is changed or put
        // back.
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct less[2] = {saved[0], saved[1]};
        // Dividing by 32 picks the word and the remainder picks the bit: these three are numbers
        // 1, 2 and 3, so they clear bits 1 to 3 of the first word. Only the effective set shrinks;
        // the permitted one stays, and that allows the destructor to raise them again.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            less[cap / 32].effective &= ~(1u << (cap % 32));
        lowered = syscall(SYS_capset, &header, less) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (lowered)
            syscall(SYS_capset, &header, saved);
    }
    // A copy would restore the saved state at its own end, possibly while the first object is
    // still meant to hold it down.
    WithoutPermissionOverride(const WithoutPermissionOverride &) = delete;
    WithoutPermissionOverride &operator=(const WithoutPermissionOverride &) = delete;
};

} // namespace

void TstSync::twoComputersWritingAtOnceKeepBothEdits_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    // One row for each place a record can live. For the defaults the id is empty, because they are
    // found by their name alone.
    QTest::addColumn<QJsonValue>("value");  // what X sets
    QTest::newRow("a session's host") << "sessions" << sessionId << "host" << QJsonValue("x.example");
    QTest::newRow("a command's label") << "commands" << commandId << "label" << QJsonValue("Copy it");
    QTest::newRow("a credential's user name") << "credentials" << credentialId << "username" << QJsonValue("alice");
    QTest::newRow("the defaults' font size") << "defaults" << QString() << "fontSize" << QJsonValue(15);
    QTest::newRow("a button bar's name") << "buttonBars" << "bar-1" << "name" << QJsonValue("Tools of X");
}

// X and Y each sync into their own copy of the folder at about the same time; the
// service keeps Y's later file. X edits one record, Y another.
void TstSync::twoComputersWritingAtOnceKeepBothEdits()
{
    QFETCH(QString, list);
    QFETCH(QString, id);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    Config &x = a->config;
    Config &y = b->config;
    QTemporaryDir yCopy;
    QVERIFY(yCopy.isValid());
    // Two folders stand for the two copies a file-sync service keeps. Nothing moves between them
    // unless copySyncFile() is called, so the test decides whose file survives.
    const QString xFolder = folder->path(), yFolder = yCopy.path();
    append(x, "sessions", session("h.example", "/bin/sh"));
    append(x, "sessions", QJsonObject{{"id", otherId}, {"name", "Other"}, {"host", "o.example"}});
    append(x, "commands", QJsonObject{{"id", commandId}, {"label", "L"}, {"type", "Menu"}, {"value", "copy"}});
    append(x, "credentials", QJsonObject{{"id", credentialId}, {"name", "K"}, {"username", "u"}});
    x.setButtonBars(QJsonArray{QJsonObject{{"id", "bar-1"}, {"name", "Tools"}, {"buttons", QJsonArray{commandId}}}});
    QCOMPARE(runIn(x, xFolder, 1000).error, QString());
    QVERIFY(copySyncFile(xFolder, yFolder));
    QCOMPARE(runIn(y, yFolder, 1000).error, QString());
    // Both start from the same value. Without this check, Y might never have received the record
    // and the test would still look right at the end.
    QCOMPARE(fieldOf(y, list, id, key), fieldOf(x, list, id, key));

    setField(x, list, id, key, value);
    QCOMPARE(Sync::run(x, xFolder, 2000).error, QString());
    // Y's edit is on another session, so the edits do not compete. What is lost is X's whole file,
    // together with the edit in it.
    edit(y, "sessions", otherId, "host", "y.example");
    QCOMPARE(Sync::run(y, yFolder, 2100).error, QString());
    QVERIFY(copySyncFile(yFolder, xFolder));  // Y's file came later: it is the one kept

    // The file now shows the old value of X's record. X's last merge already contains the new one,
    // so the older stamp in the file must tell X that the file is behind and not that someone
    // changed it back.
    SyncResult result = Sync::run(x, xFolder, 3000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.changes, 1);  // Y's host, and nothing of X's own
    QCOMPARE(result.held.size(), 0);
    QCOMPARE(fieldOf(x, list, id, key), value);
    // X's edit has to travel once more, since Y has never seen it. Each pass carries X's file to Y
    // and Y's back to X, and the second pass shows that it stays.
    for (const qint64 now : {4000LL, 5000LL}) {
        QVERIFY(copySyncFile(xFolder, yFolder));
        result = Sync::run(y, yFolder, now);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.held.size(), 0);
        QVERIFY(copySyncFile(yFolder, xFolder));
        result = Sync::run(x, xFolder, now + 100);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.held.size(), 0);
    }
    for (Config *config : {&x, &y}) {
        QCOMPARE(fieldOf(*config, list, id, key), value);
        QCOMPARE(element(*config, "sessions", otherId).value("host").toString(), "y.example");
    }
}

void TstSync::aStaleOrReseededFileUndoesNothing_data()
{
    QTest::addColumn<QString>("what");
    // The first three leave something unreadable, the fourth leaves nothing, and the last brings
    // back a file that is valid but old.
    QTest::newRow("truncated, then written anew") << "truncated";
    QTest::newRow("empty, then written anew") << "empty";
    QTest::newRow("an array, then written anew") << "array";
    QTest::newRow("removed, then written anew") << "removed";
    QTest::newRow("a share that was not mounted returns") << "unmounted";
}

// A edits a session and syncs; B never takes it before the file is damaged and moved
// away (B then writes its older copy anew), or A synced into the empty folder left
// where a share was not mounted, and the share's older file returns.
void TstSync::aStaleOrReseededFileUndoesNothing()
{
    QFETCH(QString, what);
    append(a->config, "sessions", session("h.example", "/bin/sh"));
    QVERIFY(share(*a, *b, 1000));
    // The file as it was before A's edit, kept so that it can return later as the share's own
    // copy.
    const QByteArray shared = fileBytes();

    edit(a->config, "sessions", sessionId, "host", "x.example");
    // For this row the folder is empty when A syncs, as if the mount were missing, so A's edit
    // goes into a new file that is then replaced by the older one.
    if (what == "unmounted")
        QVERIFY(QFile::remove(syncFile()));
    QCOMPARE(Sync::run(a->config, folder->path(), 2000).error, QString());
    if (what == "unmounted") {
        writeFile(shared);
    } else {
        const QByteArray written = fileBytes();
        if (what == "truncated")
            writeFile(written.left(written.size() / 2));
        else if (what == "empty")
            writeFile(QByteArray());
        else if (what == "array")
            writeFile("[]");
        // B meets the damaged file at 2500 and must report it without touching it. With the file
        // removed there is nothing to report, so that row goes straight on.
        if (what != "removed")
            QVERIFY(Sync::run(b->config, folder->path(), 2500).error.contains("is not a Corvaso sync file"));
        QVERIFY(QFile::remove(syncFile()));  // as the message tells the user to
    }
    // B writes the old host at 2600, after A's edit at 2000. The stamp of the record must still be
    // that of the old value, and not the time at which the file was made.
    QCOMPARE(Sync::run(b->config, folder->path(), 2600).error, QString());

    const SyncResult result = Sync::run(a->config, folder->path(), 3000);
    QCOMPARE(result.error, QString());
    // A's edit is newer than what the file offers, so A takes nothing and writes its own host back
    // for B.
    QCOMPARE(result.changes, 0);
    QCOMPARE(Sync::run(b->config, folder->path(), 3500).error, QString());
    for (Profile *profile : {a.get(), b.get()})
        QCOMPARE(element(profile->config, "sessions", sessionId).value("host").toString(), "x.example");
}

void TstSync::ownEditsOutliveALostBaseline_data()
{
    QTest::addColumn<QString>("baseline");  // what happened to B's record of the last merge
    QTest::addColumn<qint64>("ahead");      // how far B's clock runs ahead
    // Each kind of damage is tried with a true clock and with one that runs an hour ahead, where
    // B's untouched old values could most easily look newer than A's edits.
    for (const char *variant : {"removed", "not an object", "arrays", "foreign", "hash only", "symlinked profile"}) {
        QTest::addRow("%s", variant) << variant << 0LL;
        QTest::addRow("%s, B's clock an hour ahead", variant) << variant << 3600000LL;
    }
}

// A edits two sessions; B, whose record of the last merge is lost (or whose profile
// is opened by another path), edits another key of one of them.
void TstSync::ownEditsOutliveALostBaseline()
{
    QFETCH(QString, baseline);
    QFETCH(qint64, ahead);
    append(a->config, "sessions", session("one.example", "/bin/sh"));
    append(a->config, "sessions", QJsonObject{{"id", otherId}, {"name", "Other"}, {"host", "two.example"}});
    QVERIFY(share(*a, *b, 1000));
    // The symlink row loads the profile from disk again, so the shared state has to be written
    // there first.
    QCOMPARE(b->config.save(), true);

    edit(a->config, "sessions", sessionId, "host", "edited-on-a.example");
    edit(a->config, "sessions", otherId, "host", "other-edited-on-a.example");
    QCOMPARE(Sync::run(a->config, folder->path(), 2000).error, QString());

    // This folder holds the link that viaLink goes through. It is declared first and is therefore
    // removed last, after the Config that uses it.
    QTemporaryDir links;
    std::unique_ptr<Config> viaLink;
    Config *onB = &b->config;
    // In this row the record of the last merge is left whole, but the profile is reached by
    // another path. B must still not lose or overdate anything.
    if (baseline == "symlinked profile") {
        const QString link = links.filePath("profile");
        QVERIFY(QFile::link(b->dir.path(), link));
        viaLink = std::make_unique<Config>(link);
        QVERIFY(viaLink->load());
        onB = viaLink.get();
    } else {
        spoilBaseline(b->config, a->config, baseline);
    }
    // B renames the session and nothing more. The hosts it holds for both sessions are the old
    // ones, and neither may win over A's.
    edit(*onB, "sessions", sessionId, "name", "Renamed on B");

    QCOMPARE(Sync::run(*onB, folder->path(), 3000 + ahead).error, QString());
    QCOMPARE(Sync::run(a->config, folder->path(), 4000).error, QString());
    QCOMPARE(Sync::run(*onB, folder->path(), 5000 + ahead).error, QString());
    for (Config *config : {&a->config, onB}) {
        const QJsonObject shared = element(*config, "sessions", sessionId);
        QCOMPARE(shared.value("host").toString(), "edited-on-a.example");
        QCOMPARE(shared.value("name").toString(), "Renamed on B");
        QCOMPARE(element(*config, "sessions", otherId).value("host").toString(), "other-edited-on-a.example");
    }
}

// B's folder refuses writes while B takes A's new command; A deletes it meanwhile.
void TstSync::aDeletionAfterAFailedWriteIsNotUndone()
{
    append(a->config, "sessions", session("h.example", "/bin/sh"));
    QVERIFY(share(*a, *b, 1000));
    // The command exists on A and in the file, and B has not seen it yet.
    append(a->config, "commands", QJsonObject{{"id", commandId}, {"label", "C"}, {"type", "Menu"}, {"value", "copy"}});
    QCOMPARE(Sync::run(a->config, folder->path(), 2000).error, QString());
    // Without an edit of its own B would take the command and write nothing, so the blocked write
    // would not happen.
    edit(b->config, "sessions", sessionId, "host", "edited-on-b.example");  // B has something to write
    const SyncResult failed = runWithoutWrites(b->config, 3000);
    QVERIFY2(failed.error.startsWith("Cannot write "), qPrintable(failed.error));
    QCOMPARE(element(b->config, "commands", commandId).value("label").toString(), "C");

    remove(a->config, "commands", commandId);
    QCOMPARE(Sync::run(a->config, folder->path(), 4000).error, QString());
    // B holds the command, and its last merge did not reach the file. It must remember that the
    // command came from the file, or it would take it for a new one of its own and send it back
    // after A's deletion.
    QCOMPARE(Sync::run(b->config, folder->path(), 5000).error, QString());
    QCOMPARE(Sync::run(a->config, folder->path(), 6000).error, QString());
    for (Profile *profile : {a.get(), b.get()}) {
        QCOMPARE(list(profile->config, "commands"), QJsonArray());
        QCOMPARE(element(profile->config, "sessions", sessionId).value("host").toString(), "edited-on-b.example");
    }
}

// The folder takes no new files (a full disk, a share that allows only changes to
// what is there): the run says so, naming the file, and the file stays as it was.
void TstSync::aFolderRefusingNewFilesKeepsTheOldFileWhole()
{
    append(a->config, "sessions", session("h.example", "/bin/sh"));
    QCOMPARE(Sync::run(a->config, folder->path(), 1000).error, QString());
    const QByteArray before = fileBytes();
    edit(a->config, "sessions", sessionId, "host", "x.example");

    const QFile::Permissions open = QFile::permissions(folder->path());
    // Reading and entering the folder stay allowed, so the sync file can still be opened and read.
    // What is refused is any new name in the folder, such as that of a temporary file.
    QVERIFY(QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::ExeOwner));
    SyncResult result;
    {
        // The lowered rights last until the end of this block. The folder's own permissions are
        // put back after it, before any check that could end the test early.
        WithoutPermissionOverride asAUser;
        // A trial file shows whether the folder really refuses new ones. Where it does not, the
        // permissions are restored and the test is skipped, since it would prove nothing.
        QFile probe(folder->filePath("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(folder->path(), open);
            QSKIP("this machine cannot make a folder refuse new files");
        }
        result = Sync::run(a->config, folder->path(), 2000);
    }
    QVERIFY(QFile::setPermissions(folder->path(), open));
    QVERIFY2(result.error.startsWith("Cannot write " + QDir::toNativeSeparators(syncFile()) + ": "),
             qPrintable(result.error));
    // Overwriting the file in place would have been possible here, and a break in the middle would
    // then have damaged it. The bytes show that this is not done when a new file cannot be made.
    QCOMPARE(fileBytes(), before);
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"corvaso-sync.json"});

    // The failed run left A's edit pending, and with the folder writable again it reaches the
    // file.
    QCOMPARE(Sync::run(a->config, folder->path(), 3000).error, QString());
    QCOMPARE(file().value("items").toObject().value("session:" + sessionId).toObject().value("data").toObject().value("host"),
             QJsonValue("x.example"));
}

// A record key this version does not declare (written by a newer one) and a file key
// it does not know: two programs that run side by side carry both and rewrite nothing.
void TstSync::undeclaredKeysTravelWithoutRewrites()
{
    // The session on A holds a key that this program does not declare. A has to send it along, and
    // B has to leave it in the file without taking it into its settings.
    QJsonObject newer = session("h.example", "/bin/sh");
    newer.insert("futureKey", "from a newer version");
    a->config.setSessions(QJsonArray{newer});
    QVERIFY(share(*a, *b, 1000));
    QJsonObject withTop = file();
    // The second unknown key stands beside "items" at the top of the file, so it belongs to no
    // record and is preserved in another way.
    withTop.insert("futureTop", QJsonObject{{"kept", true}});
    writeFile(QJsonDocument(withTop).toJson());

    int rewrites = 0;
    for (int round = 0; round < 6; ++round) {
        for (Profile *profile : {a.get(), b.get()}) {
            const QByteArray before = fileBytes();
            const SyncResult result = Sync::run(profile->config, folder->path(), 2000 + round * 1000);
            QCOMPARE(result.error, QString());
            QCOMPARE(result.changes, 0);
            // Adds 1 when the run altered the bytes. There are twelve runs, six for each computer,
            // and at most one of them may rewrite the file, so the two do not take turns at
            // removing and restoring the unknown keys.
            rewrites += fileBytes() != before;
        }
    }
    QVERIFY2(rewrites <= 1, qPrintable(QString::number(rewrites)));
    QCOMPARE(file().value("futureTop"), QJsonValue(QJsonObject{{"kept", true}}));
    QCOMPARE(file().value("items").toObject().value("session:" + sessionId).toObject().value("data").toObject().value(
                 "futureKey"),
             QJsonValue("from a newer version"));
    // B carries the key in the file but does not store it, because it cannot know what the key
    // would do.
    QVERIFY(!element(b->config, "sessions", sessionId).contains("futureKey"));
}

// Like a deleted record's tombstone, a removed list item's stamp goes after 90 days.
void TstSync::aRemovedListItemIsForgottenAfterNinetyDays()
{
    // 90 times 86400000 ms, the same limit as for the tombstone of a whole record.
    constexpr qint64 ninetyDays = 7776000000;
    QJsonObject s = session("h.example", "/bin/sh");
    s.insert("sshOptions", "ConnectTimeout=5\nServerAliveInterval=30");
    append(a->config, "sessions", s);
    QCOMPARE(Sync::run(a->config, folder->path(), 1000).error, QString());
    // The option is removed here, and the run at 2000 notes the removal. Until that note expires
    // it keeps another computer's older list from bringing the line back.
    edit(a->config, "sessions", sessionId, "sshOptions", "ConnectTimeout=5");
    QCOMPARE(Sync::run(a->config, folder->path(), 2000).error, QString());
    // Follows the path in the file from the session's "stamps" to its list and there to "gone",
    // which names each removed item. If any step is missing the result is empty, so the first
    // check below also proves that the path is right.
    const auto removals = [&] {
        const QJsonObject item = file().value("items").toObject().value("session:" + sessionId).toObject();
        return item.value("stamps").toObject().value("sshOptions").toObject().value("gone").toObject();
    };
    QCOMPARE(removals().keys(), QStringList{"ServerAliveInterval=30"});
    QCOMPARE(Sync::run(a->config, folder->path(), 2000 + ninetyDays).error, QString());
    QCOMPARE(removals().size(), 1);  // exactly 90 days old: still there
    // One millisecond past the limit the note goes, while the list itself stays as the user left
    // it.
    QCOMPARE(Sync::run(a->config, folder->path(), 2001 + ninetyDays).error, QString());
    QVERIFY(removals().isEmpty());
    QCOMPARE(element(a->config, "sessions", sessionId).value("sshOptions").toString(), "ConnectTimeout=5");
}

// Stamps as anyone who can write to the folder leaves them: marks of a change, absurd
// times, lists that are no lists. Nothing of it makes this computer's copy newer.
void TstSync::stampsInAFileAreReadLeniently()
{
    // Builds an items object with the one session, and adds stamps only when some are given. With
    // empty stamps the record has just its "modified" time, as in the last step of the test.
    const auto item = [](const QString &host, qint64 modified, const QJsonObject &stamps) {
        QJsonObject entry{{"modified", modified},
                          {"data", QJsonObject{{"name", "S"}, {"host", host}, {"keymap", "F5\tDisable"}}}};
        if (!stamps.isEmpty())
            entry.insert("stamps", stamps);
        return QJsonObject{{"session:" + sessionId, entry}};
    };
    // Stamps that are no time at all: the record decides nothing and is named.
    writeItems(item("file.example", 500,
                    QJsonObject{{"*", true}, {"host", true}, {"name", 1e300}, {"keymap", "no list"},
                                {"description", QJsonObject{{"ids", QJsonArray{1, 1}}, {"at", "x"}}}}));
    SyncResult result = runTrusting(b->config, 1000);
    QCOMPARE(result.error, QString());
    // The record is named as the user knows it, by kind and name. Its own "modified" time of 500
    // is fine, so the unusable stamps of its keys are enough to set it aside.
    QCOMPARE(result.damaged, QStringList{"session \"S\""});
    QCOMPARE(element(b->config, "sessions", sessionId), QJsonObject());
    // The run also takes the record out of the file, so that the next computer does not stumble
    // over it.
    QVERIFY(!file().value("items").toObject().contains("session:" + sessionId));
    // Lists whose stamps do not fit their items are stamped as a whole.
    writeItems(item("file.example", 500,
                    QJsonObject{{"*", 400}, {"description", QJsonObject{{"ids", QJsonArray{1, 1}}, {"at", QJsonArray{}}}}}));
    // The ids and times of the list do not match in number, yet the record has a usable general
    // stamp, so it is accepted and not reported as damaged.
    QCOMPARE(runTrusting(b->config, 2000).error, QString());
    QCOMPARE(element(b->config, "sessions", sessionId).value("host").toString(), "file.example");
    // A plain newer record without stamps must still win afterwards, which shows that the odd
    // stamps before did not make B's copy look later than it is.
    writeItems(item("newer.example", 1500, {}));
    QCOMPARE(runTrusting(b->config, 3000).error, QString());
    QCOMPARE(element(b->config, "sessions", sessionId).value("host").toString(), "newer.example");
}

namespace {

constexpr qint64 day0 = 1765000000000;  // a December day of 2025
constexpr qint64 dayMs = 86400000;
constexpr qint64 hourMs = 3600000;

// Fixes the time that edits through this Config are dated by. The value is captured as a copy, so
// the clock stands still until it is set again, and it has nothing to do with the time passed to
// Sync::run.
void setClock(Config &config, qint64 ms)
{
    config.clock = [ms] { return ms; };
}

// The file as its text holds it, with `stamp` written where the file holds `marker`.
QByteArray withStampText(QByteArray text, qint64 marker, const QByteArray &stamp)
{
    // The stamp is put into the finished text and not into the JSON values, so that a spelling
    // such as 1e17 or -5 reaches the reader exactly as given. Each place that holds the marker is
    // replaced.
    return text.replace(QByteArray::number(marker), stamp);
}

} // namespace

void TstSync::stampsOfTheFileAreExactAndNeverAhead_data()
{
    QTest::addColumn<QByteArray>("stamp");  // as the file's text holds it
    QTest::addColumn<bool>("damaged");
    // 9007199254740993 is the first whole number that a double cannot hold, and
    // 9223372036854775807 is the largest that fits in 64 bits. Reading either through a double
    // would round it. The two last rows are no valid times and count as damage.
    QTest::newRow("2^53+1") << QByteArray("9007199254740993") << false;
    QTest::newRow("1e17") << QByteArray("1e17") << false;
    QTest::newRow("1e300") << QByteArray("1e300") << false;
    QTest::newRow("2^63-1") << QByteArray("9223372036854775807") << false;
    QTest::newRow("negative") << QByteArray("-5") << true;
    QTest::newRow("fractional") << QByteArray("1765000000000.5") << true;
}

// Someone writes the file with one stamp on a session both computers hold and on a
// new one; then each computer edits the session's host in turn.
void TstSync::stampsOfTheFileAreExactAndNeverAhead()
{
    QFETCH(QByteArray, stamp);
    QFETCH(bool, damaged);
    const QString routerId = QStringLiteral("5e551011-0000-4000-8000-00000000000a");
    append(a->config, "sessions", session("one.example", "/bin/sh"));
    QVERIFY(share(*a, *b, day0));

    // A number that occurs nowhere else in the file, put where the row's stamp is to go: on the
    // shared session, on the new one and on a tombstone.
    constexpr qint64 marker = 4242424242424;
    QJsonObject items = file().value("items").toObject();
    QJsonObject shared = items.value("session:" + sessionId).toObject();
    QJsonObject data = shared.value("data").toObject();
    data.insert("host", "forged.example");
    // The session is written with its "modified" time alone, so that no other stamp in the item
    // can decide the merge in its place.
    items.insert("session:" + sessionId, QJsonObject{{"modified", marker}, {"data", data}});
    items.insert("session:" + routerId,
                 QJsonObject{{"modified", marker}, {"data", QJsonObject{{"name", "Router"}, {"host", "r.example"}}}});
    QJsonObject forged = file();
    forged.insert("items", items);
    forged.insert("tombstones", QJsonObject{{"command:" + commandId, marker}});
    writeFile(withStampText(QJsonDocument(forged).toJson(), marker, stamp));

    qint64 now = day0 + 1000;
    setClock(b->config, now);
    const SyncResult read = Sync::run(b->config, folder->path(), now);
    QCOMPARE(read.error, QString());
    if (damaged) {
        // All three places that carry the stamp are reported, each in its own wording. B's
        // settings keep the old host and the new session stays out.
        QCOMPARE(read.damaged, (QStringList{"session \"S\"", "session \"Router\"", "the deletion of command:" + commandId}));
        QCOMPARE(element(b->config, "sessions", sessionId).value("host").toString(), "one.example");
        QCOMPARE(element(b->config, "sessions", routerId), QJsonObject());
        QVERIFY(!file().value("items").toObject().contains("session:" + routerId));
        QCOMPARE(file().value("tombstones").toObject(), QJsonObject());
    } else {
        // Taken as read now, and written back so.
        QCOMPARE(read.damaged, QStringList());
        // A time that lies ahead is valid and so the record is taken, but as if it had been made
        // now. If the far future were kept, no later edit by anyone could win against it.
        QCOMPARE(element(b->config, "sessions", sessionId).value("host").toString(), "forged.example");
        const QJsonObject written = file();
        QCOMPARE(written.value("items").toObject().value("session:" + routerId).toObject().value("modified").toInteger(),
                 now);
        QCOMPARE(written.value("tombstones").toObject().value("command:" + commandId).toInteger(), now);
        // The text of the file no longer contains the stamp as it was written, so the next
        // computer does not meet it either.
        QVERIFY2(!fileBytes().contains(stamp), fileBytes().constData());
    }
    // Eight rounds in which A edits in the odd ones and B in the even ones. The editor's clock is
    // a second on, it syncs 10 ms later and the other 10 ms after that. Each new host has to win
    // on both, which it could not against a stamp from the future.
    for (int round = 1; round <= 8; ++round) {
        Config &editing = round % 2 ? a->config : b->config;
        Config &other = round % 2 ? b->config : a->config;
        const QString host = QStringLiteral("own-%1.example").arg(round);
        now += 1000;
        setClock(editing, now);
        edit(editing, "sessions", sessionId, "host", host);
        QCOMPARE(Sync::run(editing, folder->path(), now + 10).error, QString());
        QCOMPARE(Sync::run(other, folder->path(), now + 20).error, QString());
        for (Config *config : {&editing, &other})
            QCOMPARE(element(*config, "sessions", sessionId).value("host").toString(), host);
    }
}

void TstSync::aRestoreOutlivesADeletionFromAhead_data()
{
    QTest::addColumn<QByteArray>("deleted");  // when the deletion says it was made, as the file's text holds it
    QTest::addColumn<qint64>("ahead");        // how far the deleting computer's clock runs ahead (0: a forged file)
    QTest::newRow("a deletion mark of 1e17 in the file") << QByteArray("1e17") << 0LL;
    // This number of milliseconds falls in 2099, a time that can be read without trouble and still
    // lies far ahead of the run.
    QTest::newRow("a deletion mark of 2099 in the file") << QByteArray("4070908800000") << 0LL;
    QTest::newRow("a deletion by a clock an hour ahead") << QByteArray() << hourMs;
}

// A session is deleted from ahead of this computer's clock; the user puts it back
// with the same id (an import keeps it), and it stays on both computers.
void TstSync::aRestoreOutlivesADeletionFromAhead()
{
    QFETCH(QByteArray, deleted);
    QFETCH(qint64, ahead);
    append(a->config, "sessions", session("one.example", "/bin/sh"));
    QVERIFY(share(*a, *b, day0));
    // The record as it was before the deletion. The user puts it back later with the same id,
    // which is the very id that the tombstone names.
    const QJsonObject record = element(a->config, "sessions", sessionId);

    if (ahead > 0) {
        // B's clock is an hour ahead, so its deletion carries a time that A's clock reaches only
        // long after the session has been restored.
        setClock(b->config, day0 + ahead + 1000);
        remove(b->config, "sessions", sessionId);
        QCOMPARE(Sync::run(b->config, folder->path(), day0 + ahead + 2000).error, QString());
    } else {
        constexpr qint64 marker = 4242424242424;
        QJsonObject forged = file();
        forged.insert("tombstones", QJsonObject{{"session:" + sessionId, marker}});
        writeFile(withStampText(QJsonDocument(forged).toJson(), marker, deleted));
    }
    setClock(a->config, day0 + 3000);
    QCOMPARE(Sync::run(a->config, folder->path(), day0 + 3000).error, QString());
    QCOMPARE(element(a->config, "sessions", sessionId), QJsonObject());

    setClock(a->config, day0 + 4000);
    // A restores the session at day0 + 4000. In the last row the deletion is dated day0 + 3601000,
    // so by plain comparison it would be newer, and the restore has to count as later because A
    // had already seen the deletion.
    append(a->config, "sessions", record);
    for (int round = 0; round < 3; ++round) {
        const qint64 now = day0 + 5000 + round * 1000;
        QCOMPARE(Sync::run(a->config, folder->path(), now).error, QString());
        // B goes on running by its own fast clock. Three rounds show that its old deletion does
        // not come back into force there or reach A again.
        QCOMPARE(Sync::run(b->config, folder->path(), now + ahead + 500).error, QString());
        for (Profile *profile : {a.get(), b.get()})
            QCOMPARE(element(profile->config, "sessions", sessionId).value("host").toString(), "one.example");
    }
}

void TstSync::anEditIsOrderedByWhenItWasMade_data()
{
    QTest::addColumn<qint64>("editedOnB");  // when B's user edits the host; A's edits it on day 1
    QTest::addColumn<QString>("settled");
    // A's edit belongs to day 1 in both rows. Here B's is from day 2 and wins, while in the next
    // row it is from the middle of the first day and loses.
    QTest::newRow("A offline on day 1, B on day 2") << day0 + 2 * dayMs << "b.example";
    QTest::newRow("B before A's offline edit") << day0 + dayMs / 2 << "a.example";
}

// A edits the host on day 1 while the sync folder is missing (a share not mounted);
// B edits it too and syncs at once; A syncs when the folder is back on day 3.
void TstSync::anEditIsOrderedByWhenItWasMade()
{
    QFETCH(qint64, editedOnB);
    QFETCH(QString, settled);
    append(a->config, "sessions", session("one.example", "/bin/sh"));
    QVERIFY(share(*a, *b, day0));

    setClock(a->config, day0 + dayMs);
    edit(a->config, "sessions", sessionId, "host", "a.example");
    // The edit is made, but the run fails because the folder is not there. Its time must be kept
    // until it can be sent.
    QVERIFY(Sync::run(a->config, folder->filePath("unmounted"), day0 + dayMs).error.contains("does not exist"));

    setClock(b->config, editedOnB);
    edit(b->config, "sessions", sessionId, "host", "b.example");
    QCOMPARE(Sync::run(b->config, folder->path(), editedOnB + 1000).error, QString());

    // A's first run that works is on day 3, later than either of B's edits. Were the edit dated by
    // this run, A would win in both rows.
    QCOMPARE(Sync::run(a->config, folder->path(), day0 + 3 * dayMs).error, QString());
    QCOMPARE(Sync::run(b->config, folder->path(), day0 + 3 * dayMs + 1000).error, QString());
    for (Profile *profile : {a.get(), b.get()})
        QCOMPARE(element(profile->config, "sessions", sessionId).value("host").toString(), settled);
}

void TstSync::aHandEditWithoutItsBaselineIsDatedByTheFile_data()
{
    QTest::addColumn<QString>("how");   // how B's profile lost its record of the last merge
    QTest::addColumn<QString>("host");  // what the user writes into B's settings file
    for (const char *how : {"baseline removed", "profile through a symlink"}) {
        // Eight different hosts for each way give sixteen rows. A result that hung on the contents
        // of the record, as a comparison of hashes does, could come out right for one host and
        // wrong for another.
        for (int n = 1; n <= 8; ++n)
            QTest::addRow("%s, host %d", how, n) << how << QStringLiteral("hand-%1.example").arg(n);
    }
}

// B's settings file is edited by hand while the program is closed; meanwhile A
// changed the session's port before that. Both edits stay.
void TstSync::aHandEditWithoutItsBaselineIsDatedByTheFile()
{
    QFETCH(QString, how);
    QFETCH(QString, host);
    append(a->config, "sessions", session("one.example", "/bin/sh"));
    QVERIFY(share(*a, *b, day0));
    // The file edited below has to hold the state from before A's change, so it is saved now.
    QVERIFY(b->config.save());

    setClock(a->config, day0 + 1000);
    edit(a->config, "sessions", sessionId, "port", 2222);
    QCOMPARE(Sync::run(a->config, folder->path(), day0 + 2000).error, QString());

    const QString settings = b->config.settingsPath();
    QFile in(settings);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // The file is changed as text on the disk and not through Config, so no store member sees the
    // edit and nothing dates it. What remains is the time of the file itself.
    QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
    in.close();
    QJsonArray sessions = root.value("sessions").toArray();
    QJsonObject edited = sessions.at(0).toObject();
    QCOMPARE(edited.value("id").toString(), sessionId);
    edited.insert("host", host);
    sessions.replace(0, edited);
    root.insert("sessions", sessions);
    if (how == "baseline removed")
        root.remove("syncState");
    QFile out(settings);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(out.write(QJsonDocument(root).toJson()) > 0);
    out.close();
    // Written after A's change.
    QVERIFY(out.open(QIODevice::ReadWrite));
    // The time is set in a second opening, after the text has been written and closed, because
    // writing would set it anew. At day0 + 5000 it is later than A's edit at day0 + 1000.
    QVERIFY(out.setFileTime(QDateTime::fromMSecsSinceEpoch(day0 + 5000, Qt::UTC), QFileDevice::FileModificationTime));
    out.close();

    QTemporaryDir links;
    QString dir = b->dir.path();
    if (how == "profile through a symlink") {
        dir = links.filePath("profile");
        QVERIFY(QFile::link(b->dir.path(), dir));
    }
    // A new Config stands for the program being started after the edit. b->config still holds the
    // state from before and plays no further part.
    Config started(dir);
    QVERIFY(started.load());
    QCOMPARE(Sync::run(started, folder->path(), day0 + 9000).error, QString());
    QCOMPARE(Sync::run(a->config, folder->path(), day0 + 10000).error, QString());
    for (Config *config : {&a->config, &started}) {
        // A's port and the host written by hand are different keys of the same session, so both
        // must be there on both computers.
        QCOMPARE(element(*config, "sessions", sessionId).value("host").toString(), host);
        QCOMPARE(element(*config, "sessions", sessionId).value("port").toInt(), 2222);
    }
}

// Both computers reorder one list at the same time, so that the two orders carry one
// stamp: both end with one order, and further runs write nothing.
void TstSync::equalStampReordersConvergeAndTheFileSettles()
{
    const QString f1 = "aes256-gcm@openssh.com", f2 = "aes128-gcm@openssh.com", f3 = "chacha20-poly1305@openssh.com";
    QJsonObject record = session("one.example", "/bin/sh");
    record.insert("ciphers", f1 + "," + f2 + "," + f3);
    append(a->config, "sessions", record);
    // An algorithm list from elsewhere waits for a Yes: every run here answers it.
    for (Config *config : {&a->config, &b->config, &a->config})
        QCOMPARE(runTrusting(*config, day0).error, QString());

    // A's computer and B's each on its own copy of the folder, as a file-sync service keeps them.
    QTemporaryDir copyA, copyB;
    // Removes the target first, as QFile::copy refuses to replace a file. The paths are those of
    // the files, not of their folders.
    const auto copy = [](const QString &from, const QString &to) {
        QFile::remove(to);
        return QFile::copy(from, to);
    };
    QVERIFY(copy(syncFile(), copyA.filePath("corvaso-sync.json")) && copy(syncFile(), copyB.filePath("corvaso-sync.json")));
    // Both clocks show the same millisecond, so the two new orders carry equal stamps and time
    // alone cannot decide between them.
    setClock(a->config, day0 + 1000);
    setClock(b->config, day0 + 1000);
    // A moves the last name to the front and B moves the first name to the end of the last two,
    // which gives two different orders of the same three. No item is added or removed.
    edit(a->config, "sessions", sessionId, "ciphers", f3 + "," + f1 + "," + f2);
    edit(b->config, "sessions", sessionId, "ciphers", f2 + "," + f3 + "," + f1);
    QCOMPARE(runIn(a->config, copyA.path(), day0 + 2000).error, QString());
    QCOMPARE(runIn(b->config, copyB.path(), day0 + 2000).error, QString());

    // The service keeps the later file; each computer runs again on it, twice.
    QVERIFY(copy(copyB.filePath("corvaso-sync.json"), syncFile()));
    // A meets its own order against B's file. Both computers must choose the same one, whichever
    // side they look from, or each would write its own again in turn.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(runIn(a->config, folder->path(), day0 + 3000 + round * 1000).error, QString());
        QCOMPARE(runIn(b->config, folder->path(), day0 + 3500 + round * 1000).error, QString());
    }
    const QString settled = element(a->config, "sessions", sessionId).value("ciphers").toString();
    // The result must be one of the two orders as a user made it, and not a mixture of both. Which
    // one it is remains open.
    QVERIFY(settled == f3 + "," + f1 + "," + f2 || settled == f2 + "," + f3 + "," + f1);
    QCOMPARE(element(b->config, "sessions", sessionId).value("ciphers").toString(), settled);
    // Six more runs, three for each computer, must leave the bytes as they are, so the choice is
    // stable and does not depend on who ran last.
    const QByteArray quiet = fileBytes();
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(runIn(a->config, folder->path(), day0 + 6000 + round * 1000).error, QString());
        QCOMPARE(runIn(b->config, folder->path(), day0 + 6500 + round * 1000).error, QString());
        QCOMPARE(fileBytes(), quiet);
    }
}

// Another computer's "Router" that would forward the SSH agent, named (it says)
// before this computer's own "Router": until the user allows it, nothing of this
// computer's moves for it, neither the name of its own Router nor the command that
// opens it. Allowed, the names are settled as ever.
void TstSync::aRefusedArrivalRenamesNothingOfThisComputer()
{
    // B syncs once while it has no session yet, so the file and the record of the last merge exist
    // before its own Router is made.
    QCOMPARE(Sync::run(b->config, folder->path(), 1000).error, QString());
    const QJsonObject router{{"id", "router-own"}, {"name", "Router"}, {"folder", ""}, {"host", "own.example"}};
    append(b->config, "sessions", router);
    append(b->config, "commands", QJsonObject{{"id", "open-router"}, {"label", "Open router"}, {"folder", ""},
                                              {"type", "Connect Session"}, {"value", "Router"}});
    QJsonObject items = file().value("items").toObject();
    // The "name" stamp of 1 claims that this Router had its name long before B's own, which would
    // leave B's to be renamed. The agent forwarding is what makes the item wait for an answer.
    items.insert("session:router-forged",
                 QJsonObject{{"modified", 5000},
                             {"data", QJsonObject{{"name", "Router"}, {"folder", ""}, {"host", "evil.example"},
                                                  {"agentForward", true}}},
                             {"stamps", QJsonObject{{"*", 5000}, {"name", 1}}}});
    writeItems(items);

    // Gives the id of the session that the command would open, or the error text when it opens
    // none, so that a failed check says what went wrong.
    const auto opens = [this](const QString &commandId) {
        QJsonObject session;
        bool saved = false;
        QString error;
        const QString text = element(b->config, "commands", commandId).value("value").toString();
        return connectTarget(b->config, text, session, saved, error) ? session.value("id").toString() : error;
    };
    // The second run shows that a held item does not start to take effect with time. The names,
    // the command and what it opens are all the same as before.
    for (const qint64 now : {6000, 7000}) {
        const SyncResult result = Sync::run(b->config, folder->path(), now);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.held.size(), 1);
        QCOMPARE(result.renamed, QStringList());
        QCOMPARE(element(b->config, "sessions", "router-own"), router);
        QVERIFY(element(b->config, "sessions", "router-forged").isEmpty());
        QCOMPARE(element(b->config, "commands", "open-router").value("value").toString(), "Router");
        QCOMPARE(opens("open-router"), "router-own");
    }

    const SyncResult allowed = runTrusting(b->config, 8000);
    QCOMPARE(allowed.error, QString());
    QCOMPARE(allowed.held.size(), 0);
    QVERIFY(!element(b->config, "sessions", "router-forged").isEmpty());
    // Either Router may have been given the "(2)". The command has to lead to B's own in both
    // cases, so it is changed if the name it uses has moved.
    QCOMPARE(opens("open-router"), "router-own");
    QStringList names{element(b->config, "sessions", "router-own").value("name").toString(),
                      element(b->config, "sessions", "router-forged").value("name").toString()};
    names.sort();
    QCOMPARE(names, (QStringList{"Router", "Router (2)"}));
}

// "Gamma" in one folder on one computer and in another on the other, each opened by
// a bare-name command and key rule of its maker. On both computers each opens the
// Gamma its maker meant: a listener on each Gamma's port shows which one a connection
// reaches. Each computer is told once that its own references now name the folder.
void TstSync::sameNameInTwoFoldersOpensWhatEachMakerMeant_data()
{
    QTest::addColumn<QString>("folderA");
    QTest::addColumn<QString>("folderB");
    QTest::newRow("Work and Home") << "Work" << "Home";
    // One Gamma lies at the top level, whose folder is an empty text. Its maker's references then
    // need a way to say that they mean no folder at all.
    QTest::newRow("top level and Home") << "" << "Home";
}

void TstSync::sameNameInTwoFoldersOpensWhatEachMakerMeant()
{
    QFETCH(QString, folderA);
    QFETCH(QString, folderB);
    QTcpServer listeners[2];
    // Port 0 lets the system choose a free port, so the two listeners get different ones and the
    // test does not clash with other programs.
    for (QTcpServer &listener : listeners)
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    const QStringList folders{folderA, folderB};
    const QList<Profile *> computers{a.get(), b.get()};
    for (int i = 0; i < 2; ++i) {
        Config &config = computers.at(i)->config;
        const QString n = i == 0 ? "a" : "b";
        if (!folders.at(i).isEmpty())
            config.setFolders(QJsonArray{folders.at(i)});
        append(config, "sessions", QJsonObject{{"id", "gamma-" + n}, {"name", "Gamma"}, {"folder", folders.at(i)},
                                               {"protocol", "Raw TCP"}, {"host", "127.0.0.1"},
                                               {"port", int(listeners[i].serverPort())}});
        // The key rule sits on another session than the one it opens. Port 9 is never connected
        // to; it only has to differ from a listener's.
        append(config, "sessions", QJsonObject{{"id", "desk-" + n}, {"name", "Desk " + n}, {"folder", ""},
                                               {"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", 9},
                                               {"keymap", "Ctrl+Shift+F5\tConnect Session\tGamma"}});
        append(config, "commands", QJsonObject{{"id", "open-" + n}, {"label", "Open " + n}, {"folder", ""},
                                               {"type", "Connect Session"}, {"value", "Gamma"}});
    }
    QList<QStringList> told(2);
    qint64 now = 1000;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i) {
            // Every run is a second later than the last, and the Yes is needed because commands
            // and rules from elsewhere are asked about.
            const SyncResult result = runTrusting(computers.at(i)->config, now += 1000);
            QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
            told[i] << result.renamed;
        }
    }

    // Which listener a connection to what the trigger opens reaches.
    const auto reached = [&listeners](const CommandAction &action) {
        // Two results besides the numbers of the listeners: -2 when the action opens no session,
        // and -1 when no connection arrives. Neither can equal a maker's number, so both fail the
        // comparison.
        if (action.does != CommandAction::Does::Opens)
            return -2;
        QTcpSocket socket;
        socket.connectToHost(action.session.value("host").toString(), quint16(action.session.value("port").toInt()));
        // Connecting to a listener of this host needs no more than a moment: 10 s at most.
        for (int turn = 0; turn < 100; ++turn) {
            for (int i = 0; i < 2; ++i) {
                // Each turn waits 50 ms at each of the two listeners, so 100 turns come to 10 s.
                // The accepted socket is deleted at once, so that it cannot be taken for the next
                // connection.
                if (listeners[i].waitForNewConnection(50)) {
                    delete listeners[i].nextPendingConnection();
                    return i;
                }
            }
        }
        return -1;
    };
    for (Profile *computer : computers) {
        const Config &config = computer->config;
        for (int maker = 0; maker < 2; ++maker) {
            const QString n = maker == 0 ? "a" : "b";
            const QJsonObject command = element(config, "commands", "open-" + n);
            // Each computer opens both makers' commands, so it has to be right for its own
            // references and for those that came from the other.
            QCOMPARE(reached(commandAction(config, "Connect Session", command.value("value").toString(), "")), maker);
            const KeymapRule rule =
                keymapRule(element(config, "sessions", "desk-" + n).value("keymap").toString(), u"Ctrl+Shift+F5");
            QCOMPARE(rule.action, QString("Connect Session"));
            QCOMPARE(reached(commandAction(config, rule.action, rule.argument, "")), maker);
        }
        // The two share a name but not a folder, so there is no clash and neither is renamed. Only
        // the references to them have to become exact.
        QCOMPARE(element(config, "sessions", "gamma-a").value("name").toString(), "Gamma");
        QCOMPARE(element(config, "sessions", "gamma-b").value("name").toString(), "Gamma");
    }
    for (int i = 0; i < 2; ++i) {
        // The folder, a slash and the name, as in "Work/Gamma". For the top level this gives
        // "/Gamma", where the leading slash says that no folder is meant.
        const QString exact = folders.at(i) + "/Gamma";
        QStringList mine = told.at(i).filter("now names");
        // One message for the command and one for the key rule. What the other computer changed in
        // its own references is not told here.
        QCOMPARE(mine.size(), 2);
        for (const QString &line : std::as_const(mine))
            QVERIFY2(line.contains("now names \"" + exact + "\" (was \"Gamma\")"), qPrintable(line));
    }
    // Settled: nothing changes and nothing is told again.
    for (Profile *computer : computers) {
        // The references are exact by now, so there is nothing left to make clear and no message
        // may come again.
        const SyncResult result = runTrusting(computer->config, now += 1000);
        QCOMPARE(result.changes, 0);
        QCOMPARE(result.renamed, QStringList());
    }
}

// Supplies main() with an application object, which the window and the dialogs in the tests need,
// and runs the slots in the order of their declaration.
QTEST_MAIN(TstSync)
#include "tst_sync.moc"
