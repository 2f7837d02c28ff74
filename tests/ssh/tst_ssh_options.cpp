/*
 * Checks how OpenSSH option lines are split, read and mapped onto a session record and an
 * SshExtra. Most tests are tables: a _data slot gives option text with the expected result, and
 * the helpers turn records into plain text so that one comparison covers them whole.
 * sshApplyOptions either fills both outputs or returns false with a reason, and sshUnsupported has
 * to agree with it. The last two tests give the same lines to the installed ssh client and are
 * skipped when there is none.
 */
#include "ssh/ssh_options.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The fixed keys go in after the copy, so they win over equal keys in `more`, which is meant for
// other keys such as forwards.
QJsonObject sessionWith(const QString &options, const QJsonObject &more = {})
{
    QJsonObject session = more;
    session.insert(QStringLiteral("name"), QStringLiteral("test"));
    session.insert(QStringLiteral("host"), QStringLiteral("example.org"));
    session.insert(QStringLiteral("port"), 22);
    session.insert(QStringLiteral("sshOptions"), options);
    return session;
}

// Text that is not valid JSON gives an empty object and no error, so a typo in a literal shows up
// only as a failed comparison.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The keys of `effective` that differ from `session`, as compact JSON.
QString changedKeys(const QJsonObject &session, const QJsonObject &effective)
{
    // QJsonObject keeps its keys sorted, so expected strings must list them alphabetically, for
    // example host before username.
    QJsonObject changed;
    for (auto it = effective.begin(); it != effective.end(); ++it) {
        // A key the session lacks reads as undefined, which differs from any stored value, so a
        // flag newly set to false is listed too. The loop walks `effective` only, so a key missing
        // there goes unnoticed.
        if (session.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(changed).toJson(QJsonDocument::Compact));
}

// Flattens the settings into one string, so a failed comparison shows them together. A field added
// to SshExtra is compared only once it is added here as well.
QString extraText(const SshExtra &extra)
{
    return QStringLiteral("strict=%1 count=%2 timeout=%3 only=%4 tty=%5 files=%6 pubkeys=%7 off=%8")
        .arg(extra.strictHostKeyChecking)
        .arg(extra.serverAliveCountMax)
        .arg(extra.connectTimeout)
        .arg(extra.identitiesOnly)
        .arg(extra.requestTty)
        .arg(extra.identityFiles.join(u','), extra.pubkeyAlgorithms, extra.disabledMethods.join(u','));
}

// Expected by the rows whose option lines must leave the settings as they were, such as
// StrictHostKeyChecking ask.
const QString defaultExtra = extraText(SshExtra());

} // namespace

// Qt Test pairs each _data slot with its test by name alone, so the two must be renamed together.
class TestSshOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void optionLinesSplitIntoKeyAndValue_data();
    void optionLinesSplitIntoKeyAndValue();
    void yesAndNoAreReadInAnyCase_data();
    void yesAndNoAreReadInAnyCase();
    void aLeadingTildeBecomesTheHomeFolder_data();
    void aLeadingTildeBecomesTheHomeFolder();
    void ipv6HostsAreBracketedBeforeThePort_data();
    void ipv6HostsAreBracketedBeforeThePort();
    void optionLinesMapOntoTheSession_data();
    void optionLinesMapOntoTheSession();
    void optionLinesSetTheExtraSettings_data();
    void optionLinesSetTheExtraSettings();
    void optionsTheEngineCannotRunAreNamed_data();
    void optionsTheEngineCannotRunAreNamed();
    void forwardOptionsFollowTheSessionsOwnForwards();
    void theMappingLeavesTheGivenSessionAlone();
    void optionKeysAreOnesTheOpenSshClientKnows();
    void theFirstPortOptionWinsAsInOpenSsh();
};

