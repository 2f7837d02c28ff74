/*
 * Follows command line text from the raw argument vector to a session record. RewrittenArguments
 * turns the --session alias into --open-session, the parser reads the result through
 * CommandLineOptions, and parseQuitAfter, connectTarget and resolveSavedSession interpret single
 * values. These three report through reference parameters, which several tests fill beforehand
 * with a value that shows whether the call wrote to them. A Config gets a profile document loaded
 * where defaults or saved sessions matter to the result. The remaining tests cover the lookup of
 * data files and tools and the help text of the trust option.
 */
#include "app/command_action.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/paths.h"
#include "app/session_lookup.h"
#include "app/startup_tabs.h"

#include "profile_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class CommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionArgumentsBecomeOpenSession_data();
    void sessionArgumentsBecomeOpenSession();
    void theParserReadsTheRewrittenAlias();
    void quitAfterAcceptsOnlyThirtyOneBitNumbers_data();
    void quitAfterAcceptsOnlyThirtyOneBitNumbers();
    void uriBecomesASessionRecord_data();
    void uriBecomesASessionRecord();
    void unusableUrisAreRefusedNamingTheFault_data();
    void unusableUrisAreRefusedNamingTheFault();
    void localShellRecordIsComplete();
    void savedSessionsResolveByIdPathOrName_data();
    void savedSessionsResolveByIdPathOrName();
    void appDataFilePrefersShareOverData();
    void findToolSearchesPath();
    void theTrustOptionNamesEverythingItLetsIn_data();
    void theTrustOptionNamesEverythingItLetsIn();
};

void CommandLineTest::sessionArgumentsBecomeOpenSession_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("bare alias") << QStringList{"prog", "--session", "Lab/Router"}
                                << QStringList{"prog", "--open-session", "Lab/Router"};
    // The part from the equals sign on is carried over as it is, so an empty value stays an empty
    // value instead of turning into a bare option that would take the next argument.
    QTest::newRow("alias with value") << QStringList{"prog", "--session=Lab/Router"}
                                      << QStringList{"prog", "--open-session=Lab/Router"};
    QTest::newRow("empty value kept") << QStringList{"prog", "--session="} << QStringList{"prog", "--open-session="};
    // A double dash ends the options, and what follows is plain text that must reach the program
    // unchanged.
    QTest::newRow("after double dash") << QStringList{"prog", "--", "--session", "--session=x"}
                                       << QStringList{"prog", "--", "--session", "--session=x"};
    // The rewrite knows nothing of which options take a value: before the double dash it goes by
    // the text of each argument alone, so the value of --arg changes too.
    QTest::newRow("value of another option") << QStringList{"prog", "--arg", "--session"}
                                             << QStringList{"prog", "--arg", "--open-session"};
    // The match needs two dashes and the whole word, followed by the end or an equals sign. A mere
    // prefix test would also change --sessions and --session-x.
    QTest::newRow("single dash and lookalikes") << QStringList{"prog", "-session", "--sessions", "--session-x"}
                                                << QStringList{"prog", "-session", "--sessions", "--session-x"};
    // Index 0 is treated like the other arguments, with no exception for the program name.
    QTest::newRow("program name too") << QStringList{"--session"} << QStringList{"--open-session"};
}

void CommandLineTest::sessionArgumentsBecomeOpenSession()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, expected);
    // argv points into these byte arrays, so storage must outlive rewritten and is filled
    // completely before the first pointer is taken.
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    for (const QString &argument : input)
        storage.push_back(argument.toUtf8());
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // A C argument vector ends with a null pointer that the count leaves out. The rewritten vector
    // has to keep this form, which is checked below at index count().
    argv.push_back(nullptr);

    RewrittenArguments rewritten(int(input.size()), argv.data());
    QCOMPARE(rewritten.count(), int(input.size()));
    QStringList result;
    for (int i = 0; i < rewritten.count(); ++i)
        result << QString::fromUtf8(rewritten.vector()[i]);
    QCOMPARE(result, expected);
    QVERIFY(rewritten.vector()[rewritten.count()] == nullptr);
    QCOMPARE(storage.front(), input.front().toUtf8());  // the original vector is not touched
}

