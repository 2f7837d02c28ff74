// The OpenSSH client's command line: the fixed order, the refusals, and what the
// installed client makes of it (`ssh -G` prints the options it would use).
#include "session/openssh_command.h"

#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The session comes in by value, so an override never reaches the caller's object. An override
// replaces a key that is already there: with(plainSsh, {{"host", ""}}) keeps the protocol and has
// an empty host.
QJsonObject with(QJsonObject session, const QJsonObject &overrides)
{
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        session.insert(it.key(), it.value());
    return session;
}

// The least a session needs to be accepted. The tests share it, so a setting it leaves out, such
// as the port, shows up in their expected lists as the default.
const QJsonObject plainSsh{{"protocol", "SSH2"}, {"host", "example.org"}};

// Puts both outcomes into one list, so a single QCOMPARE covers either: the arguments on success,
// or one "refused: ..." element holding the message. The default paths are plain text for
// comparing. A test that hands the result to the real client passes a trace path in a folder that
// exists, because "-E" makes the client write its log there.
QStringList argumentsFor(const QJsonObject &session, const QString &profile = QStringLiteral("/p"),
                         const QString &trace = QStringLiteral("/p/ssh/trace-abcdef/ssh.log"))
{
    QStringList arguments;
    QString error;
    if (!opensshArguments(session, profile, trace, arguments, error))
        return {QStringLiteral("refused: ") + error};
    return arguments;
}

// What `ssh -G` says it would use for these arguments, one "key value" line each.
QMap<QString, QString> effectiveOptions(const QStringList &arguments, QString &error)
{
    // With "-G" the client works out its options, prints them and exits without connecting, so no
    // server is needed and the host name need not resolve.
    QProcess ssh;
    ssh.start(QStringLiteral("ssh"), QStringList{QStringLiteral("-G")} + arguments);
    QMap<QString, QString> options;
    // Failure to start, ten seconds without an end and a non-zero exit code all come back as an
    // empty map, with the client's error output in error. Callers therefore check the map before
    // they compare a value, and show error when the check fails.
    if (!ssh.waitForFinished(10000) || ssh.exitCode() != 0) {
        error = QString::fromLocal8Bit(ssh.readAllStandardError());
        return options;
    }
    for (const QByteArray &line : ssh.readAllStandardOutput().split('\n')) {
        // Only the first blank separates key from value, so "userknownhostsfile /tmp/my profile"
        // keeps the blank inside the path. Keys arrive in the lower case the client prints, which
        // is how the tests look them up.
        const qsizetype blank = line.indexOf(' ');
        // Skips a line without a blank, which includes the empty piece after the last line end. A
        // key printed more than once keeps its last value.
        if (blank > 0)
            options.insert(QString::fromUtf8(line.left(blank)), QString::fromUtf8(line.mid(blank + 1)));
    }
    return options;
}

} // namespace

// Checks the command line in two ways: some tests compare the argument list element by element,
// others feed it to the installed client and look at what it understood. The second kind is
// skipped where ssh is missing. A slot ending in _data fills the table for the slot of the same
// name, which then runs once per row, so the two names must change together.
class OpensshCommandTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everySshSettingHasItsPlaceInTheFixedOrder();
    void aBareSshSessionGetsTheFixedFrame();
    void anSftpSessionNamesTheUserInTheDestination();
    void badSettingsAreRefusedBeforeAnythingRuns_data();
    void badSettingsAreRefusedBeforeAnythingRuns();
    void optionLinesPassInEitherForm_data();
    void optionLinesPassInEitherForm();
    void theFipsListsWinOverTheSessionsOwn_data();
    void theFipsListsWinOverTheSessionsOwn();
    void theProfilesTrustFileIsTakenLiterally();
    void aLocalCommandIsExpectedExactlyWhenTheClientWouldRunOne_data();
    void aLocalCommandIsExpectedExactlyWhenTheClientWouldRunOne();
    void theConnectionHasNoEscapeCharacterUnlessTheSessionNamesOne_data();
    void theConnectionHasNoEscapeCharacterUnlessTheSessionNamesOne();
};

