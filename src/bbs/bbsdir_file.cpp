/*
 * Reads and writes the directory's JSON file. load() first tries to parse the entries one by one
 * and falls back to parsing the whole text; either way the built-in entry is put back afterwards.
 * Saving has two halves: prepareSave() copies the state and takes a ticket, and writeSave() works
 * from that copy alone, with the tickets keeping an older save from replacing a newer one. When
 * load() finds a file it cannot read, saves are refused until startAfresh() or a later load()
 * lifts that, so the file is not overwritten.
 */
#include "bbs/bbsdir.h"

#include "app/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <mutex>
#include <utility>
#include <vector>

namespace {

const QString fileName = QStringLiteral("bbs-directory.json");

void migrateFormerListUrl(QJsonArray &lists, const QString &former, const QString &replacement)
{
    for (qsizetype i = 0; i < lists.size(); ++i) {
        QJsonObject list = lists.at(i).toObject();
        if (list.value("url").toString() != former)
            continue;
        list.insert("url", replacement);
        // The validators describe the copy fetched from the former address. Sent to the new one,
        // they could bring the answer "not modified" for a list that was never fetched from there.
        list.remove("etag");
        list.remove("lastModified");
        lists.replace(i, list);
    }
}

// Puts the built-in entry back as shipped, keeping only what the user's
// connections recorded in it.
void restoreBuiltIn(BbsEntries &entries, const QJsonObject &builtIn)
{
    const qsizetype index = entries.indexOf(builtIn.value("id").toString());
    // A directory without the built-in entry gets it at the front; one that has it keeps it where
    // it was.
    if (index < 0) {
        entries.prepend(builtIn);
        return;
    }
    const QJsonObject stored = entries.at(index);
    QJsonObject restored = builtIn;
    for (const char *key : {"lastConnected", "connections"}) {
        if (stored.contains(QLatin1String(key)))
            restored.insert(QLatin1String(key), stored.value(QLatin1String(key)));
    }
    entries.replace(index, restored);
}

bool copyBytes(const QByteArray &bytes, const QString &target)
{
    // QSaveFile replaces the target only when the write is committed, so a failed copy leaves an
    // earlier one as it was.
    QSaveFile out(target);
    return saveFileWrite(out, bytes);
}

// A list's empty user names and descriptions are left out of the file, which a
// list of hundreds of thousands of boards would otherwise repeat as many times;
// reading puts them back, so the entries in memory are as the merge made them.
const char *const omittedWhenEmpty[] = {"username", "description"};

// An entry without a source counts as coming from a list too. storedForm() and readForm() must
// both decide by this, or a field left out on writing would not come back on reading.
bool fromList(const QJsonObject &entry)
{
    const QString source = entry.value("source").toString();
    return source != QLatin1String("builtin") && source != QLatin1String("manual");
}

QJsonObject storedForm(const BbsRecord &record)
{
    QJsonObject entry = record.toJson();
    if (fromList(entry)) {
        for (const char *key : omittedWhenEmpty) {
            const QJsonValue field = entry.value(QLatin1String(key));
            // Only an empty text is left out. A null or a number stays, because readForm() would
            // turn its absence into an empty text.
            if (field.isString() && field.toString().isEmpty())
                entry.remove(QLatin1String(key));
        }
    }
    return entry;
}

BbsRecord readForm(QJsonObject entry)
{
    if (fromList(entry)) {
        for (const char *key : omittedWhenEmpty) {
            if (!entry.contains(QLatin1String(key)))
                entry.insert(QLatin1String(key), QString());
        }
    }
    return BbsRecord(entry);
}

// The file as Qt's compact writer makes it, a batch of entries at a time.
QByteArray fileBytes(const QJsonArray &lists, const BbsEntries &entries)
{
    QByteArray bytes;
    // Only a guess that saves regrowing: 1000 entries reserve 164096 bytes, and longer ones still
    // fit because the array grows.
    bytes.reserve(entries.size() * 160 + 4096);
    // The keys stand in alphabetical order, as QJsonObject keeps them.
    bytes += "{\"entries\":[";
    bbsAppendJson(bytes, entries.size(), [&entries](qsizetype at) { return storedForm(entries.record(at)); });
    bytes += "],\"lists\":";
    bytes += QJsonDocument(lists).toJson(QJsonDocument::Compact);
    bytes += ",\"schema\":1}";
    return bytes;
}

// Finds the top-level "entries" array of a directory file and where each of its
// elements begins and ends, so that each entry can be parsed by itself. It only
// walks the text: Qt's parser checks every part of it. False when the file is
// written in a way it does not follow; the whole file is then parsed at once.
class EntriesScan {
public:
    explicit EntriesScan(const QByteArray &bytes)
        : bytes(bytes)
    {
    }