void CommandLineTest::theParserReadsTheRewrittenAlias()
{
    // Mixes the alias in both spellings with the short option -s, so that the parser must gather
    // A, B and C under one option and in the order given.
    QByteArrayList input{"prog", "--session=A", "-s", "B", "--session", "C", "--quit-after", "5", "--quit-after", "7"};
    std::vector<char *> argv;
    for (QByteArray &argument : input)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    RewrittenArguments rewritten(int(input.size()), argv.data());
    QStringList arguments;
    for (int i = 0; i < rewritten.count(); ++i)
        arguments << QString::fromUtf8(rewritten.vector()[i]);

    QCommandLineParser parser;
    CommandLineOptions options;
    options.addTo(parser);
    QVERIFY(parser.parse(arguments));
    QCOMPARE(parser.values(options.openSession), QStringList({"A", "B", "C"}));
    QCOMPARE(parser.value(options.quitAfter), QString("7"));  // the last value counts
}

void CommandLineTest::quitAfterAcceptsOnlyThirtyOneBitNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("plain") << "1500" << true << 1500;
    // 2147483647 is 2^31 - 1, the largest value of a 32-bit int. The next row is one higher and
    // must be refused rather than wrap to a negative number.
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    QTest::newRow("one too many") << "2147483648" << false << 0;
    QTest::newRow("negative") << "-1" << false << 0;
    QTest::newRow("not a number") << "soon" << false << 0;
    QTest::newRow("fraction") << "1.5" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("huge") << "99999999999999999999999" << false << 0;
}

void CommandLineTest::quitAfterAcceptsOnlyThirtyOneBitNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, value);
    // No row expects -7, so an accepted text whose value was never stored fails the comparison.
    // After a refusal the variable is not looked at.
    int milliseconds = -7;
    QCOMPARE(parseQuitAfter(text, milliseconds), accepted);
    if (accepted)
        QCOMPARE(milliseconds, value);
}

void CommandLineTest::uriBecomesASessionRecord_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("username");
    QTest::newRow("telnet default port") << "telnet://bbs.example.org" << "Telnet" << "bbs.example.org" << 23 << "";
    QTest::newRow("rlogin with user") << "rlogin://sysop@bbs.example.org" << "RLogin" << "bbs.example.org" << 513
                                      << "sysop";
    // The default port depends on the scheme: raw without a port gets 22, while telnet gets 23 and
    // rlogin 513.
    QTest::newRow("raw") << "raw://10.0.0.1" << "Raw TCP" << "10.0.0.1" << 22 << "";
    QTest::newRow("tcp with port") << "tcp://h:2323" << "Raw TCP" << "h" << 2323 << "";
    QTest::newRow("sftp") << "sftp://me@files" << "SFTP" << "files" << 22 << "me";
    QTest::newRow("rdp") << "rdp://winbox" << "RDP" << "winbox" << 3389 << "";
    // Scheme and host are read without regard to case, and the host is stored in lower case. The
    // user keeps its capitals, and path, query and fragment leave no trace in the fields compared.
    QTest::newRow("ssh upper case") << "SSH://Admin@Server.Example:2222/path?q#f" << "SSH2" << "server.example"
                                    << 2222 << "Admin";
    // %40 is decoded after the split at the @ sign, so the user is j@doe and the host is still h.
    QTest::newRow("encoded user") << "ssh://j%40doe@h" << "SSH2" << "h" << 22 << "j@doe";
    QTest::newRow("bare address") << "127.0.0.1" << "SSH2" << "127.0.0.1" << 22 << "";
    // Without a scheme the text before the colon is a host, not a scheme, and the protocol is
    // SSH2.
    QTest::newRow("host and port") << "myhost:2323" << "SSH2" << "myhost" << 2323 << "";
    // The blanks around the text are part of the test: they must not end up in the user or turn 22
    // into a bad port.
    QTest::newRow("user, host and port") << " pat@router:22 " << "SSH2" << "router" << 22 << "pat";
    // The brackets separate the colons of the address from the one before the port and are not
    // stored, so the host is ::1.
    QTest::newRow("bracketed IPv6 and port") << "telnet://[::1]:2323" << "Telnet" << "::1" << 2323 << "";
}

void CommandLineTest::uriBecomesASessionRecord()
{
    QFETCH(QString, uri);
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, username);
    QTemporaryDir profile;
    Config config(profile.path());
    // fontSize 15 and the user fromDefaults come from the profile's defaults. Finding them in the
    // record shows that it is built on those defaults and not on the URI alone.
    QVERIFY(loadProfileDocument(config, {{"defaults", QJsonObject{{"username", "fromDefaults"}, {"fontSize", 15}}}}));
    QJsonObject record;
    // Starts as true because a target given by URI must come back as not saved; a call that left
    // the flag alone would fail.
    bool saved = true;
    QString error;
    QVERIFY2(connectTarget(config, uri, record, saved, error), qPrintable(error));
    QVERIFY(!saved);
    QCOMPARE(record.value("protocol").toString(), protocol);
    QCOMPARE(record.value("host").toString(), host);
    QCOMPARE(record.value("name").toString(), host);
    QCOMPARE(record.value("port").toInt(), port);
    // A URI without a user logs in as the defaults' user, as the toolbar's field does.
    QCOMPARE(record.value("username").toString(), username.isEmpty() ? QString("fromDefaults") : username);
    QCOMPARE(record.value("fontSize").toInt(), 15);
    // Neither the URI nor the loaded defaults mention scrollback, so its presence shows that
    // built-in settings are filled in as well.
    QVERIFY(record.contains("scrollback"));
}