// The key ends at the first blank or equals sign. One equals sign, with or without blanks around
// it, belongs to the separator; anything after it is value.
void TestSshOptions::optionLinesSplitIntoKeyAndValue_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("blank") << "Key value" << "Key" << "value";
    QTest::newRow("equals") << "Key=value" << "Key" << "value";
    QTest::newRow("spaced equals") << "  Key = value  " << "Key" << "value";
    QTest::newRow("equals after blank") << "Key =value" << "Key" << "value";
    QTest::newRow("tab") << "Key\tvalue with blanks" << "Key" << "value with blanks";
    // Only the first equals sign is consumed: "Key == v" leaves "= v", with the second sign and
    // its blank intact.
    QTest::newRow("double equals keeps one") << "Key == v" << "Key" << "= v";
    QTest::newRow("no value") << "Key" << "Key" << "";
    QTest::newRow("empty key") << "=value" << "" << "value";
    QTest::newRow("quoted value") << "Key \"a b\"" << "Key" << "a b";
    // Only the outer pair of quotes goes. The blanks next to them and the quote in the middle
    // stay, so trimming must not happen again after the quotes are removed.
    QTest::newRow("quotes keep inner blanks") << "Key=\" a \"b \"" << "Key" << " a \"b ";
    // A single quote is both the first and the last character, yet it is no pair and has to stay.
    QTest::newRow("lone quote") << "Key \"" << "Key" << "\"";
    QTest::newRow("quote at one end only") << "Key \"a" << "Key" << "\"a";
}

void TestSshOptions::optionLinesSplitIntoKeyAndValue()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const auto [readKey, readValue] = splitOption(line);
    QCOMPARE(readKey, key);
    QCOMPARE(readValue, value);
}

// The answer has three states: 1 for yes or true, 0 for no or false, and -1 for anything else.
// Case is ignored but blanks are not, so callers have to pass trimmed text.
void TestSshOptions::yesAndNoAreReadInAnyCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << "YeS" << 1;
    QTest::newRow("true") << "TRUE" << 1;
    QTest::newRow("no") << "no" << 0;
    QTest::newRow("false") << "False" << 0;
    QTest::newRow("not trimmed") << " yes" << -1;
    QTest::newRow("other") << "on" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestSshOptions::yesAndNoAreReadInAnyCase()
{
    QFETCH(QString, text);
    QFETCH(int, answer);
    QCOMPARE(yesNo(text), answer);
}

void TestSshOptions::aLeadingTildeBecomesTheHomeFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expanded");
    // Read at run time, so the rows hold for whichever user runs the tests.
    const QString home = QDir::homePath();
    QTest::newRow("tilde alone") << "~" << home;
    QTest::newRow("trimmed tilde path") << " ~/k " << home + "/k";
    // Only a tilde standing alone or followed by a slash is replaced; a path in another user's
    // home comes back unchanged.
    QTest::newRow("other user's home") << "~bob/k" << "~bob/k";
    QTest::newRow("absolute") << "/etc/ssh/k" << "/etc/ssh/k";
    QTest::newRow("tilde later in the path") << "a/~/b" << "a/~/b";
}

void TestSshOptions::aLeadingTildeBecomesTheHomeFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, expanded);
    QCOMPARE(expandHome(path), expanded);
}

// Without brackets, fe80::1 and port 22 would run together as fe80::1:22, which reads as an
// address. Names and IPv4 addresses stay bare, and port 22 is written out like any other.
void TestSshOptions::ipv6HostsAreBracketedBeforeThePort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("ipv6") << "fe80::1" << 22 << "[fe80::1]:22";
    QTest::newRow("name") << "example" << 2222 << "example:2222";
    QTest::newRow("ipv4 keeps port 22") << "10.0.0.1" << 22 << "10.0.0.1:22";
}

void TestSshOptions::ipv6HostsAreBracketedBeforeThePort()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    QCOMPARE(hostPort(host, port), text);
}

