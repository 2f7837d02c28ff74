#include "app/fields.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

// Every key the program reads out of a record by name must be one the field tables
// declare: a key they do not know would be dropped by every import and sync, or
// arrive unjudged. Reads are found by what they do, not by what the code calls the
// record: every member read (value, contains, take, …) and subscript with a literal
// key, and every call of a helper that reads a key out of a JSON object (found by
// its signature), whatever the variable is called.

namespace {

const QStringList recordKinds{"document", "global", "session", "command", "keymap", "credential",
                              "buttonBar", "snapshot", "workspace", "group", "tab", "board"};

// Keys some sources read that are not settings: the words of another document or
// message (the automation API's requests and answers, the update feed, the sync
// file's envelope, a BBS list file, a recorded script), environment variables and
// plain text searched for a word. Each file's own list: the same key read in any
// other file, or any other key read in these, must be declared.
const QHash<QString, QStringList> otherVocabularies{
    // The automation API: requests, answers and the file that publishes the socket.
    {"api/api_connection.cpp", {"token"}},
    {"api/api_controller_scripts.cpp", {"PYTHONPATH"}},
    {"api/api_dispatch.cpp", {"info", "lock", "op", "tab", "unlock"}},
    {"api/api_ops_bbsdir.cpp", {"entry", "group", "op", "save", "via"}},
    {"api/api_ops_dialogs.cpp", {"default", "fields", "message", "op", "password", "title"}},
    {"api/api_ops_global.cpp", {"connect", "path", "profileId", "profiles", "quit", "screenshot", "text", "version"}},
    {"api/api_ops_rdp.cpp", {"center", "keys", "save", "tab", "x", "y"}},
    {"api/api_ops_tab_life.cpp",
     {"activate", "clone", "close", "disconnect", "files", "lock", "password", "path", "reconnect", "sftp", "unlock"}},
    {"api/api_ops_tab_screen.cpp",
     {"bottom", "clear", "history", "historyOnly", "left", "position", "right", "screen", "selection", "stream", "top"}},
    {"api/api_ops_tab_state.cpp", {"base64", "caption", "info", "key", "send", "text"}},
    {"api/api_ops_tool_windows.cpp",
     {"busy", "done", "from", "key", "local", "message", "mode", "names", "ok", "path", "paths", "profileId", "remote",
      "result", "text", "to", "window"}},
    {"api/api_ops_transfer.cpp", {"files", "kind", "tab"}},
    {"api/api_publish.cpp", {"pid", "socket"}},
    {"api/api_request.cpp", {"error"}},
    // A SyncTERM BBS list's sections, and the boards read from one before they are stored.
    {"app/bbslist.cpp", {"address", "comment", "connectiontype", "password"}},
    {"tools/bbs_list_dialog.cpp", {"password"}},
    {"tools/bbs_list_import.cpp", {"password"}},
    // An export file carries the user's BBS directory beside the settings.
    {"app/config_export.cpp", {"bbsEntries"}},
    // The environment of a started program.
    {"app/main.cpp", {"PYTHONPATH"}},
    {"session/transport_pty.cpp", {"COLORTERM", "COLUMNS", "LINES", "SHELL", "TERM"}},
    {"session/session_script.cpp", {"PYTHONDONTWRITEBYTECODE"}},
    {"sshtools/agent.cpp", {"DISPLAY"}},
    // The sync file's envelope around the records it carries, and this computer's own
    // record of the last merge (whose file it was, what it held).
    {"sync/sync.cpp",
     {"baseline", "by", "clock", "data", "format", "gone", "h", "hash", "items", "modified", "owner", "records",
      "tombstones", "version", "written"}},
    // The stamps the store keeps beside the shared records, and the sync reads.
    {"app/stamps.cpp", {"at", "gone", "h", "ids", "order", "records"}},
    {"sync/sync_fields.cpp", {"at", "gone", "h", "order"}},
    // The BBS directory's downloaded lists and their cache.
    {"bbs/bbsdir_download.cpp", {"etag", "lastModified", "updated", "url"}},
    {"bbs/bbsdir_file.cpp", {"entries", "etag", "lastModified", "lists", "url"}},
    {"bbs/bbsdir_list_editor.cpp", {"url"}},
    // The clipboard's command records.
    {"commands/command_clipboard_record.cpp", {"format", "version"}},
    // A recorded script's steps.
    {"session/session_record.cpp", {"bytes", "secret", "send"}},
    {"session/session_send.cpp", {"secret"}},
    // Words in a program's output.
    {"sshtools/agent_window.cpp", {"connect", "locked"}},
    // The key generator's choices and the find bar's options.
    {"tools/key_generation.cpp", {"algorithm", "bits", "comment", "file"}},
    {"tools/window_key_tools.cpp", {"file"}},
    {"window/window_find.cpp", {"case", "regex", "text", "whole"}},
    // The update feed.
    {"tools/update_feed.cpp", {"downloads", "notes", "page", "released", "sha256", "signature", "version"}},
};

const QString literalKey = QStringLiteral(R"re((?:QLatin1String\(|QLatin1StringView\(|QStringLiteral\(|u)?"([A-Za-z][A-Za-z0-9]*)")re");

// The helpers that read a key out of a JSON object: a function whose first parameter
// is the object and whose second is the key.
QStringList keyReaders(const QString &text)
{
    static const QRegularExpression signature(QStringLiteral(
        R"re(\b([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*const\s+QJsonObject\s*&\s*[A-Za-z_0-9]*\s*,\s*(?:const\s+char\s*\*|const\s+QString\s*&|QLatin1String|QLatin1StringView|QStringView|const\s+QLatin1String\s*&)\s*[A-Za-z_0-9]*key\b)re"));
    QStringList names;
    for (auto match = signature.globalMatch(text); match.hasNext();)
        names << match.next().captured(1);
    return names;
}

struct Scan {
    QStringList undeclared;  // "kind key", the kind "record" when the code does not say which
    QSet<QString> otherKeysRead;
    int found = 0;
};

// Every key a source text reads. A read on a record the code names after its kind
// (a session, the global settings or a copy of them, the document, a command, …)
// must be declared for that kind; one on anything else for some kind. A key of the
// file's other vocabularies passes.
Scan scanSource(const QString &text, const QStringList &readers, bool ownRoot, const QStringList &otherKeys)
{
    QList<std::pair<QString, QString>> receivers{
        {"global", R"re(\bglobals\(\)|\bglobals?\b)re"},
        {"document", R"re((?:\bconfig|\bstore)\s*(?:\.|->)\s*root)re"},
        {"session", R"re(\b(?:profile|session|effective|defaults)\b)re"},
        {"tab", R"re(\btab\b)re"},
        {"command", R"re(\bcommand\b)re"},
        {"credential", R"re(\bcredential\b)re"},
        {"buttonBar", R"re(\bbar\b)re"},
        {"snapshot", R"re(\bsnapshot\b)re"},
        {"workspace", R"re(\bworkspace\b)re"},
        {"group", R"re(\bgroup\b)re"},
    };
    if (ownRoot)
        receivers.append(std::pair<QString, QString>{"document", R"re(\broot\b)re"});
    // Local copies, by what they are copied from, assigned or constructed.
    const QList<std::pair<QString, QString>> sources{
        {"global", R"re(globals\(\)|value\(\s*"global"\s*\))re"},
        // The store's own effective session, not another class's (a board's) of the same name.
        {"session", R"re((?<!::)\beffective\(|defaultSession\(\)|value\(\s*"defaults"\s*\))re"},
    };
    for (const auto &[kind, source] : sources) {
        const QRegularExpression copy(QStringLiteral(R"re(\b([A-Za-z_][A-Za-z0-9_]*)\s*(?:=|\(|\{)\s*[^;{}]*?(?:)re")
                                      + source + QStringLiteral(")"));
        for (auto match = copy.globalMatch(text); match.hasNext();) {
            const QString name = match.next().captured(1);
            if (name != QLatin1String("value") && name != QLatin1String("effective"))
                receivers.append(std::pair<QString, QString>{kind, QStringLiteral(R"re(\b)re") + name + QStringLiteral(R"re(\b)re")});
        }
    }
    QList<std::pair<QString, QRegularExpression>> kinds;
    for (const auto &[kind, name] : std::as_const(receivers))
        kinds.append(std::pair<QString, QRegularExpression>{kind, QRegularExpression(QStringLiteral("(?:") + name + QStringLiteral(R"re()\s*$)re"))});
    // The kind of the record `before` ends with, or "" when the code does not say.
    const auto kindOf = [&kinds](const QString &before) {
        for (const auto &[kind, name] : std::as_const(kinds)) {
            if (name.match(before).hasMatch())
                return kind;
        }
        return QString();
    };

    QHash<QString, QSet<QString>> declared;
    QSet<QString> anyKind;
    for (const QString &kind : recordKinds) {
        for (const Field &field : fieldsOf(kind)) {
            declared[kind].insert(field.key);
            anyKind.insert(field.key);
        }
    }
    Scan scan;
    const auto read = [&](const QString &kind, const QString &key) {
        ++scan.found;
        if (kind.isEmpty() ? anyKind.contains(key) : declared.value(kind).contains(key))
            return;
        if (otherKeys.contains(key)) {
            scan.otherKeysRead.insert(key);
            return;
        }
        scan.undeclared << (kind.isEmpty() ? QStringLiteral("record") : kind) + QLatin1Char(' ') + key;
    };

    // A member read or a subscript: the record is what stands before it.
    static const QRegularExpression member(
        QStringLiteral(R"re((?:\.|->)\s*(?:value|contains|insert|remove|take|find|constFind)\s*\(\s*)re") + literalKey);
    static const QRegularExpression subscript(QStringLiteral(R"re(\[\s*)re") + literalKey + QStringLiteral(R"re(\s*\])re"));
    for (const QRegularExpression *access : {&member, &subscript}) {
        for (auto match = access->globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch one = match.next();
            const qsizetype at = one.capturedStart(0);
            read(kindOf(text.mid(qMax<qsizetype>(0, at - 80), qMin<qsizetype>(at, 80))), one.captured(1));
        }
    }
    // A helper that reads a key: the record is its first argument.
    if (!readers.isEmpty()) {
        const QRegularExpression call(QStringLiteral(R"re(\b(?:)re") + readers.join(QLatin1Char('|'))
                                      + QStringLiteral(R"re()\s*\(\s*([^(),;]*(?:\(\))?)\s*,\s*)re") + literalKey);
        for (auto match = call.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch one = match.next();
            read(kindOf(one.captured(1).trimmed()), one.captured(2));
        }
    }
    // A loop over a list of keys that reads each: every key of the list is read on
    // the record the loop's first read names.
    static const QRegularExpression keyLoop(QStringLiteral(
        R"re(\bfor\s*\(\s*(?:const\s+)?(?:char\s*\*|QString\s*&|QLatin1String|auto\s*&?)\s*([A-Za-z_][A-Za-z0-9_]*)\s*:\s*\{([^{}]*)\}\s*\))re"));
    static const QRegularExpression listed(QStringLiteral(R"re("([A-Za-z][A-Za-z0-9]*)")re"));
    for (auto loop = keyLoop.globalMatch(text); loop.hasNext();) {
        const QRegularExpressionMatch one = loop.next();
        const QString name = one.captured(1);
        const QRegularExpression byName(
            QStringLiteral(R"re((?:(?:\.|->)\s*(?:value|contains|insert|remove|take|find|constFind)\s*\(|\[)\s*(?:QLatin1String\(|QString::fromLatin1\(|QStringLiteral\()?)re")
            + name + QStringLiteral(R"re(\b)re"));
        const QString body = text.mid(one.capturedEnd(0), 600);
        const QRegularExpressionMatch use = byName.match(body);
        if (!use.hasMatch())
            continue;
        const QString kind = kindOf(text.mid(one.capturedEnd(0), use.capturedStart(0)).right(80));
        for (auto key = listed.globalMatch(one.captured(2)); key.hasNext();)
            read(kind, key.next().captured(1));
    }
    static const QRegularExpression setGlobal(QStringLiteral(R"re(\bsetGlobal\s*\(\s*)re") + literalKey);
    for (auto match = setGlobal.globalMatch(text); match.hasNext();)
        read(QStringLiteral("global"), match.next().captured(1));
    return scan;
}

// The program's sources, by their path under src/.
QHash<QString, QString> programSources()
{
    QHash<QString, QString> sources;
    const QDir top(QStringLiteral(CORVASO_SOURCE_DIR "/src"));
    QDirIterator files(top.path(), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            sources.insert(top.relativeFilePath(path), QString::fromUtf8(file.readAll()));
    }
    return sources;
}

QStringList programKeyReaders(const QHash<QString, QString> &sources)
{
    QStringList readers;
    for (const QString &text : sources)
        readers << keyReaders(text);
    readers.removeDuplicates();
    return readers;
}

// Keys declared as doing nothing that code run by a key, a click or a timer reads,
// each with what it changes there and why that is no act worth asking about. A key
// not listed here that such code reads must declare what it does.
const QHash<QString, QString> inertWhereUsersAct{
    {"audioBell", "a sound"},
    {"visualBell", "a flash"},
    {"backspaceDelete", "which erase byte Backspace sends"},
    {"deleteBackspace", "which erase byte Delete sends"},
    {"bbsKeys", "which erase bytes Backspace and Delete send"},
    {"terminal", "which escape codes the keys send for the terminal type"},
    {"functionKeysToRemote", "a function key's own code goes to the host instead of a shortcut"},
    {"scrollOnKey", "the view"},
    {"copyOnSelect", "the selection the user made, copied"},
    {"wordDelimiters", "what a double-click selects"},
    {"pasteWait", "how long a paste the user started waits for a prompt"},
    {"idleSeconds", "how often the anti-idle string, itself judged, is sent"},
    {"logOnConnect", "what the log holds"},
    {"logLinePrefix", "what the log holds"},
    {"logRotate", "what the log holds"},
    {"logTimestamp", "what the log holds"},
    {"clearOnDisconnect", "the screen of an ended connection"},
    {"closeOnDisconnect", "the tab of an ended connection"},
    {"sequential", "the pace of the connections the user asked for"},
    {"tftpPort", "the port of a server the user starts"},
    {"theme", "the look"},
    {"breakMs", "how long a serial break the user sends lasts"},
    {"encoding", "the character set what is typed is sent in"},
    {"useWizard", "which form a new session the user starts is made in"},
};

// The end of the block whose "{" is just before `from`.
qsizetype blockEnd(const QString &text, qsizetype from)
{
    qsizetype end = from;
    for (int depth = 1; depth > 0 && end < text.size(); ++end)
        depth += text.at(end) == QLatin1Char('{') ? 1 : text.at(end) == QLatin1Char('}') ? -1 : 0;
    return end;
}

const QRegularExpression &lambdaStart()
{
    static const QRegularExpression lambda(
        QStringLiteral(R"re(\[[^\[\]{};]*\]\s*(?:\([^(){};]*\)\s*)?(?:mutable\s*)?\{)re"));
    return lambda;
}

// The code without the bodies of the lambdas in it, which run at other times.
QString withoutLambdas(const QString &code)
{
    QString left;
    qsizetype from = 0;
    for (auto match = lambdaStart().globalMatch(code); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        if (one.capturedStart(0) < from)
            continue;
        left += code.mid(from, one.capturedStart(0) - from);
        from = blockEnd(code, one.capturedEnd(0));
    }
    return left + code.mid(from);
}

// The functions a key runs, whatever they are called: each one a lambda calls that a
// statement binds to a key (a menu entry given a key sequence, a QShortcut).
QSet<QString> runByKeys(const QString &text)
{
    const QRegularExpression &lambda = lambdaStart();
    static const QRegularExpression bindsAKey(QStringLiteral(R"re(\bQKeySequence\b|\bQShortcut\b)re"));
    static const QRegularExpression call(QStringLiteral(R"re(\b([A-Za-z_]\w*)\s*\()re"));
    static const QSet<QString> words{"if", "for", "while", "switch", "return", "sizeof", "catch"};
    QSet<QString> names;
    for (auto match = lambda.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        const qsizetype bodyEnd = blockEnd(text, one.capturedEnd(0));
        const qsizetype statementStart =
            qMax(text.lastIndexOf(QLatin1Char(';'), one.capturedStart(0)),
                 qMax(text.lastIndexOf(QLatin1Char('{'), one.capturedStart(0)),
                      text.lastIndexOf(QLatin1Char('}'), one.capturedStart(0))));
        qsizetype statementEnd = text.indexOf(QLatin1Char(';'), bodyEnd);
        if (statementEnd < 0)
            statementEnd = text.size();
        const QString statement = text.mid(statementStart + 1, statementEnd - statementStart - 1);
        if (!bindsAKey.match(statement).hasMatch()) {
            // An entry kept in a variable and given its keys by the next statements.
            static const QRegularExpression kept(QStringLiteral(R"re(^\s*[\w:<>\s\*&]*?\b(\w+)\s*=)re"));
            const QRegularExpressionMatch variable = kept.match(statement);
            if (!variable.hasMatch()
                || !QRegularExpression(QStringLiteral(R"re(\b)re") + variable.captured(1)
                                       + QStringLiteral(R"re(\s*(?:\.|->)\s*setShortcuts?\s*\()re"))
                        .match(text.mid(statementEnd, 300))
                        .hasMatch())
                continue;
        }
        const QString body = text.mid(one.capturedEnd(0), bodyEnd - one.capturedEnd(0));
        for (auto called = call.globalMatch(body); called.hasNext();) {
            const QString name = called.next().captured(1);
            if (!words.contains(name))
                names.insert(name);
        }
    }
    return names;
}

// Code that runs when the user presses a key, clicks, or a timer fires: an event
// handler, a function named for a key, the mouse, a paste or what is sent, one
// that reads which key was pressed, one a key runs (`keyRun`), and a function that
// arms a timer with what it reads.
bool actsForTheUser(const QString &name, const QString &code, const QSet<QString> &keyRun)
{
    static const QRegularExpression handler(QStringLiteral(
        R"re(^(?:keyPressEvent|keyReleaseEvent|mousePressEvent|mouseReleaseEvent|mouseDoubleClickEvent|mouseMoveEvent|wheelEvent|contextMenuEvent|event|eventFilter|timerEvent)$|Key|Mouse|Paste|Click|Idle|Reconnect|[Ee]nded|^send|Send|^transmit)re"));
    static const QRegularExpression pressed(
        QStringLiteral(R"re(\bQKeyEvent\b|(?:\.|->)\s*key\s*\(\s*\)|[=!<>]=?\s*Qt::Key_|\bcase\s+Qt::Key_)re"));
    static const QRegularExpression timer(QStringLiteral(R"re([Tt]imer\w*\s*(?:\.|->)\s*start\s*\(|singleShot\s*\()re"));
    return handler.match(name).hasMatch() || keyRun.contains(name) || pressed.match(withoutLambdas(code)).hasMatch()
        || timer.match(code).hasMatch();
}

// Each key that a function acting for the user reads and the field tables declare
// as doing nothing: "key in function".
QStringList inertReadsWhereUsersAct(const QString &text, const QStringList &readers, const QSet<QString> &keyRun)
{
    static const QSet<QString> inert = [] {
        QSet<QString> keys;
        for (const QString &kind : {QStringLiteral("session"), QStringLiteral("global")}) {
            for (const Field &field : fieldsOf(kind)) {
                // The key that tells records apart picks which one acts, judged by that record.
                if (!field.identifies && field.effects & Effect::Inert
                    && !(field.effects & ~unsigned(Effect::Inert | Effect::ThisComputer | Effect::State)))
                    keys.insert(field.key);
            }
        }
        return keys;
    }();
    static const QRegularExpression function(QStringLiteral(
        R"re(^[A-Za-z][\w:<>,\s\*&]*?\b(\w+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:override\s*)?\{)re"),
        QRegularExpression::MultilineOption);
    QString readerCall = QStringLiteral(R"re((?:\.|->)\s*(?:value|contains)\s*\(\s*)re");
    if (!readers.isEmpty())
        readerCall = QStringLiteral("(?:") + readerCall + QStringLiteral(R"re(|\b(?:)re") + readers.join(QLatin1Char('|'))
            + QStringLiteral(R"re()\s*\(\s*[^(),;]*\s*,\s*))re");
    const QRegularExpression read(readerCall + literalKey);
    QStringList found;
    for (auto match = function.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        const QString name = one.captured(1);
        const qsizetype end = blockEnd(text, one.capturedEnd(0));
        const QString body = text.mid(one.capturedEnd(0), end - one.capturedEnd(0));
        // The signature with the body: a key event may come as a parameter.
        if (!actsForTheUser(name, text.mid(one.capturedStart(0), end - one.capturedStart(0)), keyRun))
            continue;
        for (auto key = read.globalMatch(body); key.hasNext();) {
            const QString read = key.next().captured(1);
            if (inert.contains(read) && !inertWhereUsersAct.contains(read))
                found << read + QStringLiteral(" in ") + name;
        }
    }
    found.removeDuplicates();
    return found;
}

} // namespace

class SettingsKeyScanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theKeyScanSeesEveryRead_data();
    void theKeyScanSeesEveryRead();
    void everySettingsKeyTheProgramReadsIsDeclared();
    void theHandlerScanSeesInertReads_data();
    void theHandlerScanSeesInertReads();
    void noKeyClickOrTimerReadsAFieldDeclaredInert();

private:
    QHash<QString, QString> sources = programSources();
};

// Each row is code that reads an undeclared key, or a declared one, the way the
// program's sources do.
void SettingsKeyScanTest::theKeyScanSeesEveryRead_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("otherKeys");
    QTest::addColumn<QString>("undeclared");  // empty: nothing to report
    const QStringList none;
    QTest::newRow("a tab's session") << R"(session.value("fooKey").toString())" << none << "session fooKey";
    QTest::newRow("the store's session") << R"(profile->value(QStringLiteral("fooKey")))" << none << "session fooKey";
    QTest::newRow("an effective copy")
        << "const QJsonObject opened = config.effective(record);\nif (opened.value(\"fooKey\").toBool())" << none
        << "session fooKey";
    QTest::newRow("a record of any kind") << R"(record.value(QLatin1String("fooKey")))" << none << "record fooKey";
    QTest::newRow("a workspace tab") << R"(tab.contains("fooKey"))" << none << "tab fooKey";
    QTest::newRow("a command") << R"(command.value("fooKey"))" << none << "command fooKey";
    QTest::newRow("a credential") << R"(credential.insert("fooKey", 1))" << none << "credential fooKey";
    QTest::newRow("a bar") << R"(bar.value("fooKey"))" << none << "buttonBar fooKey";
    QTest::newRow("a snapshot") << R"(snapshot.value("fooKey"))" << none << "snapshot fooKey";
    QTest::newRow("a group of tabs") << R"(group.value("fooKey"))" << none << "group fooKey";
    QTest::newRow("the global settings") << R"(config.globals().value("fooKey"))" << none << "global fooKey";
    QTest::newRow("a copy of the global settings")
        << "const QJsonObject settings = config.globals();\nconst int n = settings.value(\"fooKey\").toInt();" << none
        << "global fooKey";
    QTest::newRow("a copy of the global settings made by its constructor")
        << "QJsonObject g(config.globals());\nif (g.value(\"fooKey\").toBool())" << none << "global fooKey";
    QTest::newRow("a global set") << R"(config.setGlobal("fooKey", true))" << none << "global fooKey";
    QTest::newRow("the document") << R"(config.root.value("fooKey"))" << none << "document fooKey";
    // Whatever the record is called.
    QTest::newRow("a BBS directory entry") << R"(entry.value("fooKey").toString())" << none << "record fooKey";
    QTest::newRow("the SSH worker's options")
        << R"(if (connection->options.value("fooKey").toBool(false)))" << none << "record fooKey";
    QTest::newRow("the terminal's settings helper")
        << R"(blink = settingBool(settings, "fooKey", false);)" << none << "record fooKey";
    QTest::newRow("another helper that reads a key")
        << R"(const QString jump = trimmedText(stage, "fooKey");)" << none << "record fooKey";
    QTest::newRow("a subscript") << R"(const QJsonValue v = options["fooKey"];)" << none << "record fooKey";
    QTest::newRow("a loop over keys")
        << "for (const char *key : {\"fooKey\"})\n    copy.insert(QLatin1String(key), entry.value(QLatin1String(key)));"
        << none << "record fooKey";
    QTest::newRow("a loop over keys of a session")
        << "for (const char *key : {\"fooKey\"}) {\n    if (session.contains(QLatin1String(key)))" << none
        << "session fooKey";
    QTest::newRow("a declared session key") << R"(session.value("host").toString())" << none << QString();
    QTest::newRow("a declared global key") << R"(globals.value("theme"))" << none << QString();
    QTest::newRow("another kind's key on a record") << R"(record.value("buttons"))" << none << QString();
    QTest::newRow("a declared key on a record named otherwise")
        << R"(options.value("agentForward").toBool(false))" << none << QString();
    QTest::newRow("a key of the file's other vocabulary")
        << R"(request.value("fooKey"))" << QStringList{"fooKey"} << QString();
    QTest::newRow("another file's other vocabulary")
        << R"(request.value("fooKey"))" << QStringList{"barKey"} << "record fooKey";
}

