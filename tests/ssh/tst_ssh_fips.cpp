/*
 * Checks that the algorithm settings of an SSH session are cut to lists of FIPS-approved names,
 * both for the built-in libssh engine and for the external OpenSSH client. Table rows feed session
 * objects to the functions under test and compare the lists, arguments or refusal sentences that
 * come back, often with text built from the allow-lists themselves. Because such a comparison
 * cannot show a misspelt name, further tests hand the allow-lists to the real libssh and the real
 * ssh. The OpenSSL provider test starts this same executable again with a probe argument, which
 * main answers before any test is set up.
 */
#include "ssh/ssh_fips.h"
#include "ssh/ssh_options.h"

#include <QFile>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <libssh/libssh.h>

#include <cstring>

namespace {

// Shared by main and the provider test: the test passes it to a second run of this executable, and
// main then prints one digit instead of running the tests.
const char *const probeArgument = "--print-openssl-fips-active";

QJsonObject object(const char *json)
{
    // JSON that does not parse gives an empty object, so the assertion catches a typing mistake in
    // a row. For the same reason this helper cannot be used for an empty session.
    const QJsonObject parsed = QJsonDocument::fromJson(json).object();
    Q_ASSERT(!parsed.isEmpty());
    return parsed;
}

QStringList without(QStringList list, const QString &name)
{
    // The list came in by value, so the shared allow-list stays whole. The other names keep their
    // order, which the minus and caret rows rely on.
    list.removeAll(name);
    return list;
}

// "Name=value" of the -o pairs, in order; empty when the pairing is broken.
QStringList optionValues(const QStringList &arguments)
{
    QStringList values;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        // Flag and value are stepped over together, so 16 arguments give 8 values. A wrong flag,
        // or a last flag without its value, empties the whole result, and a comparison with the
        // expected values then fails instead of matching a part.
        if (arguments.at(i) != u"-o" || i + 1 >= arguments.size())
            return {};
        values << arguments.at(i + 1);
    }
    return values;
}

// The settings `ssh -G` prints, keyed by lower-case option name.
QHash<QString, QString> openSshSettings(const QString &ssh, const QStringList &extra, QString &error)
{
    QProcess process;
    // An empty configuration file keeps the user's and the system's ssh settings out of the
    // answer. With -G the client prints its final settings and exits without connecting, so
    // example.org is never contacted. The extra options stand before the host name.
    process.start(ssh, QStringList{QStringLiteral("-F"), QStringLiteral("/dev/null")} + extra
                           + QStringList{QStringLiteral("-G"), QStringLiteral("example.org")});
    QHash<QString, QString> settings;
    // The wait also fails when the program could not be started, and the error text may then be
    // empty. Callers must therefore judge by the empty map and not by the error.
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        error = QString::fromLocal8Bit(process.readAllStandardError());
        return settings;
    }
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        // Some options are printed on several lines; the first one is kept. Lines without a blank,
        // such as the empty one after the last line break, are passed over.
        if (blank > 0 && !settings.contains(QString::fromLatin1(line.left(blank))))
            settings.insert(QString::fromLatin1(line.left(blank)), QString::fromUtf8(line.mid(blank + 1)));
    }
    return settings;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and the ending _data, or just
// once where there is none. The rows hold the cases and the slot of that name holds the check, so
// a new case normally needs only a new row.
class TestSshFips : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listsAreCutToTheApprovedNames_data();
    void listsAreCutToTheApprovedNames();
    void withThePolicyOffTheSessionListsPassUnchanged();
    void withThePolicyOnBlankListsBecomeTheWholeAllowLists();
    void theEngineListsFollowTheSessionAndItsExtra();
    void sessionsWithNothingApprovedAreRefused_data();
    void sessionsWithNothingApprovedAreRefused();
    void theOpenSshArgumentsCarryTheCutLists_data();
    void theOpenSshArgumentsCarryTheCutLists();
    void theOpenSshClientAcceptsTheArguments_data();
    void theOpenSshClientAcceptsTheArguments();
    void theAllowListsAreNamesLibsshAccepts();
    void theAllowListsAreNamesTheOpenSshClientKnows();
    void theOpensslFipsProviderIsReportedAsItIs_data();
    void theOpensslFipsProviderIsReportedAsItIs();
};