// Each row pairs option lines with the text changedKeys must give, so {} means that the lines
// altered nothing. Raw string literals hold the JSON exactly as it is printed.
void TestSshOptions::optionLinesMapOntoTheSession_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("changed");   // keys of the effective record that changed
    QTest::newRow("nothing") << "" << "{}";
    // Blanks before a # do not stop it from starting a comment, and the carriage return of a
    // Windows line end does no harm.
    QTest::newRow("blank lines and comments") << "\n   \n# Port 2\n  #User x\r\n" << "{}";
    QTest::newRow("port forms") << "Port 2222" << R"({"port":2222})";
    QTest::newRow("port lower case with equals") << "port=2222" << R"({"port":2222})";
    QTest::newRow("port upper case spaced") << "PORT = 2222" << R"({"port":2222})";
    QTest::newRow("first port wins") << "Port 2222\nPort 3333" << R"({"port":2222})";
    QTest::newRow("user and host") << "User alice\nHostName 10.1.2.3"
                                   << R"({"host":"10.1.2.3","username":"alice"})";
    QTest::newRow("algorithms")
        << "Ciphers aes128-ctr\nKexAlgorithms +diffie-hellman-group14-sha256\nMACs hmac-sha2-256\n"
           "HostKeyAlgorithms ssh-ed25519"
        << R"({"ciphers":"aes128-ctr","hostAlgorithms":"ssh-ed25519","kex":"+diffie-hellman-group14-sha256","macs":"hmac-sha2-256"})";
    QTest::newRow("keepalive") << "ServerAliveInterval 30" << R"({"keepaliveSeconds":30})";
    // 4294967295 is above the largest 32-bit int, 2147483647. The line is still accepted and
    // stores 0, whereas a bad port is refused.
    QTest::newRow("keepalive beyond int reads as 0")
        << "ServerAliveInterval 4294967295" << R"({"keepaliveSeconds":0})";
    QTest::newRow("flags")
        << "Compression yes\nForwardAgent TRUE\nForwardX11 yes\nForwardX11Trusted no\n"
           "GSSAPIDelegateCredentials yes"
        << R"({"agentForward":true,"compression":true,"gssapiDelegate":true,"x11":true,"x11Trusted":false})";
    // "none" in any case is stored as an empty string, not left out, so the key is present in the
    // effective record.
    QTest::newRow("jump and command none")
        << "ProxyJump NONE\nProxyCommand none" << R"({"proxyCommand":"","proxyJump":""})";
    QTest::newRow("jump and command")
        << "ProxyJump ops@bastion\nProxyCommand nc %h %p"
        << R"({"proxyCommand":"nc %h %p","proxyJump":"ops@bastion"})";
    // The option may name several files, but only the first is kept. The tilde is stored as
    // written and not expanded here.
    QTest::newRow("known hosts takes the first word")
        << "UserKnownHostsFile ~/kh /etc/kh2" << R"({"knownHostsFile":"~/kh"})";
    QTest::newRow("certificate and auth order")
        << "CertificateFile ~/.ssh/id-cert.pub\nPreferredAuthentications publickey,password"
        << R"({"auth":"publickey,password","certificateFile":"~/.ssh/id-cert.pub"})";
    QTest::newRow("gssapi off") << "GSSAPIAuthentication no" << R"({"gssapi":false})";
    QTest::newRow("gssapi on") << "GSSAPIAuthentication yes" << R"({"gssapi":true})";
    // Each forward becomes a letter, a bar and the addresses, with a colon in place of the blank:
    // "8080 localhost:80" gives L|8080:localhost:80. Entries are separated by newlines, which JSON
    // prints as \n.
    QTest::newRow("forwards")
        << "LocalForward 8080 localhost:80\nDynamicForward 1080\nRemoteForward [::1]:9000 db:5432"
        << R"({"forwards":"L|8080:localhost:80\nD|1080\nR|[::1]:9000:db:5432"})";
}

void TestSshOptions::optionLinesMapOntoTheSession()
{
    QFETCH(QString, options);
    QFETCH(QString, changed);
    const QJsonObject session = sessionWith(options);
    QJsonObject effective;
    SshExtra extra;
    QString error;
    QVERIFY2(sshApplyOptions(session, effective, extra, error), qPrintable(error));
    QCOMPARE(changedKeys(session, effective), changed);
    // The separate check has to accept whatever the mapping accepts, or the two would disagree
    // about which sessions can run.
    QVERIFY(sshUnsupported(session).isEmpty());
}

