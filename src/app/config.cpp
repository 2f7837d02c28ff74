/*
 * Keeps the settings of a profile as one JSON document in memory and moves it to and from
 * settings.json. load() starts from the defaults, lays the stored top-level keys over them and
 * remembers the hash of the bytes it read. save() passes the document and that hash to
 * writeFile(), which refuses when the file it reads back has another hash. Session edits replace
 * the "sessions" array in root and report the earlier document to noteChanges(); they reach the
 * disk only with a later save().
 */
#include "app/config.h"

#include "app/fields.h"
#include "app/save_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>

namespace {

const QString settingsChanged = QStringLiteral(
    "This profile changed in another instance. Export your changes and reload before saving.");

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// No "buttonBars" key is set here, so that after the merge in load() migrateButtonBars() can still
// tell whether the stored file had one.
QJsonObject defaultDocument()
{
    QJsonObject global;
    for (const Field &field : globalFields())
        global.insert(field.key, field.defaultValue);
    QJsonObject document;
    document.insert("schema", 1);
    document.insert("global", global);
    document.insert("defaults", defaultSession());
    for (const char *list : {"sessions", "folders", "commands", "snapshots", "credentials", "recent"})
        document.insert(QLatin1String(list), QJsonArray());
    return document;
}

// Only the JSON number 1 passes; the text "1" is refused.
bool isSchemaOne(const QJsonValue &schema)
{
    return schema.isDouble() && schema.toDouble() == 1.0;
}

// A missing key compares like null, as the duplicate check requires.
QJsonValue orNull(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// An id that is not text reads as empty, so the number 5 does not match "5".
QString idText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

} // namespace

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Each call makes a new id, so two results differ in "id" even when the field defaults are the
// same.
QJsonObject defaultSession()
{
    QJsonObject session = sessionFieldDefaults();
    session.insert("id", newId());
    session.insert("name", "New session");
    session.insert("folder", "");
    session.insert("description", "");
    return session;
}

// A partial record: it has no id, name or folder and is not a session by itself.
QJsonObject bbsTemplate()
{
    return QJsonObject{
        {"encoding", "CP437"},       {"ansiBbs", true},           {"terminal", "ansi-bbs"},
        {"vgaFont", true},           {"rows", 25},                {"columns", 80},
        {"resizeMode", "Scale font"}, {"foreground", "#aaaaaa"},  {"background", "#000000"},
        {"bbsKeys", true},           {"backspaceDelete", false},  {"scrollback", 2000},
    };
}

// If commands a and c are marked and b is not, the bar gets a, c in command order. With no marked
// command the bar is still made, without buttons.
void migrateButtonBars(QJsonObject &root)
{
    if (root.contains("buttonBars"))
        return;
    QJsonArray buttons;
    for (const QJsonValue &command : root.value("commands").toArray()) {
        const QJsonObject record = command.toObject();
        if (record.value("button").toBool())
            buttons.append(record.value("id"));
    }
    root.insert("buttonBars", QJsonArray{QJsonObject{
                                  {"id", "default"}, {"name", "Default"}, {"buttons", buttons}}});
}

QJsonObject factoryDocument()
{
    QJsonObject document = defaultDocument();
    migrateButtonBars(document);
    return document;
}

// The absolute path keeps the profile in place if the working directory changes later. Nothing is
// read until load().
Config::Config(const QString &directory)
{
    dir = directory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        : QDir(directory).absolutePath();
}

QString Config::settingsPath() const
{
    return dir + QStringLiteral("/settings.json");
}

// A missing file counts as success and leaves the defaults in root. On failure the reason is in
// error and root holds defaults only, since the merge starts after the last check.
bool Config::load()
{
    root = defaultDocument();
    QFile file(settingsPath());
    if (!file.exists()) {
        migrateButtonBars(root);
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The hash covers the raw bytes because writeFile() compares raw bytes too; a mere change of
    // formatting therefore counts as a change.
    fileHash = sha256(bytes);
    fileModifiedMs = QFileInfo(file).lastModified().toMSecsSinceEpoch();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonObject stored = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !isSchemaOne(stored.value("schema"))) {
        error = QStringLiteral("Settings are invalid or use an unsupported schema. Original file preserved.");
        return false;
    }
    if (!stored.value("sessions").isArray()) {
        error = QStringLiteral("Settings session list is invalid.");
        return false;
    }
    // The merge is one level deep: a stored key replaces the default value whole. Top-level keys
    // unknown to this code are kept and written back by save().
    for (auto it = stored.begin(); it != stored.end(); ++it)
        root.insert(it.key(), it.value());

    // A stored "global" object has just replaced the default one, so global fields it lacks are
    // filled in here. Stored values win.
    QJsonObject global = root.value("global").toObject();
    for (const Field &field : globalFields()) {
        if (!global.contains(field.key))
            global.insert(field.key, field.defaultValue);
    }
    root.insert("global", global);
    // Runs after the merge so that it sees the stored commands, not the empty default list.
    migrateButtonBars(root);
    return true;
}

// With noSave set this reports success without touching the disk.
bool Config::save()
{
    return noSave || writeFile(dir, root, fileHash, error);
}

// Works only on its arguments and no Config member, so a caller on another thread can pass its own
// copies. fileHash changes only on success, error only on failure.
bool Config::writeFile(const QString &dir, const QJsonObject &root, QByteArray &fileHash, QString &error)
{
    const QString path = dir + QStringLiteral("/settings.json");
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString lockPath = dir + QStringLiteral("/settings.lock");
    // The lock is held until the function returns, so no instance using it can write between the
    // hash check and the replacement.
    QLockFile lock(lockPath);
    // Cleared so that the message below cannot report an error left over from an earlier call.
    errno = 0;
    if (!lock.tryLock(100)) {
        // Only a lock that someone holds means another instance; a folder that is
        // read-only, missing or full must not be blamed on one.
        if (lock.error() == QLockFile::LockFailedError)
            error = QStringLiteral("Another instance is saving this profile.");
        else
            error = QStringLiteral("Cannot save %1: the lock file %2 cannot be created (%3).")
                        .arg(path, lockPath, errno ? qt_error_string(errno) : QStringLiteral("unknown error"));
        return false;
    }

    {
        // If two instances load the same file and the first saves, the second still has the old
        // hash and is refused here. The inner block closes the file before it is replaced.
        QFile current(path);
        if (current.exists() && current.open(QIODevice::ReadOnly)) {
            if (sha256(current.readAll()) != fileHash) {
                error = settingsChanged;
                return false;
            }
        }
    }

    // The temporary file is what the commit puts in place; it gets 0600 before a
    // single byte is written, whatever the umask.
    QSaveFile out(path);
    // The bytes are kept in a variable because the hash below must describe exactly what was
    // written.
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (!saveFileWrite(out, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("Cannot save %1: %2").arg(path, out.errorString());
        return false;
    }
    // The new hash lets the next save from this store pass the check above.
    fileHash = sha256(bytes);
    return true;
}

QJsonObject Config::session(const QString &id) const
{
    for (const QJsonValue &value : root.value("sessions").toArray()) {
        const QJsonObject record = value.toObject();
        if (idText(record.value("id")) == id)
            return record;
    }
    return QJsonObject();
}

QJsonArray Config::sessions() const
{
    return root.value("sessions").toArray();
}

// Works on its own copy, so a refused session leaves root as it was, and an id made here is not
// seen by the caller.
bool Config::putSession(QJsonObject session)
{
    const QJsonValue id = session.value("id");
    if (!id.isString() || id.toString().isEmpty())
        session.insert("id", newId());
    if (session.value("name").toString().trimmed().isEmpty()) {
        error = QStringLiteral("A session needs a name.");
        return false;
    }
    QJsonArray list = sessions();
    const QJsonValue newIdValue = session.value("id");
    for (const QJsonValue &value : list) {
        const QJsonObject other = value.toObject();
        // The record with the same id is the one being replaced, so it may keep its name and
        // folder.
        if (other.value("id") == newIdValue)
            continue;
        if (orNull(other.value("name")) == orNull(session.value("name"))
            && orNull(other.value("folder")) == orNull(session.value("folder"))) {
            error = QStringLiteral("A session with this name already exists in the folder.");
            return false;
        }
    }
    bool replaced = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toObject().value("id") == newIdValue) {
            list.replace(i, session);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list.append(session);
    // The copy must be taken before the insert, as noteChanges() compares it with the new root.
    const QJsonObject before = root;
    root.insert("sessions", list);
    noteChanges(before);
    return true;
}

// Returns true even when no session has the id.
bool Config::removeSession(const QString &id)
{
    QJsonArray kept;
    for (const QJsonValue &value : sessions()) {
        if (idText(value.toObject().value("id")) != id)
            kept.append(value);
    }
    const QJsonObject before = root;
    root.insert("sessions", kept);
    noteChanges(before);
    return true;
}

// Three layers, the later ones winning key by key: built-in defaults, the profile's "defaults",
// then the session. If "defaults" has 30 rows and the session 25, the result is 25; without a
// value in the session it is 30.
QJsonObject Config::effective(const QJsonObject &session) const
{
    QJsonObject result = defaultSession();
    const QJsonObject defaults = root.value("defaults").toObject();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        result.insert(it.key(), it.value());
    for (auto it = session.begin(); it != session.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// Returns a copy; editing it does not change root.
QJsonObject Config::globals() const
{
    return root.value("global").toObject();
}