// Each row holds the user's text, the allow-list and the joined result. Blank text asks for
// everything approved, while an empty result means that names were given and none was left; the
// two must not be mixed up.
void TestSshFips::listsAreCutToTheApprovedNames_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QString>("cut");
    QTest::newRow("blank means all approved") << "  " << fipsMacs << fipsMacs.join(u',');
    // The first name is not in the allow-list and goes; the other two lose their blanks and keep
    // the user's order, whatever order the allow-list has.
    QTest::newRow("user's order, unapproved dropped, blanks gone")
        << "chacha20-poly1305@openssh.com, aes128-ctr ,aes256-ctr" << fipsCiphers
        << "aes128-ctr,aes256-ctr";
    QTest::newRow("nothing approved") << "chacha20-poly1305@openssh.com" << fipsCiphers << "";
    QTest::newRow("names compare case-sensitively") << "AES128-CTR" << fipsCiphers << "";
    QTest::newRow("empty parts dropped") << ",,aes128-ctr,," << fipsCiphers << "aes128-ctr";
    QTest::newRow("duplicates kept") << "aes128-ctr,aes128-ctr" << fipsCiphers << "aes128-ctr,aes128-ctr";
    // In OpenSSH a plus adds names to the defaults. The allow-list takes the place of the defaults
    // here, so the unapproved addition is dropped and the full list remains.
    QTest::newRow("plus gives the allow-list") << "+ssh-ed25519" << fipsKeys << fipsKeys.join(u',');
    QTest::newRow("minus removes")
        << "-rsa-sha2-256" << fipsKeys << without(fipsKeys, "rsa-sha2-256").join(u',');
    // The sign stands once, before the first name, and counts for every name after it.
    QTest::newRow("minus of everything leaves nothing") << "-" + fipsKex.join(u',') << fipsKex << "";
    QTest::newRow("caret puts first")
        << "^rsa-sha2-256" << fipsKeys
        << ("rsa-sha2-256," + without(fipsKeys, "rsa-sha2-256").join(u','));
    // The approved name moves to the front and is not repeated at its old place, so four names
    // stay four. The unapproved one is dropped although it was asked for first.
    QTest::newRow("caret drops unapproved names")
        << "^ssh-ed25519,hmac-sha2-512" << fipsMacs
        << "hmac-sha2-512,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256";
}

void TestSshFips::listsAreCutToTheApprovedNames()
{
    QFETCH(QString, spec);
    QFETCH(QStringList, allowed);
    QFETCH(QString, cut);
    QCOMPARE(fipsList(spec, allowed), cut);
}

void TestSshFips::withThePolicyOffTheSessionListsPassUnchanged()
{
    // The Ciphers line in sshOptions must have no effect here: algorithmsFor reads the session's
    // fields and the extra it is given, and option lines count only after sshApplyOptions has
    // merged them. The blanks around the names show that trimming still happens with the policy
    // off.
    const QJsonObject session = object(R"({"fipsAlgorithms": false, "kex": " curve25519-sha256 ",
        "ciphers": "chacha20-poly1305@openssh.com", "macs": "", "hostAlgorithms": "ssh-ed25519 ",
        "sshOptions": "Ciphers 3des-cbc"})");
    SshExtra extra;
    extra.pubkeyAlgorithms = QStringLiteral(" ssh-rsa ");
    Algorithms algorithms;
    QString error;
    QVERIFY(algorithmsFor(session, extra, algorithms, error));
    QCOMPARE(algorithms.kex, QStringLiteral("curve25519-sha256"));
    QCOMPARE(algorithms.ciphers, QStringLiteral("chacha20-poly1305@openssh.com"));
    QCOMPARE(algorithms.macs, QString());
    QCOMPARE(algorithms.hostKeys, QStringLiteral("ssh-ed25519"));
    QCOMPARE(algorithms.publicKeys, QStringLiteral("ssh-rsa"));
    QCOMPARE(sshFipsProblem(session), QString());
    QVERIFY(sshOpenSshFipsArguments(session).isEmpty());
    // A session without the policy key is treated like one with the policy off, so no arguments
    // are added to the ssh command line.
    QVERIFY(sshOpenSshFipsArguments(object(R"({"ciphers": "3des-cbc"})")).isEmpty());
}