void TestSshOptions::optionLinesSetTheExtraSettings_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("extra");
    // Builds the expected text from default settings plus one change, so a row names only what its
    // options should alter and other defaults need not be repeated.
    const auto with = [](const std::function<void(SshExtra &)> &change) {
        SshExtra extra;
        change(extra);
        return extraText(extra);
    };
    QTest::newRow("nothing") << "# only a comment" << defaultExtra;
    QTest::newRow("strict ask") << "StrictHostKeyChecking ask" << defaultExtra;
    // The setting is a number: 1 for yes, 2 for accept-new and 3 for off, while ask leaves the
    // default.
    QTest::newRow("strict yes") << "StrictHostKeyChecking YES"
                                << with([](SshExtra &e) { e.strictHostKeyChecking = 1; });
    QTest::newRow("strict accept-new") << "StrictHostKeyChecking accept-new"
                                       << with([](SshExtra &e) { e.strictHostKeyChecking = 2; });
    QTest::newRow("strict off") << "StrictHostKeyChecking off"
                                << with([](SshExtra &e) { e.strictHostKeyChecking = 3; });
    QTest::newRow("count and timeout") << "ServerAliveCountMax 3\nConnectTimeout 5"
                                       << with([](SshExtra &e) {
                                              e.serverAliveCountMax = 3;
                                              e.connectTimeout = 5;
                                          });
    QTest::newRow("identities only") << "IdentitiesOnly yes"
                                     << with([](SshExtra &e) { e.identitiesOnly = true; });
    QTest::newRow("tty auto") << "RequestTTY auto" << defaultExtra;
    QTest::newRow("tty no") << "RequestTTY no" << with([](SshExtra &e) { e.requestTty = false; });
    // Unlike Port, where the first line wins, each IdentityFile line adds an entry, and the order
    // of the lines is kept.
    QTest::newRow("identity files add up unexpanded")
        << "IdentityFile ~/.ssh/a\nIdentityFile ~/.ssh/b"
        << with([](SshExtra &e) { e.identityFiles = {"~/.ssh/a", "~/.ssh/b"}; });
    QTest::newRow("pubkey algorithms")
        << "PubkeyAcceptedAlgorithms rsa-sha2-512\nPubkeyAcceptedAlgorithms ssh-ed25519"
        << with([](SshExtra &e) { e.pubkeyAlgorithms = "rsa-sha2-512"; });
    // Within one spelling the first line wins, but the older spelling replaces a value set by the
    // newer one.
    QTest::newRow("older pubkey spelling overwrites")
        << "PubkeyAcceptedAlgorithms rsa-sha2-512\nPubkeyAcceptedKeyTypes ssh-ed25519"
        << with([](SshExtra &e) { e.pubkeyAlgorithms = "ssh-ed25519"; });
    QTest::newRow("password yes changes nothing") << "PasswordAuthentication yes" << defaultExtra;
    // The option name is matched in any case, and a repeated line must not list the method twice.
    QTest::newRow("password no added once")
        << "PasswordAuthentication no\npasswordauthentication no"
        << with([](SshExtra &e) { e.disabledMethods = {"password"}; });
    // The methods are listed in the order of the option lines, and extraText joins them in that
    // order, so reordering the lines would change the expected text.
    QTest::newRow("methods switched off")
        << "KbdInteractiveAuthentication no\nPubkeyAuthentication false\nGSSAPIAuthentication no"
        << with([](SshExtra &e) {
               e.disabledMethods = {"keyboard-interactive", "publickey", "gssapi-with-mic"};
           });
}

void TestSshOptions::optionLinesSetTheExtraSettings()
{
    QFETCH(QString, options);
    QFETCH(QString, extra);
    QJsonObject effective;
    SshExtra read;
    read.connectTimeout = 99;   // stale values must not survive
    read.identityFiles = {QStringLiteral("stale")};
    QString error;
    QVERIFY2(sshApplyOptions(sessionWith(options), effective, read, error), qPrintable(error));
    QCOMPARE(extraText(read), extra);
}