void OpensshCommandTest::everySshSettingHasItsPlaceInTheFixedOrder()
{
    // The order of the keys here has no influence, as a QJsonObject keeps them sorted; the order
    // in the expected list is the builder's own. The empty line in forwards and the comment in
    // sshOptions must leave no argument behind.
    const QJsonObject session{
        {"protocol", "SSH2"}, {"keepaliveSeconds", 30}, {"username", "alice"}, {"port", 2222},
        {"keyFile", "/k/id"}, {"certificateFile", "/k/id-cert.pub"}, {"auth", "publickey,password"},
        {"proxyJump", "bob@jump:22"}, {"proxyCommand", "nc %h %p"}, {"kex", "curve25519-sha256"},
        {"ciphers", "aes128-ctr"}, {"macs", "hmac-sha2-256"}, {"hostAlgorithms", "ssh-ed25519"},
        {"compression", true}, {"gssapi", true}, {"gssapiDelegate", true}, {"agentForward", false},
        {"x11", true}, {"x11Trusted", true}, {"noShell", true},
        {"forwards", "L|8080:localhost:80\n\nD|1080\n"}, {"sshOptions", "# comment\nCompression=yes\n"},
        {"host", "example.org"}, {"remoteCommand", "uptime -p"}, {"fipsAlgorithms", false}};
    // Compression appears twice, as "-C" from the setting and as an "-o" pair from the option
    // line: the two are not merged. Option lines come last before "--", and the remote command
    // stays one argument, blank included.
    const QStringList expected{
        "-tt", "-v", "-E", "/p/ssh/trace-abcdef/ssh.log", "-o", "EscapeChar=none",
        "-F", "/dev/null",
        "-o", "UserKnownHostsFile=\"/p/ssh/known_hosts\"", "-o", "StrictHostKeyChecking=ask",
        "-o", "ConnectTimeout=15", "-o", "ServerAliveCountMax=3", "-o", "ServerAliveInterval=30",
        "-l", "alice",
        "-p", "2222",
        "-i", "/k/id", "-o", "CertificateFile=\"/k/id-cert.pub\"",
        "-o", "PreferredAuthentications=publickey,password", "-J", "bob@jump:22",
        "-o", "ProxyCommand=nc %h %p",
        "-o", "KexAlgorithms=curve25519-sha256", "-o", "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha2-256",
        "-o", "HostKeyAlgorithms=ssh-ed25519",
        "-C", "-o", "GSSAPIAuthentication=yes", "-o", "GSSAPIDelegateCredentials=yes",
        "-a", "-Y", "-N", "-L", "8080:localhost:80", "-D", "1080",
        "-o", "Compression=yes",
        "--", "example.org", "uptime -p"};
    QCOMPARE(argumentsFor(session), expected);
}

void OpensshCommandTest::aBareSshSessionGetsTheFixedFrame()
{
    // Without a username there is no "-l", while the missing port still gives "-p 22". A keepalive
    // of 0 is passed on as 0 instead of being left out. X11 without x11Trusted gives "-X", where
    // the full session above gets "-Y".
    const QStringList expected{
        "-tt", "-v", "-E", "/p/ssh/trace-abcdef/ssh.log", "-o", "EscapeChar=none", "-F", "/dev/null",
        "-o", "UserKnownHostsFile=\"/p/ssh/known_hosts\"", "-o", "StrictHostKeyChecking=ask",
        "-o", "ConnectTimeout=15", "-o", "ServerAliveCountMax=3", "-o", "ServerAliveInterval=0",
        "-p", "22", "-A", "-X", "--", "example.org"};
    QCOMPARE(argumentsFor(with(plainSsh, {{"keepaliveSeconds", 0}, {"agentForward", true}, {"x11", true}})),
             expected);
}

void OpensshCommandTest::anSftpSessionNamesTheUserInTheDestination()
{
    // The forward here would make an SSH2 session fail, yet it must neither refuse this one nor
    // appear in its list. The same goes for agentForward, noShell and remoteCommand; option lines
    // do still count.
    const QJsonObject session{{"protocol", "SFTP"}, {"host", "files.example.org"}, {"username", "carol"},
                              {"port", 2022}, {"keyFile", "/k/id"}, {"agentForward", true},
                              {"noShell", true}, {"forwards", "bad forward"}, {"remoteCommand", "ls"},
                              {"sshOptions", "Compression yes"}};
    // The port switch is "-P" here, not "-p", and the user stands before the host instead of after
    // "-l". The interval of 60 is the default for a session that names no keepalive. The trace
    // path given to the builder is not used.
    const QStringList expected{
        "-F", "/dev/null",
        "-o", "UserKnownHostsFile=\"/p/ssh/known_hosts\"", "-o", "StrictHostKeyChecking=ask",
        "-o", "ConnectTimeout=15", "-o", "ServerAliveCountMax=3", "-o", "ServerAliveInterval=60",
        "-P", "2022", "-i", "/k/id", "-o", "Compression=yes", "--", "carol@files.example.org"};
    QCOMPARE(argumentsFor(session), expected);
}