void TestSshFips::withThePolicyOnBlankListsBecomeTheWholeAllowLists()
{
    // One list is empty, one holds a blank and the others are missing, and all of them must come
    // out as the full allow-list.
    const QJsonObject session = object(R"({"fipsAlgorithms": true, "kex": "", "ciphers": " "})");
    Algorithms algorithms;
    QString error;
    QVERIFY2(algorithmsFor(session, SshExtra(), algorithms, error), qPrintable(error));
    QCOMPARE(algorithms.kex, fipsKex.join(u','));
    QCOMPARE(algorithms.ciphers, fipsCiphers.join(u','));
    QCOMPARE(algorithms.macs, fipsMacs.join(u','));
    QCOMPARE(algorithms.hostKeys, fipsKeys.join(u','));
    QCOMPARE(algorithms.publicKeys, fipsKeys.join(u','));
    QCOMPARE(sshFipsProblem(session), QString());
}

void TestSshFips::theEngineListsFollowTheSessionAndItsExtra()
{
    // In a raw string the \n stays as two characters, and the JSON parser turns it into the line
    // break that separates the two option lines.
    const QJsonObject session = object(R"({"fipsAlgorithms": true,
        "sshOptions": "Ciphers chacha20-poly1305@openssh.com,aes256-ctr\nPubkeyAcceptedAlgorithms ^rsa-sha2-512"})");
    QJsonObject effective;
    SshExtra extra;
    QString error;
    // This has to run before algorithmsFor, as it carries the option lines over into the effective
    // session and the extra. The Ciphers line then loses its first name and leaves aes256-ctr,
    // while the caret line only reorders the public key list and leaves the host key list alone.
    QVERIFY(sshApplyOptions(session, effective, extra, error));
    Algorithms algorithms;
    QVERIFY2(algorithmsFor(effective, extra, algorithms, error), qPrintable(error));
    QCOMPARE(algorithms.ciphers, QStringLiteral("aes256-ctr"));
    QCOMPARE(algorithms.publicKeys, "rsa-sha2-512," + without(fipsKeys, "rsa-sha2-512").join(u','));
    QCOMPARE(algorithms.hostKeys, fipsKeys.join(u','));
}