// The reason repeats the option name as the user typed it, so setenv stays in lower case. Exact
// text matters because a caller can build its message around it.
void TestSshOptions::optionsTheEngineCannotRunAreNamed_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown option") << "SendEnv LANG" << "the OpenSSH option SendEnv";
    QTest::newRow("unknown option after good ones")
        << "Port 2222\n  setenv=A=1" << "the OpenSSH option setenv";
    QTest::newRow("rejected value") << "Port 0" << "the OpenSSH option Port";
    // The first port is the one that counts, but later lines are still checked: Port 2 is fine and
    // x is not a number, so the whole text is refused.
    QTest::newRow("rejected value in a repeated option") << "Port 2\nPort x" << "the OpenSSH option Port";
    // "none" is accepted for ProxyJump and ProxyCommand, but here it is refused in any case.
    QTest::newRow("known hosts none") << "UserKnownHostsFile NONE" << "the OpenSSH option UserKnownHostsFile";
    // A RemoteForward with a port and no destination asks the server for a dynamic forward, which
    // is refused even though DynamicForward itself is accepted.
    QTest::newRow("remote dynamic forward") << "RemoteForward 9000" << "the OpenSSH option RemoteForward";
    QTest::newRow("unix socket forward")
        << "LocalForward /tmp/s.sock /run/x.sock" << "the OpenSSH option LocalForward";
    QTest::newRow("forward without value") << "DynamicForward" << "the OpenSSH option DynamicForward";
    // The name is empty, so the reason ends with a blank, and the comparison requires it.
    QTest::newRow("empty key") << "=yes" << "the OpenSSH option ";
}

void TestSshOptions::optionsTheEngineCannotRunAreNamed()
{
    QFETCH(QString, options);
    QFETCH(QString, reason);
    QJsonObject effective;
    SshExtra extra;
    QString error;
    QVERIFY(!sshApplyOptions(sessionWith(options), effective, extra, error));
    QCOMPARE(error, reason);
    // The check without outputs has to give the same reason as the mapping, word for word.
    QCOMPARE(sshUnsupported(sessionWith(options)), reason);
}

void TestSshOptions::forwardOptionsFollowTheSessionsOwnForwards()
{
    // The session's own list comes first and the option lines follow in their order. Blank lines
    // and outer blanks are dropped, so "\n D|1080 \n\n" contributes just D|1080 and no empty
    // entry.
    const QJsonObject session = sessionWith(
        QStringLiteral("LocalForward 127.0.0.1:8080 web:80\nLocalForward 8081 web:81"),
        object(R"({"forwards": "\n D|1080 \n\n"})"));
    QJsonObject effective;
    SshExtra extra;
    QString error;
    QVERIFY2(sshApplyOptions(session, effective, extra, error), qPrintable(error));
    QCOMPARE(effective.value("forwards").toString(),
             QStringLiteral("D|1080\nL|127.0.0.1:8080:web:80\nL|8081:web:81"));
}

void TestSshOptions::theMappingLeavesTheGivenSessionAlone()
{
    const QJsonObject session = sessionWith(QStringLiteral("Port 2\nUser bob"));
    const QJsonObject copy = session;
    QJsonObject effective;
    SshExtra extra;
    QString error;
    QVERIFY(sshApplyOptions(session, effective, extra, error));
    QCOMPARE(session, copy);
    // Shows that the mapping did take effect, so the session was not left alone merely because
    // nothing happened.
    QCOMPARE(effective.value("port").toInt(), 2);
}