void OpensshCommandTest::badSettingsAreRefusedBeforeAnythingRuns_data()
{
    QTest::addColumn<QJsonObject>("session");
    QTest::addColumn<QString>("message");

    // The messages are compared in full, so a change of wording in the builder has to be made here
    // too.
    const QString forward = QStringLiteral(
        "Forward syntax must be L|bind:port:host:port, R|bind:port:host:port or D|bind:port.");
    const QString option = QStringLiteral("SSH options require Key=Value per line.");
    const QString host = QStringLiteral("Enter a hostname that does not start with a dash.");

    QTest::newRow("lower-case kind") << with(plainSsh, {{"forwards", "l|8080:h:80"}}) << forward;
    QTest::newRow("blank before the kind") << with(plainSsh, {{"forwards", " L|8080:h:80"}}) << forward;
    QTest::newRow("two bars") << with(plainSsh, {{"forwards", "L|8080:h:80|x"}}) << forward;
    QTest::newRow("no bar") << with(plainSsh, {{"forwards", "L 8080:h:80"}}) << forward;
    QTest::newRow("bad second line") << with(plainSsh, {{"forwards", "D|1080\nX|1"}}) << forward;
    // Forwards, options and host are all bad in this row, and the forward's message is expected:
    // the forwards are checked first. The row "option before host" fixes the rest of the order.
    QTest::newRow("forward before options")
        << with(plainSsh, {{"forwards", "x"}, {"sshOptions", "   "}, {"host", "-x"}}) << forward;
    // A line of blanks is not an empty line: it is refused, while a line with nothing in it is
    // skipped.
    QTest::newRow("option of blanks only") << with(plainSsh, {{"sshOptions", "Compression=yes\n  \t "}}) << option;
    QTest::newRow("option without value") << with(plainSsh, {{"sshOptions", "Compression"}}) << option;
    QTest::newRow("option before host") << with(plainSsh, {{"sshOptions", "x"}, {"host", ""}}) << option;
    QTest::newRow("empty host") << with(plainSsh, {{"host", ""}}) << host;
    // Taken as it stands, this host would read as an "-o" switch. It is refused even though "--"
    // comes before the host in the list.
    QTest::newRow("host like an option") << with(plainSsh, {{"host", "-oProxyCommand=touch x"}}) << host;
    QTest::newRow("sftp host like an option")
        << QJsonObject{{"protocol", "SFTP"}, {"host", "-x"}, {"username", "u"}} << host;
}

void OpensshCommandTest::badSettingsAreRefusedBeforeAnythingRuns()
{
    QFETCH(QJsonObject, session);
    QFETCH(QString, message);
    // Comparing with a one-element list also shows that the builder reported failure, since
    // arguments without a refusal would never match.
    QCOMPARE(argumentsFor(session), QStringList{QStringLiteral("refused: ") + message});
}

void OpensshCommandTest::optionLinesPassInEitherForm_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QStringList>("options");

    // A line with an equals sign goes through whole once its ends are trimmed, so the blanks
    // around the sign stay.
    QTest::newRow("equals form trimmed at both ends only")
        << QStringLiteral("  ServerAliveCountMax = 5 \t") << QStringList{"ServerAliveCountMax = 5"};
    QTest::newRow("blank form") << QStringLiteral("Compression yes") << QStringList{"Compression=yes"};
    QTest::newRow("run of blanks and tabs") << QStringLiteral("Compression \t  yes") << QStringList{"Compression=yes"};
    // Only the first run of blanks turns into "="; the later ones belong to the value.
    QTest::newRow("value with blanks")
        << QStringLiteral("ProxyCommand ssh -W %h:%p jump") << QStringList{"ProxyCommand=ssh -W %h:%p jump"};
    QTest::newRow("comments and empty lines")
        << QStringLiteral("# first\n\nA=1\n   # indented comment\n\nB 2\n") << QStringList{"A=1", "B=2"};
}

