/*
 * Checks the text parsers for ssh options, jump host lists and port forwards through tables of
 * input lines and expected results. Each table function fills rows that QtTest feeds one by one to
 * the test of the same name without _data. Option checks answer with a message that is empty on
 * success, while the two parsers return a bool and fill a result and an error text. The expected
 * messages are compared in full, so a change of wording in the parsers must be repeated here.
 */
#include "ssh/ssh_checks.h"

#include <QtTest>

namespace {
// Starts with the quote that closes the bad entry, so it is appended straight after that entry.
const QString jumpHelp = QStringLiteral("' (use user@host:port).");
const QString forwardHelp = QStringLiteral(
    "Forward syntax must be L|bind:port:host:port, R|bind:port:host:port or D|bind:port: ");

// Flattens hops into one string so a table column can hold them. '#' sets the port apart from IPv6
// colons, as in "@::1#22", and a missing user still leaves the '@'.
QString hopsText(const QList<SshHop> &hops)
{
    QStringList parts;
    for (const SshHop &hop : hops)
        parts << hop.user + u'@' + hop.host + u'#' + QString::number(hop.port);
    return parts.join(u' ');
}
} // namespace

class TestSshChecks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void optionLinesAreJudgedByTheirKey_data();
    void optionLinesAreJudgedByTheirKey();
    void jumpListsReadIntoHops_data();
    void jumpListsReadIntoHops();
    void aBadJumpKeepsTheHopsReadBeforeIt();
    void forwardLinesReadIntoSpecs_data();
    void forwardLinesReadIntoSpecs();
};

void TestSshChecks::optionLinesAreJudgedByTheirKey_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    const QString whole = QStringLiteral("ConnectTimeout needs a whole number: ");
    // This text and the next begin with a blank because the key, spelled as the user typed it,
    // goes in front.
    const QString port = QStringLiteral(" needs a port number between 1 and 65535: ");
    const QString plain = QStringLiteral(" needs a value that does not start with '-': ");

    // An empty message means the line is accepted; zero is a valid timeout.
    QTest::newRow("timeout zero") << "ConnectTimeout 0" << "";
    QTest::newRow("timeout negative") << "ConnectTimeout -5" << whole + "ConnectTimeout -5";
    QTest::newRow("timeout without value") << "ConnectTimeout" << whole + "ConnectTimeout";
    QTest::newRow("timeout with letters") << "ConnectTimeout 5s" << whole + "ConnectTimeout 5s";
    // 4294967295 is the highest number accepted and the next row, one higher, is refused.
    QTest::newRow("interval at 2^32-1") << "ServerAliveInterval 4294967295" << "";
    QTest::newRow("interval at 2^32")
        << "ServerAliveInterval 4294967296"
        << "ServerAliveInterval needs a whole number: ServerAliveInterval 4294967296";
    // Too long even for 64 bits, so an overflow must be reported and not wrap. It also shows a
    // lower-case key and '=' as separator.
    QTest::newRow("count huge")
        << "serveralivecountmax=99999999999999999999999"
        << "serveralivecountmax needs a whole number: serveralivecountmax=99999999999999999999999";
    QTest::newRow("port 0") << "Port 0" << "Port" + port + "Port 0";
    QTest::newRow("port 65536") << "Port 65536" << "Port" + port + "Port 65536";
    QTest::newRow("port 65535") << "Port 65535" << "";
    // Outer blanks are trimmed before the line is quoted in the message.
    QTest::newRow("port with equals and blanks") << "  Port=x " << "Port" + port + "Port=x";
    QTest::newRow("port key keeps the user's case") << "PORT = -1" << "PORT" + port + "PORT = -1";
    QTest::newRow("compression maybe")
        << "Compression maybe" << "Compression needs yes or no: Compression maybe";
    // Keys and yes/no values match in any case.
    QTest::newRow("compression TRUE") << "compression TRUE" << "";
    QTest::newRow("flag with blank value")
        << "ForwardAgent" << "ForwardAgent needs yes or no: ForwardAgent";
    QTest::newRow("gssapi delegate no") << "GSSAPIDelegateCredentials no" << "";
    QTest::newRow("strict accept-new") << "StrictHostKeyChecking Accept-New" << "";
    // "off" is accepted although the message in the next row does not list it.
    QTest::newRow("strict off") << "StrictHostKeyChecking off" << "";
    QTest::newRow("strict maybe")
        << "StrictHostKeyChecking maybe"
        << "StrictHostKeyChecking needs yes, no, ask or accept-new: StrictHostKeyChecking maybe";
    QTest::newRow("tty force") << "RequestTTY force" << "";
    QTest::newRow("tty ask")
        << "RequestTTY ask" << "RequestTTY needs yes, no, auto or force: RequestTTY ask";
    QTest::newRow("user injecting an option")
        << "User -oProxyCommand=x" << "User" + plain + "User -oProxyCommand=x";
    QTest::newRow("hostname without value") << "HostName" << "HostName" + plain + "HostName";
    // A pair of quotes with nothing between them counts as no value.
    QTest::newRow("identity file quoted empty")
        << "IdentityFile \"\"" << "IdentityFile" + plain + "IdentityFile \"\"";
    QTest::newRow("known hosts path") << "UserKnownHostsFile ~/kh" << "";
    // A command is free text, so the leading-dash rule for User does not apply here.
    QTest::newRow("proxy command may start with a dash") << "ProxyCommand -x" << "";
    // Keys the check does not know pass without a message.
    QTest::newRow("unknown option") << "SendEnv LANG" << "";
    QTest::newRow("tab separated") << "Port\t22" << "";
}

