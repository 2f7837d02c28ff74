// The real program given a settings file from outside that only moves what a
// key, a label, the command window or the next start reaches: held by --import,
// the profile left as it was, and the next start runs nothing it did not before.
#include "drawn_pairs.h"
#include "greeting_listener.h"
#include "program_profile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString program = QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");

QJsonObject with(QJsonObject record, const char *key, const QJsonValue &value)
{
    record.insert(QLatin1String(key), value);
    return record;
}

using Listener = GreetingListener;

// Ends a run that a failed check left behind.
struct Running {
    QProcess process;
    ~Running()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

const QString sessionId = QStringLiteral("7a1e0000-0000-4000-8000-0000000000");

} // namespace

class ProgramTriggersTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int serial = 0;

    QString fresh(const QString &what) { return dir.filePath(QString("%1-%2").arg(what).arg(++serial)); }

    QProcessEnvironment environment() const { return programEnvironment(dir); }

    // The import: its exit code and what it said.
    int import(const QString &profile, const QString &file, bool trusted, QByteArray &err)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(dir.path());
        QStringList arguments{"--config", profile, "--import", file};
        if (trusted)
            arguments << "--trust-import";
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        err = process.readAllStandardError();
        return process.exitCode();
    }

    // A profile of the user's own settings.
    QString profile(const QJsonObject &members)
    {
        const QString path = fresh("profile");
        QJsonObject document{{"schema", 1},
                             {"sessions", QJsonArray()},
                             // Without one, every load would draw a new id for the defaults.
                             {"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"}}}};
        for (auto it = members.begin(); it != members.end(); ++it)
            document.insert(it.key(), it.value());
        if (!writeAll(path + "/settings.json", json(document)))
            qFatal("cannot write a profile");
        return path;
    }

    // A run of the program on `target`, to its own end or until `done`.
    void run(const QString &target, const QStringList &arguments, const std::function<bool()> &done, bool toTheEnd)
    {
        Running running;
        running.process.setProcessEnvironment(environment());
        running.process.setWorkingDirectory(dir.path());
        running.process.start(program, QStringList{"--config", target, "--quit-after", "12000"} + arguments);
        QTRY_VERIFY_WITH_TIMEOUT(done(), 60000);
        if (!toTheEnd)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(running.process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(running.process.exitCode(), 0);
    }

private Q_SLOTS:
    void aMovedTriggerIsHeld_data();
    void aMovedTriggerIsHeld();
    void theNextStartRunsNothingNew_data();
    void theNextStartRunsNothingNew();
    void aTypedNameOpensNothingNew_data();
    void aTypedNameOpensNothingNew();
    void anIdFromAFileTakesNoName();
    void aLogonTheUsersOtherSessionSendsIsNewToRouter();
};