void TestSshFips::sessionsWithNothingApprovedAreRefused_data()
{
    QTest::addColumn<QJsonObject>("session");
    QTest::addColumn<QString>("problem");
    // The first place takes the kind of list and the second the user's own text, trimmed but not
    // cut, so that a minus sign or an upper-case name is shown as it was entered.
    const QString sentence = QStringLiteral("FIPS mode: none of the %1 set for this session are FIPS-approved (%2).");
    QTest::newRow("policy off")
        << object(R"({"fipsAlgorithms": false, "ciphers": "chacha20-poly1305@openssh.com"})") << "";
    QTest::newRow("policy missing")
        << object(R"({"ciphers": "chacha20-poly1305@openssh.com"})") << "";
    QTest::newRow("cipher field")
        << object(R"({"fipsAlgorithms": true, "ciphers": " chacha20-poly1305@openssh.com "})")
        << sentence.arg("ciphers", "chacha20-poly1305@openssh.com");
    // Both lists fail here. Key exchange is reported although the MAC field is written first, so
    // the order of the checks decides and not the order in the session.
    QTest::newRow("first failing list is named")
        << object(R"({"fipsAlgorithms": true, "macs": "umac-64@openssh.com", "kex": "curve25519-sha256"})")
        << sentence.arg("key exchange methods", "curve25519-sha256");
    QTest::newRow("minus removes every key exchange")
        << QJsonObject{{"fipsAlgorithms", true}, {"kex", "-" + fipsKex.join(u',')}}
        << sentence.arg("key exchange methods", "-" + fipsKex.join(u','));
    QTest::newRow("upper-case names are not approved")
        << object(R"({"fipsAlgorithms": true, "ciphers": "AES128-CTR"})") << sentence.arg("ciphers", "AES128-CTR");
    QTest::newRow("host keys") << object(R"({"fipsAlgorithms": true, "hostAlgorithms": "ssh-ed25519"})")
                               << sentence.arg("host key algorithms", "ssh-ed25519");
    // The field alone would be refused, as the cipher field row shows. The option line replaces it
    // before the check, so the session passes.
    QTest::newRow("option line overrides the field")
        << object(R"({"fipsAlgorithms": true, "ciphers": "chacha20-poly1305@openssh.com", "sshOptions": "Ciphers aes256-ctr"})")
        << "";
    QTest::newRow("option line refused")
        << object(R"({"fipsAlgorithms": true, "sshOptions": "MACs=umac-128-etm@openssh.com"})")
        << sentence.arg("MAC algorithms", "umac-128-etm@openssh.com");
    // The second line is approved, so taking the last line would let this session through. The
    // next row has the approved name first and the other last, and is refused too, because a line
    // that cannot be mapped switches to a reading where the last one counts.
    QTest::newRow("first key exchange line counts when the options map")
        << object(R"({"fipsAlgorithms": true, "sshOptions": "KexAlgorithms curve25519-sha256\nKexAlgorithms ecdh-sha2-nistp256"})")
        << sentence.arg("key exchange methods", "curve25519-sha256");
    QTest::newRow("last key exchange line counts when they do not")
        << object(R"({"fipsAlgorithms": true, "sshOptions": "SendEnv LANG\nKexAlgorithms ecdh-sha2-nistp256\nKexAlgorithms curve25519-sha256"})")
        << sentence.arg("key exchange methods", "curve25519-sha256");
    QTest::newRow("unsupported session is still checked")
        << object(R"({"fipsAlgorithms": true, "sshOptions": "SendEnv LANG\nPubkeyAcceptedKeyTypes ssh-ed25519"})")
        << sentence.arg("public key algorithms", "ssh-ed25519");
    // Were the commented line read, 3des-cbc would be the only cipher and the session would be
    // refused. Ignored, it leaves the list blank, which means all approved ciphers.
    QTest::newRow("comments are not read in the fallback")
        << object(R"({"fipsAlgorithms": true, "sshOptions": "SendEnv LANG\n#Ciphers 3des-cbc"})") << "";
    QTest::newRow("public key line")
        << object(R"({"fipsAlgorithms": true, "sshOptions": "PubkeyAcceptedAlgorithms ssh-ed25519"})")
        << sentence.arg("public key algorithms", "ssh-ed25519");
}

void TestSshFips::sessionsWithNothingApprovedAreRefused()
{
    QFETCH(QJsonObject, session);
    QFETCH(QString, problem);
    QCOMPARE(sshFipsProblem(session), problem);
}

void TestSshFips::theOpenSshArgumentsCarryTheCutLists_data()
{
    QTest::addColumn<QJsonObject>("session");
    QTest::addColumn<QStringList>("values");
    // Builds the eight expected values in the order the arguments must have. Only the first five
    // depend on the session; the host-based and CA lists and the RSA size are the same in every
    // row.
    const auto values = [](const QString &kex, const QString &ciphers, const QString &macs,
                           const QString &hostKeys, const QString &publicKeys) {
        return QStringList{"KexAlgorithms=" + kex, "Ciphers=" + ciphers, "MACs=" + macs,
                           "HostKeyAlgorithms=" + hostKeys, "PubkeyAcceptedAlgorithms=" + publicKeys,
                           "HostbasedAcceptedAlgorithms=" + fipsKeys.join(u','),
                           "CASignatureAlgorithms=" + fipsCa.join(u','), "RequiredRSASize=2048"};
    };
    const QString kex = fipsKex.join(u','), ciphers = fipsCiphers.join(u','),
                  macs = fipsMacs.join(u','), keys = fipsKeys.join(u',');
    QTest::newRow("all blank") << object(R"({"fipsAlgorithms": true})")
                               << values(kex, ciphers, macs, keys, keys);
    // sshFipsProblem refuses this same session. The arguments still carry the allow-list and not
    // an empty one, so even here the client is limited to approved ciphers.
    QTest::newRow("nothing approved falls back to the allow-list")
        << object(R"({"fipsAlgorithms": true, "ciphers": "chacha20-poly1305@openssh.com"})")
        << values(kex, ciphers, macs, keys, keys);
    QTest::newRow("session fields cut")
        << object(R"({"fipsAlgorithms": true, "kex": "ecdh-sha2-nistp384,curve25519-sha256", "macs": "-hmac-sha2-512"})")
        << values("ecdh-sha2-nistp384", ciphers, "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256", keys, keys);
    // The Ciphers line beats the field. Of the two key exchange lines the later one gives
    // nistp521, and it is recognised although it is written in lower case and with an equals sign.
    QTest::newRow("option lines override, last algorithm line wins")
        << object(R"({"fipsAlgorithms": true, "ciphers": "aes128-ctr",
                      "sshOptions": "Ciphers aes256-ctr\nKexAlgorithms ecdh-sha2-nistp256\nkexalgorithms=ecdh-sha2-nistp521\nHostKeyAlgorithms rsa-sha2-512"})")
        << values("ecdh-sha2-nistp521", "aes256-ctr", macs, "rsa-sha2-512", keys);
    // PubkeyAcceptedKeyTypes is the older OpenSSH name of the same option, so both lines set one
    // list. Here the first line counts, unlike the algorithm lines of the row above.
    QTest::newRow("first public key line wins")
        << object(R"({"fipsAlgorithms": true,
                      "sshOptions": "PubkeyAcceptedAlgorithms rsa-sha2-256\nPubkeyAcceptedKeyTypes rsa-sha2-512"})")
        << values(kex, ciphers, macs, keys, "rsa-sha2-256");
}