void SettingsKeyScanTest::theKeyScanSeesEveryRead()
{
    QFETCH(QString, code);
    QFETCH(QStringList, otherKeys);
    QFETCH(QString, undeclared);
    const QStringList readers = programKeyReaders(sources);
    // The helpers are found in the program as it is.
    QVERIFY2(readers.contains("settingBool") && readers.contains("trimmedText"), qPrintable(readers.join(", ")));
    const Scan scan = scanSource(code, readers, false, otherKeys);
    QCOMPARE(scan.undeclared, undeclared.isEmpty() ? QStringList() : QStringList{undeclared});
    QCOMPARE(scan.found, 1);
}

// Every settings key the program reads is declared, and every key listed as
// another vocabulary's is still read where it is listed.
void SettingsKeyScanTest::everySettingsKeyTheProgramReadsIsDeclared()
{
    QVERIFY2(sources.size() > 100, "the program's sources were not read");
    const QStringList readers = programKeyReaders(sources);
    QStringList undeclared;
    QStringList stale;
    int found = 0;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        // The store's own members name the document's keys on `root`.
        const bool ownRoot = QFileInfo(it.key()).fileName().startsWith("config");
        const QStringList otherKeys = otherVocabularies.value(it.key());
        const Scan scan = scanSource(it.value(), readers, ownRoot, otherKeys);
        found += scan.found;
        for (const QString &key : scan.undeclared)
            undeclared << key + " in " + it.key();
        for (const QString &key : otherKeys) {
            if (!scan.otherKeysRead.contains(key))
                stale << key + " in " + it.key();
        }
    }
    for (auto it = otherVocabularies.cbegin(); it != otherVocabularies.cend(); ++it) {
        if (!sources.contains(it.key()))
            stale << it.key();
    }
    QVERIFY2(found > 900, qPrintable(QString::number(found) + " reads found: the program's sources were not read"));
    undeclared.sort();
    QVERIFY2(undeclared.isEmpty(), qPrintable("undeclared: " + undeclared.join(", ")));
    stale.sort();
    QVERIFY2(stale.isEmpty(), qPrintable("listed as another vocabulary but no longer read: " + stale.join(", ")));
}