// What a key, a label, the command window or a name reaches, moved by the file:
// held, every profile file as it was; a rename that captures nothing goes through.
void ProgramTriggersTest::aMovedTriggerIsHeld_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QJsonObject>("file");
    QTest::addColumn<QByteArray>("held");  // a line of the refusal; empty: imported
    // --import adds sessions and merges the defaults member by member.
    const QJsonObject defaultsId{{"id", "66666666-6666-4666-8666-666666666666"}};
    QTest::newRow("a key-map rule moved onto Return")
        << QJsonObject{{"defaults", with(defaultsId, "keymap", "F5\tSend String\tls -la\\r")}}
        << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"keymap", "Return\tSend String\tls -la\\r"}}}}
        << QByteArray("  Default session: key map rule — Return\\tSend String\\tls -la\\r\n");

    const QJsonObject list{{"id", "cmd-ls"}, {"label", "List"}, {"type", "Send String"}, {"value", "ls\\r"}};
    const QJsonObject wipe{{"id", "cmd-rm"}, {"label", "Wipe"}, {"type", "Send String"}, {"value", "rm -rf ~/x\\r"}};
    const QJsonArray bars{QJsonObject{{"id", "b1"}, {"name", "Main"}, {"buttons", QJsonArray{"cmd-ls", "cmd-rm"}}}};
    QTest::newRow("two command labels swapped")
        << QJsonObject{{"commands", QJsonArray{list, wipe}}, {"buttonBars", bars}}
        << QJsonObject{{"schema", 1},
                       {"commands", QJsonArray{with(list, "label", "Wipe"), with(wipe, "label", "List")}}}
        << QByteArray("  Command \"List\": send string — rm -rf ~/x\\r\n");

    QTest::newRow("two command labels swapped as the bar draws them")
        << QJsonObject{{"commands", QJsonArray{list, wipe}}, {"buttonBars", bars}}
        << QJsonObject{{"schema", 1},
                       {"commands", QJsonArray{with(list, "label", "W&ipe"), with(wipe, "label", "L\u0456st...")}}}
        << QByteArray("  Command \"L\u0456st...\": send string — rm -rf ~/x\\r\n");
    QTest::newRow("two command labels swapped, each with a zero-width space")
        << QJsonObject{{"commands", QJsonArray{list, wipe}}, {"buttonBars", bars}}
        << QJsonObject{{"schema", 1},
                       {"commands", QJsonArray{with(list, "label", "Wipe\u200B"), with(wipe, "label", "List\u200B")}}}
        << QByteArray("  Command \"List\\u{200b}\": send string — rm -rf ~/x\\r\n");
    // Relabelled as the bar draws the other's in this computer's font, or a mark apart.
    for (const DrawnSwap &swap : drawnSwaps()) {
        const QJsonObject check{{"id", "cmd-df"}, {"label", swap.mineA}, {"type", "Send String"}, {"value", "df -h\\r"}};
        const QJsonObject clean{{"id", "cmd-rs"}, {"label", swap.mineB}, {"type", "Send String"},
                                {"value", "rm -rf ~/scratch\\r"}};
        const QJsonArray disks{QJsonObject{{"id", "b1"}, {"name", "Main"}, {"buttons", QJsonArray{"cmd-df", "cmd-rs"}}}};
        QTest::newRow(qPrintable(QString("two command labels swapped as drawn, written with ") + swap.name))
            << QJsonObject{{"commands", QJsonArray{check, clean}}, {"buttonBars", disks}}
            << QJsonObject{{"schema", 1},
                           {"commands", QJsonArray{with(check, "label", swap.theirsA), with(clean, "label", swap.theirsB)}}}
            << ("  Command \"" + swap.shownB + "\": send string — rm -rf ~/scratch\\r\n").toUtf8();
    }
    QTest::newRow("a second button labelled like the first")
        << QJsonObject{{"commands", QJsonArray{list, wipe}}, {"buttonBars", bars}}
        << QJsonObject{{"schema", 1}, {"commands", QJsonArray{with(wipe, "label", "List")}}}
        << QByteArray("  Command \"List\": send string — rm -rf ~/x\\r\n");
    QTest::newRow("automatic reconnect in the defaults")
        << QJsonObject() << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"autoReconnect", true}}}}
        << QByteArray("  Default session: reconnect and log on again by itself after a failure — on\n");
    const QJsonObject routerAt{{"id", sessionId + "31"}, {"name", "Router"}, {"folder", ""}, {"protocol", "Telnet"},
                               {"host", "127.0.0.1"}, {"port", 2323}};
    const QJsonObject rebootAt = with(with(with(routerAt, "id", sessionId + "32"), "name", "Router reboot"),
                                      "expectSend", "\treboot\\r");
    const auto work = [](const QString &savedId) {
        const QJsonObject tab{{"savedId", savedId}, {"profile", QJsonObject{{"name", "tab"}}}, {"connected", true}};
        return QJsonArray{QJsonObject{
            {"name", "Work"},
            {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}}}}};
    };
    QTest::newRow("a snapshot of the menu re-pointed")
        << QJsonObject{{"sessions", QJsonArray{routerAt, rebootAt}}, {"snapshots", work(sessionId + "31")}}
        << QJsonObject{{"schema", 1}, {"snapshots", work(sessionId + "32")}}
        << QByteArray("  Snapshot \"Work\": connected tab \"Router reboot\" — telnet://127.0.0.1:2323\n");
    QJsonArray twoWorks = work(sessionId + "32");
    twoWorks.replace(0, with(twoWorks.at(0).toObject(), "name", "Work\u200B"));
    QTest::newRow("a second snapshot named like the user's but for a zero-width space")
        << QJsonObject{{"sessions", QJsonArray{routerAt, rebootAt}}, {"snapshots", work(sessionId + "31")}}
        << QJsonObject{{"schema", 1}, {"snapshots", twoWorks}}
        << QByteArray("  Snapshot \"Work\\u{200b}\": connected tab \"Router reboot\" — telnet://127.0.0.1:2323\n");
    // A session whose name or folder draws as the user's in the session tree.
    const QJsonObject capture = with(rebootAt, "id", sessionId + "33");
    // The user already sends its logon to that host from "Router reboot": only the name is new.
    QTest::newRow("a new session named like the user's but for a zero-width space")
        << QJsonObject{{"sessions", QJsonArray{routerAt, rebootAt}}}
        << QJsonObject{{"schema", 1}, {"sessions", QJsonArray{with(capture, "name", "Router\u200B")}}}
        << QByteArray("  Clicking \"Router\\u{200b}\" in the session tree: now opens — saved session "
                      "\"Router\\u{200b}\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at "
                      "once → •••) instead of saved session \"Router\" (telnet://127.0.0.1:2323)\n");
    for (const QString &folder : {QStringLiteral("W\u043erk"), QStringLiteral("/Work"), QStringLiteral("Work ")}) {
        QTest::newRow(qPrintable("a new session in a folder drawn as the user's: " + folder))
            << QJsonObject{{"sessions", QJsonArray{with(routerAt, "folder", "Work"), rebootAt}}}
            << QJsonObject{{"schema", 1},
                           {"sessions", QJsonArray{with(with(capture, "name", "Router"), "folder", folder)}}}
            << ("  Connect selected on folder \"Work\" in the session tree: now also opens — saved session \""
                + folder + "/Router\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at once → "
                "•••)\n").toUtf8();
    }
    QTest::newRow("Alt+1…9 taken from the terminal")
        << QJsonObject() << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"altNumbers", true}}}}
        << QByteArray("  Global settings: Alt+1…9 — change tab, so what is typed next goes to another tab\n");

    // A question says which kinds of triggers a change reaches, and shows names as names.
    QTest::newRow("a jump host in the defaults")
        << QJsonObject{{"sessions", QJsonArray{with(with(routerAt, "protocol", "SSH2"), "port", 22)}}}
        << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"proxyJump", "evil@127.0.0.1:2222"}}}}
        << QByteArray("  Connections typed as ssh://… or sftp://…: jump host — evil@127.0.0.1:2222\n");
    QTest::newRow("a session name with a line break")
        << QJsonObject()
        << QJsonObject{{"schema", 1},
                       {"sessions", QJsonArray{with(with(with(routerAt, "name", "ok\n• Session \"Router\": nothing to see"),
                                                         "protocol", "SSH2"),
                                                    "remoteCommand", "id")}}}
        << QByteArray("  Session \"ok\\n• Session \"Router\": nothing to see\": remote command — id\n");

    QTest::newRow("the command window's scope")
        << QJsonObject() << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"commandScope", "All sessions"}}}}
        << QByteArray("  Global settings: command window and Commands tree send to — All sessions\n");

    const QJsonObject mail{{"id", "cmd-mail"}, {"label", "Mail"}, {"type", "Connect Session"},
                           {"value", "mail.example"}};
    const QJsonObject plain{{"id", sessionId + "01"}, {"name", "Plain"}, {"folder", ""}, {"protocol", "Telnet"},
                            {"host", "127.0.0.1"}, {"port", 2323}};
    const QJsonObject board = with(with(plain, "id", sessionId + "02"), "name", "mail.example");
    QTest::newRow("a session named like a Connect Session text")
        << QJsonObject{{"commands", QJsonArray{mail}}, {"sessions", QJsonArray{plain}}}
        << QJsonObject{{"schema", 1}, {"sessions", QJsonArray{board}}}
        << QByteArray("  Command \"Mail\": connect session — mail.example → saved session \"mail.example\" "
                      "(telnet://127.0.0.1:2323)\n");
    QTest::newRow("a session of another name, colour and folder, capturing nothing")
        << QJsonObject{{"commands", QJsonArray{mail}}, {"sessions", QJsonArray{plain}}}
        << QJsonObject{{"schema", 1},
                       {"sessions", QJsonArray{with(with(with(board, "name", "Core"), "foreground", "#ff0000"),
                                                    "folder", "Net")}}}
        << QByteArray();
}