void CommandLineTest::unusableUrisAreRefusedNamingTheFault_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("error");
    // Shared by the two rows without a host; the other faults get a message that quotes the
    // offending part.
    const QString hint = "Enter a hostname or a supported URI such as ssh://user@host:22.";
    QTest::newRow("unknown scheme") << "foo://bar"
                                    << "Unsupported protocol URI. \"foo\" is not one of ssh, ssh2, sftp, telnet, "
                                       "rlogin, tcp, raw, rdp.";
    // The scheme is quoted in lower case, although it was typed as HTTP.
    QTest::newRow("web scheme") << "HTTP://example.org" << "Unsupported protocol URI. \"http\" is not one of ssh, "
                                                          "ssh2, sftp, telnet, rlogin, tcp, raw, rdp.";
    // Without a double slash this is a host with a bad port, so the message speaks of the port and
    // not of an unknown scheme.
    QTest::newRow("port not a number") << "myhost:notaport" << "The port \"notaport\" is not a number from 1 to 65535.";
    QTest::newRow("port out of range") << "telnet://bbs:99999" << "The port \"99999\" is not a number from 1 to 65535.";
    // The user ends at the @ sign and the path begins at the slash, which leaves 7x as the port. A
    // leading digit is not enough to make it a number.
    QTest::newRow("port after a user and before a path")
        << "ssh://pat@h:7x/home" << "The port \"7x\" is not a number from 1 to 65535.";
    QTest::newRow("no host") << "ssh://" << hint;
    QTest::newRow("user but no host") << "telnet://pat@" << hint;
}

void CommandLineTest::unusableUrisAreRefusedNamingTheFault()
{
    QFETCH(QString, uri);
    QFETCH(QString, error);
    Config config(QDir::tempPath());
    QJsonObject record;
    bool saved = false;
    QString message;
    QVERIFY(!connectTarget(config, uri, record, saved, message));
    QCOMPARE(message, error);
}

void CommandLineTest::localShellRecordIsComplete()
{
    Config config(QDir::tempPath());
    const QJsonObject record = localShellRecord(config);
    QCOMPARE(record.value("name").toString(), QString("Local shell"));
    QCOMPARE(record.value("protocol").toString(), QString("Local Shell"));
    // 36 characters is the length of a UUID without braces: 32 hexadecimal digits and 4 dashes.
    QCOMPARE(record.value("id").toString().size(), 36);
    QVERIFY(record.contains("terminal"));
}

void CommandLineTest::savedSessionsResolveByIdPathOrName_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expectedId");  // empty: no result
    QTest::addColumn<QString>("error");
    QTest::newRow("by id") << "id-lab" << "id-lab" << "";
    // An id the program makes is looked up first; one it would not have made takes no
    // name the user types.
    QTest::newRow("id wins over a name") << "0d000000-0000-4000-8000-000000000001"
                                         << "0d000000-0000-4000-8000-000000000001" << "";
    // id-shadow is the id of one session and the name of another. The name is preferred because
    // the id lacks the UUID form, so the result is id-other.
    QTest::newRow("a name wins over an id the program would not make") << "id-shadow" << "id-other" << "";
    // Two sessions answer to this text: Router in the folder Lab, and the one in no folder whose
    // name itself is Lab/Router. An ambiguous reference returns an empty object, so the expected
    // id is empty.
    QTest::newRow("by path") << "Lab/Router" << "" << "More than one session matches. Use its folder/name or stable ID: Lab/Router";
    QTest::newRow("by unique path") << "Office/Router" << "id-office" << "";
    QTest::newRow("nested folder path") << "Lab/Rack 2/Switch" << "id-switch" << "";
    // A bare name matches in whatever folder the session lies, provided that one session alone has
    // it.
    QTest::newRow("by unique name") << "Switch" << "id-switch" << "";
    QTest::newRow("ambiguous name") << "Router" << "" << "More than one session matches. Use its folder/name or stable ID: Router";
    QTest::newRow("case matters") << "router" << "" << "No saved session matches: router";
    QTest::newRow("nothing") << "Nowhere" << "" << "No saved session matches: Nowhere";
}