void TestSshChecks::optionLinesAreJudgedByTheirKey()
{
    QFETCH(QString, line);
    QFETCH(QString, message);
    QCOMPARE(sshCheckOption(line), message);
}

void TestSshChecks::jumpListsReadIntoHops_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("hops");   // user@host#port, blank separated; or the bad entry
    // A blank list and "none" both succeed with no hops.
    QTest::newRow("empty") << "  " << true << "";
    QTest::newRow("none in any case") << " NONE " << true << "";
    // Without a user or port the hop gets an empty user and port 22.
    QTest::newRow("bare host") << "bastion" << true << "@bastion#22";
    QTest::newRow("uri form") << "ssh://ops@bastion:2222/" << true << "ops@bastion#2222";
    QTest::newRow("several trailing slashes") << "bastion//" << true << "@bastion#22";
    // The last '@' splits user from host, giving user "a@b" and host "host".
    QTest::newRow("two at signs") << "a@b@host:23" << true << "a@b@host#23";
    QTest::newRow("bracketed ipv6 with port") << "[fe80::1]:22" << true << "@fe80::1#22";
    QTest::newRow("bracketed ipv6 without port") << "root@[::1]" << true << "root@::1#22";
    QTest::newRow("user with at sign before brackets") << "me@corp@[::1]:2200" << true << "me@corp@::1#2200";
    QTest::newRow("two hops") << "h1, u@h2:2022" << true << "@h1#22 u@h2#2022";
    QTest::newRow("highest port") << "h:65535" << true << "@h#65535";
    // Without brackets the last colon could be read as a port separator, so the entry is refused.
    QTest::newRow("ipv6 without brackets") << "fe80::1" << false << "fe80::1";
    // A colon promises a port; nothing after it is an error and does not fall back to 22.
    QTest::newRow("empty port") << "host:" << false << "host:";
    QTest::newRow("port 0") << "host:0" << false << "host:0";
    QTest::newRow("port 65536") << "host:65536" << false << "host:65536";
    QTest::newRow("port with letters") << "host:22a" << false << "host:22a";
    QTest::newRow("option as host") << "-oFoo" << false << "-oFoo";
    QTest::newRow("option as user") << "-oFoo@host" << false << "-oFoo@host";
    QTest::newRow("blank inside host") << "bad host" << false << "bad host";
    QTest::newRow("tab inside host") << "bad\thost" << false << "bad\thost";
    // The bad entry is itself empty, so the message quotes nothing between its quotes.
    QTest::newRow("empty middle entry") << "h1,,h2" << false << "";
    QTest::newRow("trailing comma") << "h1," << false << "";
    QTest::newRow("user only") << "user@" << false << "user@";
    // Unlike "none", the scheme is matched in lower case only.
    QTest::newRow("scheme in upper case") << "SSH://host" << false << "SSH://host";
    QTest::newRow("unclosed bracket") << "[::1:22" << false << "[::1:22";
    QTest::newRow("text after bracket") << "[::1]x" << false << "[::1]x";
    QTest::newRow("empty brackets") << "[]:22" << false << "[]:22";
}