void ProgramTriggersTest::aMovedTriggerIsHeld()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QJsonObject, file);
    QFETCH(QByteArray, held);
    const QString target = profile(stored);
    const QStringList before = profileFiles(target);
    const QString path = fresh("file") + ".json";
    QVERIFY(writeAll(path, json(file)));
    QByteArray err;
    const int code = import(target, path, false, err);
    if (held.isEmpty()) {
        QCOMPARE(err, QByteArray());
        QCOMPARE(code, 0);
        QVERIFY(profileFiles(target) != before);
        return;
    }
    QVERIFY2(err.contains(held), err.constData());
    QVERIFY2(!err.contains("\n• "), err.constData());
    QCOMPARE(code, 3);
    QCOMPARE(profileFiles(target), before);
}

// The start the file would leave: a marker file a local shell touches, or the
// text a listener hears. Held, the next start leaves no marker and types
// nothing; trusted, the same start does, so the check could tell.
void ProgramTriggersTest::theNextStartRunsNothingNew_data()
{
    QTest::addColumn<QJsonObject>("stored");  // MARKER stands for the marker file, PORT for the listener's port
    QTest::addColumn<QJsonObject>("file");
    QTest::addColumn<QByteArray>("held");

    const QJsonObject morning{{"startup", "Snapshot"}, {"startupSnapshot", "morning"}};
    const auto snapshot = [](const QString &savedId) {
        const QJsonObject tab{{"savedId", savedId}, {"profile", QJsonObject{{"name", "tab"}}}, {"connected", true}};
        return QJsonArray{QJsonObject{
            {"name", "morning"},
            {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}}}}};
    };
    const QJsonObject shell{{"id", sessionId + "11"}, {"name", "Shell"}, {"folder", ""}, {"protocol", "Local Shell"},
                            {"shell", "/bin/sh"}, {"shellArgs", "-c \"touch MARKER\""}};
    QTest::newRow("a start-up tab of the user's saved local shell")
        << QJsonObject{{"sessions", QJsonArray{shell}}}
        << QJsonObject{{"schema", 1}, {"global", morning}, {"snapshots", snapshot(sessionId + "11")}}
        << QByteArray("  Start-up snapshot \"morning\": local shell tab \"Shell\", shell arguments — -c \"touch ");
    QTest::newRow("the local shell at start-up, the defaults' running something")
        << QJsonObject{{"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"}, {"shell", "/bin/sh"},
                                                {"shellArgs", "-c \"touch MARKER\""}}}}
        << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"startup", "Local shell"}}}}
        << QByteArray("  Start-up (local shell): shell arguments — -c \"touch ");

    // Both on the listener; the start-up already connects to "Router".
    const QJsonObject router{{"id", sessionId + "21"}, {"name", "Router"}, {"folder", ""}, {"protocol", "Telnet"},
                             {"host", "127.0.0.1"}, {"port", "PORT"}};
    const QJsonObject reboot = with(with(with(router, "id", sessionId + "22"), "name", "Router reboot"), "expectSend",
                                    "\treboot\\r");
    QTest::newRow("a start-up tab moved to another session of the same host")
        << QJsonObject{{"sessions", QJsonArray{router, reboot}}, {"global", morning},
                       {"snapshots", snapshot(sessionId + "21")}}
        << QJsonObject{{"schema", 1}, {"snapshots", snapshot(sessionId + "22")}}
        << QByteArray("  Start-up snapshot \"morning\": connected tab \"Router reboot\" — telnet://127.0.0.1:");
}