void TestSshFips::theOpenSshArgumentsCarryTheCutLists()
{
    QFETCH(QJsonObject, session);
    QFETCH(QStringList, values);
    const QStringList arguments = sshOpenSshFipsArguments(session);
    // Eight pairs of a flag and a value. The count is checked first because optionValues reports
    // broken pairs only as an empty list.
    QCOMPARE(arguments.size(), 16);
    QCOMPARE(optionValues(arguments), values);
}

void TestSshFips::theOpenSshClientAcceptsTheArguments_data()
{
    QTest::addColumn<QJsonObject>("session");
    QTest::newRow("all blank") << object(R"({"fipsAlgorithms": true})");
    QTest::newRow("restricted")
        << object(R"({"fipsAlgorithms": true, "ciphers": "aes128-ctr", "kex": "^diffie-hellman-group16-sha512",
                      "sshOptions": "PubkeyAcceptedAlgorithms rsa-sha2-512,ssh-ed25519"})");
}

// The real client must take every argument and end up with exactly those lists.
void TestSshFips::theOpenSshClientAcceptsTheArguments()
{
    QFETCH(QJsonObject, session);
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    const QStringList arguments = sshOpenSshFipsArguments(session);
    QString error;
    const QHash<QString, QString> settings = openSshSettings(ssh, arguments, error);
    QVERIFY2(!settings.isEmpty(), qPrintable(error));
    for (const QString &pair : optionValues(arguments)) {
        const qsizetype equals = pair.indexOf(u'=');
        // ssh prints option names in lower case, so RequiredRSASize=2048 is looked up as
        // requiredrsasize. The name is put on both sides of the comparison so that a failure says
        // which setting differs; a setting that was not printed compares as empty and fails.
        const QString name = pair.left(equals).toLower();
        QCOMPARE(name + u' ' + settings.value(name), name + u' ' + pair.mid(equals + 1));
    }
}

void TestSshFips::theAllowListsAreNamesLibsshAccepts()
{
    QCOMPARE(ssh_init(), 0);
    ssh_session session = ssh_new();
    QVERIFY(session);
    // libssh drops unknown names from a list it is given, so ask about each name alone.
    const auto accepts = [session](ssh_options_e option, const QStringList &names) {
        for (const QString &name : names) {
            if (ssh_options_set(session, option, name.toUtf8().constData()) != 0) {
                qWarning("libssh does not know %s", qPrintable(name));
                return false;
            }
        }
        return true;
    };
    QVERIFY(accepts(SSH_OPTIONS_KEY_EXCHANGE, fipsKex));
    // libssh keeps separate cipher lists for the two directions, so both options are asked.
    QVERIFY(accepts(SSH_OPTIONS_CIPHERS_C_S, fipsCiphers));
    QVERIFY(accepts(SSH_OPTIONS_CIPHERS_S_C, fipsCiphers));
    QVERIFY(accepts(SSH_OPTIONS_HMAC_C_S, fipsMacs));
    QVERIFY(accepts(SSH_OPTIONS_HOSTKEYS, fipsKeys));
    QVERIFY(accepts(SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, fipsKeys));
    // This shows that accepts can fail at all: the name is refused without its @openssh.com
    // ending. The expected warning has to be announced before the call, and the test fails if it
    // does not appear.
    QTest::ignoreMessage(QtWarningMsg, "libssh does not know aes256-gcm");
    QVERIFY(!accepts(SSH_OPTIONS_CIPHERS_C_S, {QStringLiteral("aes256-gcm")}));
    ssh_free(session);
}