void CommandLineTest::savedSessionsResolveByIdPathOrName()
{
    QFETCH(QString, reference);
    QFETCH(QString, expectedId);
    QFETCH(QString, error);
    QTemporaryDir profile;
    Config config(profile.path());
    QVERIFY(loadProfileDocument(config, {{"sessions", QJsonArray{
        QJsonObject{{"id", "id-lab"}, {"name", "Router"}, {"folder", "Lab"}},
        QJsonObject{{"id", "id-office"}, {"name", "Router"}, {"folder", "Office"}},
        // A name that looks like a path makes "Lab/Router" ambiguous.
        QJsonObject{{"id", "id-slash"}, {"name", "Lab/Router"}, {"folder", ""}},
        QJsonObject{{"id", "id-switch"}, {"name", "Switch"}, {"folder", "Lab/Rack 2"}},
        QJsonObject{{"id", "id-other"}, {"name", "id-shadow"}, {"folder", ""}},
        QJsonObject{{"id", "id-shadow"}, {"name", "Shadowed"}, {"folder", ""}},
        QJsonObject{{"id", "id-named"}, {"name", "0d000000-0000-4000-8000-000000000001"}, {"folder", ""}},
        QJsonObject{{"id", "0d000000-0000-4000-8000-000000000001"}, {"name", "Owned"}, {"folder", ""}},
    }}}));
    // A successful lookup must leave the message alone, so rows without an error expect this text
    // to survive.
    QString message = "untouched";
    const QJsonObject session = resolveSavedSession(config, reference, message);
    QCOMPARE(session.value("id").toString(), expectedId);
    QCOMPARE(message, error.isEmpty() ? QString("untouched") : error);
}

void CommandLineTest::appDataFilePrefersShareOverData()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString name = "probe-" + QString::number(QCoreApplication::applicationPid());
    // The process id keeps the name apart from other files and from a test running at the same
    // time, so the first lookup below can expect to find nothing.
    const QString share = QDir::cleanPath(programDir + "/../share/corvaso-terminal/" + name);
    const QString data = QDir::cleanPath(programDir + "/data/" + name);
    QVERIFY(appDataFile(name).isEmpty());
    // The data directory is filled first to show that it is used as long as share has no such
    // entry. An empty directory serves as the entry, so the lookup cannot depend on a regular
    // file.
    QVERIFY(QDir().mkpath(data));
    QCOMPARE(appDataFile(name), data);
    QVERIFY(QDir().mkpath(share));
    QCOMPARE(appDataFile(name), share);
    // The path is cleaned as text before the lookup: x does not exist, yet ./x/../ drops out and
    // the same entry is found.
    QCOMPARE(appDataFile("./x/../" + name), share);
    QDir(share).removeRecursively();
    QDir(data).removeRecursively();
}

void CommandLineTest::findToolSearchesPath()
{
    QCOMPARE(findTool("sh"), QStandardPaths::findExecutable("sh"));
    QVERIFY(!findTool("sh").isEmpty());
    QVERIFY(findTool("no-such-tool-corvaso").isEmpty());
}

// What --import holds back, each kind as the refusal lists it, is what the
// trusting option lets in: its help must say so of every kind.
void CommandLineTest::theTrustOptionNamesEverythingItLetsIn_data()
{
    QTest::addColumn<QString>("named");
    QTest::newRow("programs") << "programs run on this computer";
    QTest::newRow("typed text") << "text typed into tabs";
    QTest::newRow("secrets") << "secrets sent to hosts";
    QTest::newRow("safeguards") << "safeguards switched off";
    QTest::newRow("forwards") << "port, agent and X11 forwarding";
    QTest::newRow("paths") << "local paths";
    QTest::newRow("start-up") << "connections made at start-up";
}

void CommandLineTest::theTrustOptionNamesEverythingItLetsIn()
{
    QFETCH(QString, named);
    QCommandLineParser parser;
    const CommandLineOptions options;
    options.addTo(parser);
    // The parser wraps the help to a line width, which may split a phrase. simplified() turns each
    // run of white space into one blank, so the phrases can be searched for.
    const QString help = parser.helpText().simplified();
    const qsizetype at = help.indexOf("--trust-import");
    QVERIFY(at >= 0);
    // Cuts the help from --trust-import up to the next --export, so that a phrase in the text of a
    // later option does not count. This relies on --export being listed after it.
    QVERIFY2(help.mid(at, help.indexOf("--export", at) - at).contains(named), qPrintable(help.mid(at, 400)));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