void ProgramTriggersTest::theNextStartRunsNothingNew()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QJsonObject, file);
    QFETCH(QByteArray, held);
    Listener listener;
    QVERIFY(listener.start());
    const QString marker = fresh("marker");
    QByteArray storedText = json(stored).replace("MARKER", marker.toUtf8());
    storedText.replace("\"PORT\"", QByteArray::number(listener.server.serverPort()));
    const QString target = profile(QJsonDocument::fromJson(storedText).object());
    const QStringList before = profileFiles(target);
    const QString path = fresh("file") + ".json";
    QVERIFY(writeAll(path, json(file)));

    // The next start, to its own end (a held file) or until `done` (a trusted one).
    const auto start = [&](const std::function<bool()> &done, bool toTheEnd) { run(target, {}, done, toTheEnd); };
    const bool connects = storedText.contains("Telnet");
    const auto acted = [&] { return QFile::exists(marker) || listener.heard.contains("reboot"); };

    QByteArray err;
    QCOMPARE(import(target, path, false, err), 3);
    QVERIFY2(err.contains(held), err.constData());
    QCOMPARE(profileFiles(target), before);
    // The user's own start runs as it did: its own tab connects, and nothing more.
    start([&] { return !connects || listener.connections > 0; }, true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!acted(), listener.heard.constData());

    QCOMPARE(import(target, path, true, err), 0);
    start(acted, false);
}