void OpensshCommandTest::optionLinesPassInEitherForm()
{
    QFETCH(QString, lines);
    QFETCH(QStringList, options);
    const QStringList arguments = argumentsFor(with(plainSsh, {{"sshOptions", lines}}));
    QStringList passed;
    // A refused session has no "--", so end is -1 and the check below prints the refusal.
    const qsizetype end = arguments.indexOf(QStringLiteral("--"));
    QVERIFY2(end > 0, qPrintable(arguments.join(' ')));
    // The option lines are the "-o" pairs after the agent switch.
    for (qsizetype i = arguments.indexOf(QStringLiteral("-a")) + 1; i + 1 < end; i += 2) {
        // Arguments are taken in pairs up to "--": "-a -o A=1 -o B=2 --" gives A=1 and B=2. If
        // "-a" were missing, the loop would start at the first argument, "-tt", and fail here.
        // This relies on plainSsh setting nothing else that lands between "-a" and the option
        // lines.
        QCOMPARE(arguments.at(i), QStringLiteral("-o"));
        passed << arguments.at(i + 1);
    }
    QCOMPARE(passed, options);
}

void OpensshCommandTest::theFipsListsWinOverTheSessionsOwn_data()
{
    QTest::addColumn<bool>("fips");
    QTest::addColumn<QString>("ciphers");
    QTest::addColumn<QString>("kex");
    QTest::addColumn<QString>("macs");

    QTest::newRow("policy off keeps the session's lists")
        << false << "chacha20-poly1305@openssh.com,aes128-ctr" << "curve25519-sha256,ecdh-sha2-nistp256"
        << "umac-128@openssh.com";
    // The session's own lists are filtered, not replaced: of its two ciphers aes128-ctr remains,
    // and of its two key exchanges ecdh-sha2-nistp256. Its MAC comes from an option line instead,
    // and there the policy's four stand in its place.
    QTest::newRow("policy on keeps only approved ones")
        << true << "aes128-ctr" << "ecdh-sha2-nistp256"
        << "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
}

void OpensshCommandTest::theFipsListsWinOverTheSessionsOwn()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    QFETCH(bool, fips);
    QFETCH(QString, ciphers);
    QFETCH(QString, kex);
    QFETCH(QString, macs);
    // A real folder, because the client writes its log into it.
    QTemporaryDir profile;
    // MACs only from an option line, which comes last and so loses to the policy too.
    const QJsonObject session = with(plainSsh, {{"ciphers", "chacha20-poly1305@openssh.com,aes128-ctr"},
                                                {"kex", "curve25519-sha256,ecdh-sha2-nistp256"},
                                                {"sshOptions", "MACs umac-128@openssh.com"},
                                                {"fipsAlgorithms", fips}});
    QStringList arguments;
    QString error;
    // Calls the builder directly, so that a refusal fails here with its own message and never
    // reaches the client as an argument.
    QVERIFY2(opensshArguments(session, profile.path(), profile.filePath("ssh.log"), arguments, error),
             qPrintable(error));
    const QMap<QString, QString> options = effectiveOptions(arguments, error);
    QVERIFY2(!options.isEmpty(), qPrintable(error));
    QCOMPARE(options.value("ciphers"), ciphers);
    QCOMPARE(options.value("kexalgorithms"), kex);
    QCOMPARE(options.value("macs"), macs);
    // These two have no counterpart in the session, so with the policy off they are whatever the
    // client defaults to and are not compared.
    if (fips) {
        QCOMPARE(options.value("requiredrsasize"), QStringLiteral("2048"));
        // A search for part of the name also catches the certificate and security key variants of
        // ed25519.
        QVERIFY2(!options.value("pubkeyacceptedalgorithms").contains("ed25519"),
                 qPrintable(options.value("pubkeyacceptedalgorithms")));
    }
}

void OpensshCommandTest::theProfilesTrustFileIsTakenLiterally()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    // Blanks, a percent sign and a quote in the profile path all stay what they are.
    const QString profile = QStringLiteral("/tmp/my profile %d \"quoted\"");
    // The profile folder itself is never created, as the client only prints the path. The log
    // needs a folder that exists, so it gets one of its own.
    QTemporaryDir logFolder;
    // The client takes several blank-separated files for this option and expands %d to the home
    // folder. A path passed on bare would be split after "my" and changed at "%d", so the builder
    // has to quote and escape it.
    const QStringList arguments = argumentsFor(plainSsh, profile, logFolder.filePath("ssh.log"));
    QString error;
    const QMap<QString, QString> options = effectiveOptions(arguments, error);
    QVERIFY2(!options.isEmpty(), qPrintable(error));
    QCOMPARE(options.value("userknownhostsfile"), profile + QStringLiteral("/ssh/known_hosts"));
}