    // Goes through the members of the top-level object in whatever order they come. True only when
    // an "entries" array was found and nothing but white space follows the closing brace.
    bool run()
    {
        space();
        if (!take('{'))
            return false;
        space();
        if (take('}'))
            return end();
        for (;;) {
            space();
            const qsizetype keyStart = at;
            if (peek() != '"' || !string())
                return false;
            const bool isEntries = QByteArrayView(bytes).sliced(keyStart, at - keyStart) == "\"entries\"";
            space();
            if (!take(':'))
                return false;
            space();
            if (isEntries) {
                // A second "entries" key ends the scan, which leaves the choice between the two to
                // Qt's parser.
                if (open >= 0 || !elements())
                    return false;
            } else if (!value()) {
                return false;
            }
            space();
            if (take('}'))
                return end();
            if (!take(','))
                return false;
        }
    }

    qsizetype open = -1;   // the "[" of the entries
    qsizetype close = -1;  // its "]"
    // Start and end (one past the last byte) of each element, in file order. For
    // {"entries":[{},{}]} `open` is 11, the spans are 12 to 14 and 15 to 17, and `close` is 17.
    std::vector<std::pair<qsizetype, qsizetype>> spans;

private:
    // Gives '\0' past the end, which matches nothing the scan looks for, so callers need no bounds
    // check of their own.
    char peek() const { return at < bytes.size() ? bytes.at(at) : '\0'; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++at;
        return true;
    }
    void space()
    {
        while (at < bytes.size() && (bytes.at(at) == ' ' || bytes.at(at) == '\t' || bytes.at(at) == '\n' || bytes.at(at) == '\r'))
            ++at;
    }
    bool end()
    {
        space();
        return at == bytes.size() && open >= 0;
    }
    bool string()
    {
        ++at;  // the opening quote
        while (at < bytes.size()) {
            const char c = bytes.at(at++);
            // Steps over the escaped character, so \" does not end the string. A backslash as the
            // last byte moves `at` beyond the end, and the loop then returns false.
            if (c == '\\')
                ++at;
            else if (c == '"')
                return true;
        }
        return false;
    }
    bool value()
    {
        const char first = peek();
        if (first == '"')
            return string();
        // A number, true, false or null runs up to the next delimiter, unchecked. Where no value
        // stands at all nothing is consumed, which elements() notices by `at == start`.
        if (first != '{' && first != '[') {
            while (at < bytes.size() && !QByteArrayView(",}] \t\n\r").contains(bytes.at(at)))
                ++at;
            return true;
        }
        // One counter serves both kinds of bracket, so "[}" passes here and fails only when Qt
        // parses that piece. Strings are skipped whole, as a bracket inside one must not count.
        int depth = 0;
        while (at < bytes.size()) {
            const char c = peek();
            if (c == '"') {
                if (!string())
                    return false;
                continue;
            }
            ++at;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return true;
        }
        return false;
    }
    bool elements()
    {
        if (peek() != '[')
            return false;
        open = at++;
        space();
        if (peek() != ']') {
            for (;;) {
                space();
                const qsizetype start = at;
                // Also refuses a comma before the closing bracket, as in [{},], since no value
                // follows it.
                if (!value() || at == start)
                    return false;
                spans.emplace_back(start, at);
                space();
                if (peek() == ']')
                    break;
                if (!take(','))
                    return false;
            }
        }
        close = at++;
        return true;
    }

    // A reference, so the array must outlive the scan; the offsets are positions in it.
    const QByteArray &bytes;
    qsizetype at = 0;
};

// Reads the file's object with its entries parsed one by one into records; false
// when the text is not a directory the quick way can read, or not valid.
bool readQuickly(const QByteArray &bytes, QJsonObject &root, BbsEntries &entries)
{
    EntriesScan scan(bytes);
    if (!scan.run())
        return false;
    QJsonParseError error;
    // Parses the text with the entries cut out, which checks the rest of the file and yields the
    // lists: {"entries":[{},{}]} becomes {"entries":[]}.
    const QJsonDocument skeleton =
        QJsonDocument::fromJson(bytes.left(scan.open + 1) + bytes.mid(scan.close), &error);
    if (error.error != QJsonParseError::NoError || !skeleton.isObject())
        return false;
    root = skeleton.object();
    entries.reserve(qsizetype(scan.spans.size()));
    for (const auto &[start, end] : scan.spans) {
        // The brackets put a bare value into a form fromJson() takes: 5 is checked as [5].
        const QByteArray text = bytes.mid(start, end - start);
        // A value that is not an object reads as an empty entry.
        const QJsonDocument entry = QJsonDocument::fromJson(text.startsWith('{') ? text : '[' + text + ']', &error);
        // `entries` may already hold the elements before this one; load() empties it before
        // parsing the whole file.
        if (error.error != QJsonParseError::NoError)
            return false;
        entries.append(readForm(entry.object()));
    }
    return true;
}

} // namespace