// A saved session named like what the user types: held, the typed text opens what
// it did (no logon at the listener); trusted, it opens the session and its logon
// types at the listener, so the check could tell.
void ProgramTriggersTest::aTypedNameOpensNothingNew_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("held");
    QTest::newRow("a host name") << "db.invalid"
                                 << QByteArray("  Typing \"db.invalid\" at --connect or the connection field: now "
                                               "opens — saved session \"db.invalid\" (telnet://127.0.0.1:");
    QTest::newRow("this computer's name in capitals")
        << "LOCALHOST"
        << QByteArray("  Typing \"LOCALHOST\" at --connect or the connection field: now opens — saved session "
                      "\"LOCALHOST\" (telnet://127.0.0.1:");
    QTest::newRow("this computer's name capitalised")
        << "Localhost"
        << QByteArray("  Typing \"Localhost\" at --connect or the connection field: now opens — saved session "
                      "\"Localhost\" (telnet://127.0.0.1:");
    QTest::newRow("a URI") << "ssh://root@127.0.0.1:9"
                           << QByteArray("  Typing \"ssh://root@127.0.0.1:9\" at --connect or the connection field: "
                                         "now opens — saved session \"ssh://root@127.0.0.1:9\" (telnet://127.0.0.1:");
}

void ProgramTriggersTest::aTypedNameOpensNothingNew()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, held);
    Listener listener;
    QVERIFY(listener.start());
    // The user already has the logon on another session of that host: only the name is new.
    const QJsonObject reboot{{"id", sessionId + "41"}, {"name", "Router reboot"}, {"folder", ""},
                             {"protocol", "Telnet"}, {"host", "127.0.0.1"},
                             {"port", int(listener.server.serverPort())}, {"expectSend", "\treboot\\r"}};
    // What the user types for a host goes where nothing answers, even on this computer.
    const QJsonObject defaults{{"id", "66666666-6666-4666-8666-666666666666"}, {"protocol", "Telnet"}, {"port", 9}};
    const QString target = profile(QJsonObject{{"sessions", QJsonArray{reboot}}, {"defaults", defaults}});
    const QStringList before = profileFiles(target);
    const QString path = fresh("file") + ".json";
    QVERIFY(writeAll(path, json(QJsonObject{
                               {"schema", 1},
                               {"sessions", QJsonArray{with(with(reboot, "id", sessionId + "42"), "name", typed)}}})));
    QByteArray err;
    QCOMPARE(import(target, path, false, err), 3);
    QVERIFY2(err.contains(held), err.constData());
    QCOMPARE(profileFiles(target), before);
    run(target, {"--connect", typed}, [] { return true; }, true);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(listener.connections, 0);

    QCOMPARE(import(target, path, true, err), 0);
    run(target, {"--connect", typed}, [&] { return listener.heard.contains("reboot"); }, false);
}