void OpensshCommandTest::aLocalCommandIsExpectedExactlyWhenTheClientWouldRunOne_data()
{
    // There is no column for the expected answer: the installed client supplies it for each row.
    QTest::addColumn<QString>("lines");

    // A command alone is not enough, since the client runs it only when PermitLocalCommand allows
    // it.
    QTest::newRow("none") << QStringLiteral("LocalCommand echo hi");
    QTest::newRow("blank form") << QStringLiteral("PermitLocalCommand yes\nLocalCommand echo hi");
    QTest::newRow("equals form, other case") << QStringLiteral("permitlocalcommand = True");
    QTest::newRow("quoted") << QStringLiteral("PermitLocalCommand=\"yes\"");
    QTest::newRow("refused") << QStringLiteral("PermitLocalCommand no");
    // The client keeps the first value it meets for an option, so the later "yes" has no effect.
    QTest::newRow("the first line wins") << QStringLiteral("PermitLocalCommand no\nPermitLocalCommand yes");
    QTest::newRow("commented out") << QStringLiteral("# PermitLocalCommand yes");
}

// Whether a local command shares the client's output decides how the tab reads it: the
// installed client's own reading of the option lines is the measure.
void OpensshCommandTest::aLocalCommandIsExpectedExactlyWhenTheClientWouldRunOne()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    QFETCH(QString, lines);
    const QJsonObject session = with(plainSsh, {{"sshOptions", lines}});
    QTemporaryDir logFolder;
    QString error;
    const QMap<QString, QString> options =
        effectiveOptions(argumentsFor(session, logFolder.path(), logFolder.filePath("ssh.log")), error);
    // This check has to come first: a missing key would give an empty value, which the comparison
    // below would take for a "no".
    QVERIFY2(options.contains("permitlocalcommand"), qPrintable(error));
    // Compares both ways, so expecting a command that will not run fails just as missing one that
    // will.
    QCOMPARE(opensshMayRunLocalCommand(session), options.value("permitlocalcommand") == QLatin1String("yes"));
}

void OpensshCommandTest::theConnectionHasNoEscapeCharacterUnlessTheSessionNamesOne_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("escape");

    QTest::newRow("no option") << QString() << QStringLiteral("none");
    QTest::newRow("other options") << QStringLiteral("Compression yes") << QStringLiteral("none");
    QTest::newRow("commented out") << QStringLiteral("# EscapeChar ~") << QStringLiteral("none");
    // As the client keeps the first value it meets, the fixed "EscapeChar=none" must not stand
    // ahead of the session's own line, or the tilde would be lost.
    QTest::newRow("the session's tilde") << QStringLiteral("EscapeChar ~") << QStringLiteral("~");
    // The client prints this control character with a backslash in front, so the expected text
    // differs from what the session wrote.
    QTest::newRow("equals form, other case") << QStringLiteral("escapechar = ^]") << QStringLiteral("\\^]");
    QTest::newRow("the first line wins") << QStringLiteral("EscapeChar %\nEscapeChar none") << QStringLiteral("%");
}

// The installed client's own reading of the command line is the measure.
void OpensshCommandTest::theConnectionHasNoEscapeCharacterUnlessTheSessionNamesOne()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    QFETCH(QString, lines);
    QFETCH(QString, escape);
    QTemporaryDir logFolder;
    QString error;
    const QMap<QString, QString> options = effectiveOptions(
        argumentsFor(with(plainSsh, {{"sshOptions", lines}}), logFolder.path(), logFolder.filePath("ssh.log")), error);
    QVERIFY2(options.contains("escapechar"), qPrintable(error));
    QCOMPARE(options.value("escapechar"), escape);
    // An SFTP client has no terminal to escape from, and gets no such option.
    QVERIFY(!argumentsFor(with(plainSsh, {{"protocol", "SFTP"}})).contains(QStringLiteral("EscapeChar=none")));
}

// The tests need an event-capable application object for QProcess but no window, so they also run
// without a display.
QTEST_GUILESS_MAIN(OpensshCommandTest)
#include "tst_openssh_command.moc"