// Shared by the directory and its pending saves, so a save still under way keeps it alive.
// `issued` is the last ticket handed out and `written` the ticket of the save now on disk; 0 means
// none yet. The mutex guards both and is also held while the file is written.
struct BbsDirectory::SaveOrder {
    std::mutex mutex;
    quint64 issued = 0;
    quint64 written = 0;
};

QString BbsDirectory::path() const
{
    return dir + QLatin1Char('/') + fileName;
}

bool BbsDirectory::load()
{
    error.clear();
    lists = defaultLists();
    entries = BbsEntries();
    keepDamagedFile = false;
    damagedFileCopied = false;

    QFile file(path());
    // No file is not an error: the directory then starts with the default lists and the built-in
    // entry.
    if (QFileInfo::exists(path())) {
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
            // The file exists and may be perfectly good, so a later save must not put an almost
            // empty directory in its place.
            keepDamagedFile = true;
            return false;
        }
        const QByteArray bytes = file.readAll();
        QJsonObject root;
        if (!readQuickly(bytes, root, entries)) {
            entries = BbsEntries();
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
            if (!document.isObject()) {
                error = fileName + QStringLiteral(" could not be read: ")
                        + (parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                                        : parseError.errorString());
                keepDamagedFile = true;
                // Remembered because prepareSave() mentions the copy only if it was made.
                damagedFileCopied = copyBytes(bytes, path() + QStringLiteral(".bad"));
                return false;
            }
            root = document.object();
            const QJsonArray stored = root.value("entries").toArray();
            entries.reserve(stored.size());
            for (const QJsonValue &value : stored)
                entries.append(readForm(value.toObject()));
        }
        // A file without lists gives none, not the default ones, so lists the user removed do not
        // come back.
        lists = root.value("lists").toArray();
        // Relies on the first default list being the one whose address replaces the former one.
        migrateFormerListUrl(lists, formerListUrl(), defaultLists().at(0).toObject().value("url").toString());
    }
    restoreBuiltIn(entries, builtInEntry());
    return true;
}

bool BbsDirectory::save()
{
    PendingSave pending = prepareSave();
    if (writeSave(pending))
        return true;
    error = pending.error;
    return false;
}

// Reads the directory's members without a lock, so it belongs on the thread that changes them. A
// refused save comes back without `order`, which is how writeSave() recognises it.
BbsDirectory::PendingSave BbsDirectory::prepareSave()
{
    PendingSave pending;
    pending.dir = dir;
    if (keepDamagedFile) {
        pending.error = fileName + QStringLiteral(" could not be read and still holds your entries, so it was not "
                                                  "replaced; start afresh to replace it.");
        if (damagedFileCopied)
            pending.error += QStringLiteral(" A copy of it is in ") + fileName + QStringLiteral(".bad.");
        return pending;
    }
    pending.lists = lists;
    pending.entries = entries;
    if (!order)
        order = std::make_shared<SaveOrder>();
    pending.order = order;
    // writeSave() holds the same mutex while it writes, so this waits for a write in progress.
    const std::lock_guard<std::mutex> lock(order->mutex);
    pending.ticket = ++order->issued;
    return pending;
}

// Uses nothing of the directory but what `pending` carries, and leaves the reason for a failure in
// `pending.error`.
bool BbsDirectory::writeSave(PendingSave &pending)
{
    if (!pending.order)
        return false;  // refused by prepareSave(), which said why
    if (!QDir().mkpath(pending.dir)) {
        pending.error = QStringLiteral("Could not create the folder ") + pending.dir + QLatin1Char('.');
        return false;
    }
    // Made before the lock is taken, so the lock covers only the ticket check and the write.
    const QByteArray bytes = fileBytes(pending.lists, pending.entries);
    const QString target = pending.dir + QLatin1Char('/') + fileName;
    const std::lock_guard<std::mutex> lock(pending.order->mutex);
    // A save made later that reached the disk first holds the newer directory.
    if (pending.ticket < pending.order->written)
        return true;
    QSaveFile out(target);
    if (!saveFileWrite(out, bytes)) {
        pending.error = target + QStringLiteral(": ") + out.errorString();
        return false;
    }
    // Set only after a successful write, so a failed save does not keep an earlier one from being
    // written.
    pending.order->written = pending.ticket;
    return true;
}

// Changes only the memory and lifts the refusal; the file itself is replaced by the next save.
void BbsDirectory::startAfresh()
{
    keepDamagedFile = false;
    lists = defaultLists();
    entries = BbsEntries(QJsonArray{builtInEntry()});
}