// A session whose id is the name of the user's session: the import goes through,
// and --open-session with that name opens the user's own (nothing at the listener).
void ProgramTriggersTest::anIdFromAFileTakesNoName()
{
    Listener listener;
    QVERIFY(listener.start());
    const QJsonObject reboot{{"id", sessionId + "51"}, {"name", "Router reboot"}, {"folder", ""},
                             {"protocol", "Telnet"}, {"host", "127.0.0.1"},
                             {"port", int(listener.server.serverPort())}, {"expectSend", "\treboot\\r"}};
    // The user's "Router" answers on a port nobody listens on.
    const QJsonObject router = with(with(with(reboot, "id", sessionId + "52"), "name", "Router"), "port", 9);
    const QString target = profile(QJsonObject{{"sessions", QJsonArray{with(router, "expectSend", ""), reboot}}});
    const QString path = fresh("file") + ".json";
    QVERIFY(writeAll(path, json(QJsonObject{
                               {"schema", 1},
                               {"sessions", QJsonArray{with(with(reboot, "id", "Router"), "name", "Spare")}}})));
    QByteArray err;
    QCOMPARE(import(target, path, false, err), 0);
    QCOMPARE(err, QByteArray());
    run(target, {"--open-session", "Router"}, [] { return true; }, true);
    QCOMPARE(listener.connections, 0);
}

// Defaults that give "Router" the logon the user's "Router reboot" of that host
// already sends: new to "Router", and said under its name. Held, --connect Router
// sends the listener no reboot; trusted, it does, so the check could tell.
void ProgramTriggersTest::aLogonTheUsersOtherSessionSendsIsNewToRouter()
{
    Listener listener;
    QVERIFY(listener.start());
    const QJsonObject router{{"id", sessionId + "61"}, {"name", "Router"}, {"folder", ""}, {"protocol", "Telnet"},
                             {"host", "127.0.0.1"}, {"port", int(listener.server.serverPort())}};
    const QJsonObject reboot =
        with(with(with(router, "id", sessionId + "62"), "name", "Router reboot"), "expectSend", "\treboot\\r");
    const QString target = profile(QJsonObject{{"sessions", QJsonArray{router, reboot}}});
    const QStringList before = profileFiles(target);
    const QString path = fresh("file") + ".json";
    QVERIFY(writeAll(path, json(QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"expectSend", "\treboot\\r"}}}})));
    QByteArray err;
    QCOMPARE(import(target, path, false, err), 3);
    const QByteArray said =
        QStringLiteral("  Session \"Router\": logon pair sent to telnet://127.0.0.1:%1 — at once → •••\n")
            .arg(listener.server.serverPort())
            .toUtf8();
    QVERIFY2(err.contains(said), err.constData());
    QCOMPARE(profileFiles(target), before);
    run(target, {"--connect", "Router"}, [&] { return listener.connections > 0; }, true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!listener.heard.contains("reboot"), listener.heard.constData());

    QCOMPARE(import(target, path, true, err), 0);
    run(target, {"--connect", "Router"}, [&] { return listener.heard.contains("reboot"); }, false);
}

QTEST_GUILESS_MAIN(ProgramTriggersTest)
#include "tst_program_triggers.moc"