// Every option the mapping understands must be one the OpenSSH client reads too,
// since the same lines go to it when it runs the session.
void TestSshOptions::optionKeysAreOnesTheOpenSshClientKnows()
{
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    // The list is kept by hand, so an option newly understood by the mapping has to be added here
    // to be covered. The values must be ones that both readers accept.
    const QString options = QStringLiteral(
        "ServerAliveInterval 30\nServerAliveCountMax 3\nConnectTimeout 5\nCiphers aes128-ctr\n"
        "KexAlgorithms curve25519-sha256\nMACs hmac-sha2-256\nHostKeyAlgorithms ssh-ed25519\n"
        "PubkeyAcceptedAlgorithms ssh-ed25519\nPubkeyAcceptedKeyTypes ssh-ed25519\nCompression yes\n"
        "StrictHostKeyChecking accept-new\nUserKnownHostsFile ~/kh\nIdentitiesOnly yes\n"
        "IdentityFile ~/.ssh/a\nCertificateFile ~/.ssh/a-cert.pub\nPort 2222\nUser alice\n"
        "HostName 127.0.0.1\nProxyJump none\nProxyCommand none\nForwardAgent no\nForwardX11 no\n"
        "ForwardX11Trusted no\nRequestTTY auto\nPreferredAuthentications publickey\n"
        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
        "GSSAPIAuthentication no\nGSSAPIDelegateCredentials no\nLocalForward 8080 localhost:80\n"
        "RemoteForward 9000 localhost:22\nDynamicForward 1080\n");
    QJsonObject effective;
    SshExtra extra;
    QString error;
    QVERIFY2(sshApplyOptions(sessionWith(options), effective, extra, error), qPrintable(error));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(options.toUtf8());
    // Closing writes out buffered data, so ssh finds the complete file when it starts.
    config.close();
    QProcess process;
    // With -F ssh reads this file in place of the user's and the system's configuration, and -G
    // makes it print the resolved settings and exit without connecting.
    process.start(ssh, {QStringLiteral("-F"), config.fileName(), QStringLiteral("-G"),
                        QStringLiteral("example.org")});
    QVERIFY(process.waitForFinished(10000));
    // This is the main check: ssh exits with an error when its configuration holds a keyword it
    // does not know, and its message is shown on failure.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QByteArray shown = process.readAllStandardOutput();
    // The newlines on both sides make this match a whole line, so port 22220 would not pass for
    // port 2222.
    QVERIFY(shown.contains("\nport 2222\n"));
    QVERIFY(shown.contains("\nuser alice\n"));
}

// The same option lines read by OpenSSH and by the mapping give the same port.
void TestSshOptions::theFirstPortOptionWinsAsInOpenSsh()
{
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    // Covers a repeated option, an equals sign without blanks, mixed case and a tab with outer
    // blanks. In the third entry both readers must settle on 2224 and ignore the later port 1.
    const QStringList variants = {
        QStringLiteral("Port 2222\nPort 3333"), QStringLiteral("port=2223"),
        QStringLiteral("PORT = 2224\nport 1"), QStringLiteral("  Port\t2225  "),
    };
    for (const QString &options : variants) {
        QJsonObject effective;
        SshExtra extra;
        QString error;
        QVERIFY2(sshApplyOptions(sessionWith(options), effective, extra, error), qPrintable(error));
        QProcess process;
        // An empty configuration file keeps the user's own settings out, so only the -o arguments
        // decide the port.
        QStringList arguments = {QStringLiteral("-F"), QStringLiteral("/dev/null")};
        // Each line becomes its own -o argument in the same order, because ssh keeps the first
        // value it gets for an option.
        for (const QString &line : options.split(u'\n'))
            arguments << QStringLiteral("-o") << line.trimmed();
        arguments << QStringLiteral("-G") << QStringLiteral("example.org");
        process.start(ssh, arguments);
        QVERIFY(process.waitForFinished(10000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // sessionWith starts from port 22, so a line the mapping missed would leave 22 here and
        // fail to match what ssh prints.
        const QByteArray expected = "\nport " + QByteArray::number(effective.value("port").toInt()) + '\n';
        QVERIFY2(process.readAllStandardOutput().contains(expected), qPrintable(options));
    }
}

// No GUI application is created, so the tests also run on a machine without a display.
QTEST_GUILESS_MAIN(TestSshOptions)
#include "tst_ssh_options.moc"