void TestSshChecks::jumpListsReadIntoHops()
{
    QFETCH(QString, list);
    QFETCH(bool, ok);
    QFETCH(QString, hops);
    // Starts with a leftover hop to prove that a successful parse replaces the list instead of
    // adding to it.
    QList<SshHop> read{SshHop{QStringLiteral("stale"), QStringLiteral("left"), 1}};
    QString error;
    QCOMPARE(sshParseJumps(list, read, error), ok);
    if (ok) {
        QCOMPARE(hopsText(read), hops);
        QVERIFY(error.isEmpty());
    } else {
        // For refused lists the hops column holds the entry the message must quote; the hops read
        // so far are not compared here.
        QCOMPARE(error, "Cannot understand the jump host '" + hops + jumpHelp);
    }
}

// Parsing stops at the first bad entry: "one" stays in the list, 99999 exceeds 65535, and "three"
// is not added. The quoted entry has lost its leading blank.
void TestSshChecks::aBadJumpKeepsTheHopsReadBeforeIt()
{
    QList<SshHop> hops;
    QString error;
    QVERIFY(!sshParseJumps(QStringLiteral("one, two:99999, three"), hops, error));
    QCOMPARE(hopsText(hops), QStringLiteral("@one#22"));
    QCOMPARE(error, "Cannot understand the jump host 'two:99999" + jumpHelp);
}

void TestSshChecks::forwardLinesReadIntoSpecs_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("bind");
    QTest::addColumn<int>("listenPort");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("hostPort");
    // Three fields are listen port, host and host port; a fourth, in front, is the bind address.
    QTest::newRow("local") << "L|8080:localhost:80" << true << "L" << "" << 8080 << "localhost" << 80;
    QTest::newRow("local with bind")
        << "L|127.0.0.1:8080:localhost:80" << true << "L" << "127.0.0.1" << 8080 << "localhost" << 80;
    // Colons inside brackets do not split fields, and the brackets are dropped from the stored
    // addresses.
    QTest::newRow("remote with ipv6 on both sides")
        << "R|[::1]:9000:[fe80::2]:22" << true << "R" << "::1" << 9000 << "fe80::2" << 22;
    // A whole word works as the kind and is stored as its capital letter; blanks around the bar
    // and the ends are ignored.
    QTest::newRow("lower-case word kind and blanks")
        << " local | 1:h:2 " << true << "L" << "" << 1 << "h" << 2;
    QTest::newRow("listen port 0 lets the system choose")
        << "L|0:host:80" << true << "L" << "" << 0 << "host" << 80;
    // A dynamic forward has no destination, so it takes a port with an optional bind address.
    QTest::newRow("dynamic") << "D|1080" << true << "D" << "" << 1080 << "" << 0;
    QTest::newRow("dynamic on every interface") << "D|*:1080" << true << "D" << "*" << 1080 << "" << 0;
    // Port 0 is refused here though a local forward may listen on it. Columns after ok are fillers
    // in refused rows.
    QTest::newRow("dynamic port 0") << "D|0" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("dynamic with three fields") << "D|a:1:2" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("local with two fields") << "L|8080:host" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("local with five fields") << "L|a:1:h:2:3" << false << "" << "" << 0 << "" << 0;
    // The doubled colon makes an empty host field, so the field count is right but the line is
    // still refused.
    QTest::newRow("local without host") << "L|8080::80" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("destination port 0") << "L|8080:h:0" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("listen port too high") << "R|65536:h:22" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("unknown kind") << "X|1:2:3" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("no bar") << "8080:localhost:80" << false << "" << "" << 0 << "" << 0;
    QTest::newRow("empty") << "" << false << "" << "" << 0 << "" << 0;
}

void TestSshChecks::forwardLinesReadIntoSpecs()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    ForwardSpec spec;
    QString error;
    QCOMPARE(parseForward(line, spec, error), ok);
    if (!ok) {
        QCOMPARE(error, forwardHelp + line);
        // Leaves before the spec is examined, so its contents after a failure are not pinned down.
        return;
    }
    QFETCH(QString, kind);
    QFETCH(QString, bind);
    QFETCH(int, listenPort);
    QFETCH(QString, host);
    QFETCH(int, hostPort);
    QCOMPARE(QString(QChar::fromLatin1(spec.kind)), kind);
    QCOMPARE(spec.bind, bind);
    QCOMPARE(spec.listenPort, listenPort);
    // Host and host port are not compared for dynamic forwards; the "" and 0 in those rows are
    // placeholders.
    if (spec.kind != 'D') {
        QCOMPARE(spec.host, host);
        QCOMPARE(spec.hostPort, hostPort);
    }
}

// Needs no display. The .moc include after it is required because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(TestSshChecks)
#include "tst_ssh_checks.moc"