// Code that a key, a click or a timer runs, reading a field declared as doing nothing.
void SettingsKeyScanTest::theHandlerScanSeesInertReads_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("a key handler") << "void Terminal::keyPressEvent(QKeyEvent *event)\n{\n    if "
                                      "(settingBool(settings, \"fontSize\", false))\n        send();\n}\n"
                                   << QStringList{"fontSize in keyPressEvent"};
    QTest::newRow("a function that arms a timer")
        << "void SessionPage::ended()\n{\n    if (profile.value(\"fontSize\").toInt())\n        "
           "retryTimer.start(1000);\n}\n"
        << QStringList{"fontSize in ended"};
    QTest::newRow("a reason listed") << "void Terminal::keyPressEvent(QKeyEvent *event)\n{\n    "
                                        "profile.value(\"scrollOnKey\");\n}\n"
                                     << QStringList();
    QTest::newRow("a form that only shows it")
        << "void Form::fill()\n{\n    box->setValue(profile.value(\"fontSize\").toInt());\n}\n" << QStringList();
    // Whatever the function is called: by the key it reads, or the key that runs it.
    QTest::newRow("a function that reads the key pressed")
        << "bool MainWindow::owns(const QKeyEvent *event) const\n{\n    if (event->key() >= Qt::Key_1)\n        return "
           "config.globals().value(\"fontSize\").toBool(false);\n    return false;\n}\n"
        << QStringList{"fontSize in owns"};
    QTest::newRow("a function a shortcut runs")
        << "void MainWindow::jump(int n)\n{\n    if (!config.globals().value(\"fontSize\").toBool(false))\n        "
           "return;\n}\n\nvoid MainWindow::build()\n{\n    auto *shortcut = new QShortcut(QKeySequence(\"Alt+1\"), "
           "this);\n    QObject::connect(shortcut, &QShortcut::activated, this, [this] { jump(1); });\n}\n"
        << QStringList{"fontSize in jump"};
    QTest::newRow("a function a menu entry's key runs")
        << "void MainWindow::step(bool on)\n{\n    const int n = config.globals().value(\"fontSize\").toInt();\n}\n\n"
           "void MainWindow::menus()\n{\n    action(window, QStringLiteral(\"Next\"), [this] { step(true); }, "
           "QKeySequence(QStringLiteral(\"Ctrl+Tab\")));\n}\n"
        << QStringList{"fontSize in step"};
    QTest::newRow("a function a menu entry given its keys afterwards runs")
        << "void MainWindow::step(bool on)\n{\n    const int n = config.globals().value(\"fontSize\").toInt();\n}\n\n"
           "void MainWindow::menus()\n{\n    QAction *next = action(window, QStringLiteral(\"Next\"), [this] { step(true); "
           "});\n    next->setShortcuts({QKeySequence(QStringLiteral(\"F4\"))});\n}\n"
        << QStringList{"fontSize in step"};
    QTest::newRow("a function a menu entry without a key runs")
        << "void MainWindow::step(bool on)\n{\n    const int n = config.globals().value(\"fontSize\").toInt();\n}\n\n"
           "void MainWindow::menus()\n{\n    action(window, QStringLiteral(\"Next\"), [this] { step(true); });\n}\n"
        << QStringList();
}

void SettingsKeyScanTest::theHandlerScanSeesInertReads()
{
    QFETCH(QString, code);
    QFETCH(QStringList, found);
    QCOMPARE(inertReadsWhereUsersAct(code, programKeyReaders(sources), runByKeys(code)), found);
}

// A field that changes what a key, a click or a timer does is no inert field.
void SettingsKeyScanTest::noKeyClickOrTimerReadsAFieldDeclaredInert()
{
    const QStringList readers = programKeyReaders(sources);
    // A function of one file is often bound to its key in another.
    QSet<QString> keyRun;
    for (const QString &text : std::as_const(sources))
        keyRun.unite(runByKeys(text));
    QVERIFY2(keyRun.contains("stepTab") && keyRun.contains("quickConnect"), "the menu entries' keys were not found");
    QStringList found;
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        for (const QString &read : inertReadsWhereUsersAct(it.value(), readers, keyRun))
            found << read + " (" + it.key() + ")";
    }
    found.sort();
    QVERIFY2(found.isEmpty(), qPrintable("declared inert: " + found.join(", ")));
}

QTEST_GUILESS_MAIN(SettingsKeyScanTest)
#include "tst_settings_key_scan.moc"