void TestSshFips::theAllowListsAreNamesTheOpenSshClientKnows()
{
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        QSKIP("ssh (openssh-client) is not installed");
    // The first of each pair is the word that ssh -Q takes to list the names it supports. The host
    // and public key list is looked up among the key signature names, the CA list among the plain
    // signature names.
    const QList<std::pair<QString, QStringList>> queries = {
        {QStringLiteral("kex"), fipsKex},
        {QStringLiteral("cipher"), fipsCiphers},
        {QStringLiteral("mac"), fipsMacs},
        {QStringLiteral("key-sig"), fipsKeys},
        {QStringLiteral("sig"), fipsCa},
    };
    for (const auto &[query, names] : queries) {
        QProcess process;
        process.start(ssh, {QStringLiteral("-Q"), query});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        // Splitting into lines makes the search compare whole names, so a longer name that merely
        // contains the wanted one does not count.
        const QStringList known = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
        for (const QString &name : names)
            QVERIFY2(known.contains(name), qPrintable(query + u' ' + name));
    }
}

void TestSshFips::theOpensslFipsProviderIsReportedAsItIs_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("answer");
    // Once a configuration activates a provider, OpenSSL no longer loads its default one by
    // itself, so the default provider is activated here as well.
    const QString provider = QStringLiteral(
        "[provider_sect]\ndefault = default_sect\nfips = fips_sect\n"
        "[default_sect]\nactivate = 1\n"
        "[fips_sect]\nmodule = legacy.so\nactivate = 1\n");
    const QString fipsDefault = QStringLiteral("[algorithm_sect]\ndefault_properties = fips=yes\n");
    // The header ends inside the openssl_init section, so the lines naming the other sections must
    // follow it directly, before the provider and property texts open sections of their own.
    const QString header = QStringLiteral("openssl_conf = openssl_init\n[openssl_init]\n");
    // Even an empty file has a use: it replaces the system's configuration, which might switch
    // FIPS on.
    QTest::newRow("plain library") << "" << "0";
    QTest::newRow("fips properties without the provider")
        << header + "alg_section = algorithm_sect\n" + fipsDefault << "0";
    // Any module may be loaded under the name "fips"; only name and property count here.
    QTest::newRow("provider named fips without fips properties")
        << header + "providers = provider_sect\n" + provider << "0";
    QTest::newRow("provider named fips with fips properties")
        << header + "providers = provider_sect\nalg_section = algorithm_sect\n" + provider + fipsDefault
        << "1";
}

// The answer is kept per process, so each configuration gets a process of its own.
void TestSshFips::theOpensslFipsProviderIsReportedAsItIs()
{
    QFETCH(QString, config);
    QFETCH(QString, answer);
    // Only the rows that load the module need it on disk; the others run without the openssl
    // command.
    if (config.contains(u"legacy.so")) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("version"), QStringLiteral("-m")});
        if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
            QSKIP("openssl (the command) is not installed to find OpenSSL's module folder");
        const QByteArray line = openssl.readAllStandardOutput().trimmed();
        // The command prints the folder in quotes, as in MODULESDIR: "/usr/lib/ossl-modules".
        // Everything up to the first quote is cut off, then the closing one.
        const QString folder = QString::fromLocal8Bit(line.mid(line.indexOf('"') + 1).chopped(1));
        if (!QFile::exists(folder + QStringLiteral("/legacy.so")))
            QSKIP("OpenSSL's legacy.so provider module is not installed");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("openssl.cnf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config.toUtf8());
    // Closing writes out the buffered text; the second process could otherwise read an empty or
    // partial file.
    file.close();
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), file.fileName());
    probe.setProcessEnvironment(environment);
    // OpenSSL reads OPENSSL_CONF when it sets itself up, so the variable has to be in place before
    // the process starts. The rest of the environment is passed on unchanged.
    probe.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(probeArgument)});
    QVERIFY(probe.waitForFinished(30000));
    // Code 2 means that two calls in the probe gave different answers, so this check covers the
    // kept answer too.
    QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
    QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput().trimmed()), answer);
}

int main(int argc, char **argv)
{
    // Handled before Qt Test sees the arguments, as it would reject this one as an unknown option.
    // Only the digit goes to standard output, because the parent compares all of that output.
    if (argc == 2 && std::strcmp(argv[1], probeArgument) == 0) {
        const bool first = sshOpensslFipsActive();
        // The second call must give the kept answer.
        if (sshOpensslFipsActive() != first)
            return 2;
        std::printf("%d\n", first ? 1 : 0);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSshFips test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ssh_fips.moc"
