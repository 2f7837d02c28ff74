/*
 * Runs validateSession() over session records and checks its verdict and the message it leaves.
 * One table covers the name, host, device, port and highlight checks, mostly as variations of a
 * valid Telnet record; rows that break several rules at once pin which message wins. SSH2 and SFTP
 * records have a test of their own, which requires a message but not its wording. The tests share
 * no state, so cases can be added in any order.
 */
#include "sessions/validation.h"

#include <QtTest>

namespace {

// Gives a valid Telnet record with the listed keys put over it. insert() replaces a key that is
// already there, so a row states just what differs from a good record.
QJsonObject record(std::initializer_list<QPair<QString, QJsonValue>> keys)
{
    QJsonObject session{{"name", "Router"}, {"protocol", "Telnet"}, {"host", "router.lab"}, {"port", 23}};
    for (const auto &key : keys)
        session.insert(key.first, key.second);
    return session;
}

const QString nameMessage = "Enter a session name.";
const QString hostMessage = "Enter a valid hostname or IP address.";
const QString deviceMessage = "Select a serial device.";
const QString portMessage = "Port must be between 1 and 65535.";
const QString formMessage = "Highlight entries require pattern, colour and optional regex flag, separated by tabs.";

} // namespace

class ValidationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsPassOrFailWithTheFirstMessage_data();
    void recordsPassOrFailWithTheFirstMessage();
    void sshChecksComeFromTheEngineRules();
};

void ValidationTest::recordsPassOrFailWithTheFirstMessage_data()
{
    QTest::addColumn<QJsonObject>("session");
    QTest::addColumn<QString>("message");  // empty: passes

    QTest::newRow("plain telnet") << record({}) << "";
    // Name, host and port are all bad in this record, and the name's message is the one reported.
    QTest::newRow("blank name beats everything") << record({{"name", "  "}, {"host", ""}, {"port", 0}}) << nameMessage;
    // A missing key counts like a blank one.
    QTest::newRow("missing name") << QJsonObject{{"protocol", "Telnet"}} << nameMessage;
    QTest::newRow("blank host") << record({{"host", "   "}}) << hostMessage;
    // A program given this host on its command line would take the leading dash for an option.
    QTest::newRow("host like an option") << record({{"host", "-oProxyCommand=x"}}) << hostMessage;
    QTest::newRow("rdp needs a host") << record({{"protocol", "RDP"}, {"host", ""}}) << hostMessage;
    QTest::newRow("local shell needs no host") << record({{"protocol", "Local Shell"}, {"host", ""}}) << "";
    // The empty host does not matter for a serial line, and the device is reported before the bad
    // port.
    QTest::newRow("serial without device before port")
        << record({{"protocol", "Serial"}, {"host", ""}, {"device", ""}, {"port", 0}}) << deviceMessage;
    QTest::newRow("serial with device") << record({{"protocol", "Serial"}, {"device", "/dev/ttyS0"}}) << "";
    // The port is checked even for a protocol that passed without a host.
    QTest::newRow("port zero") << record({{"protocol", "Local Shell"}, {"port", 0}}) << portMessage;
    // The type matters: the text "22" is not converted to a number.
    QTest::newRow("port as text") << record({{"port", "22"}}) << portMessage;
    QTest::newRow("port fraction") << record({{"port", 22.5}}) << portMessage;
    QTest::newRow("port too large") << record({{"port", 65536}}) << portMessage;
    QTest::newRow("port largest") << record({{"port", 65535}}) << "";
    QTest::newRow("telnet ignores ssh keys") << record({{"proxyJump", "a,,b"}, {"sshOptions", "NoSuch yes"}}) << "";
    // Without a known protocol no host is asked for. Port 1 is also the lowest value allowed.
    QTest::newRow("unknown protocol: name, port, highlights")
        << QJsonObject{{"name", "x"}, {"protocol", ""}, {"port", 1}} << "";
    QTest::newRow("highlight svg colour") << record({{"keywords", "error\tred"}}) << "";
    // Empty lines are skipped, and a fourth field after the flag is ignored.
    QTest::newRow("highlight hex and empty lines") << record({{"keywords", "\nwarn\t#ffaa00\t0\n\nok\tgreen\t1\textra"}})
                                                   << "";
    QTest::newRow("highlight without tab") << record({{"keywords", "error red"}}) << formMessage;
    // A line of blanks is not an empty line: it is read as an entry and fails for want of a tab.
    QTest::newRow("highlight of blanks") << record({{"keywords", "   "}}) << formMessage;
    QTest::newRow("highlight bad colour") << record({{"keywords", "error\tnotacolour"}}) << formMessage;
    // Flag 1 has the pattern compiled, and a lone "(" is no valid expression. The same pattern
    // passes with flag 0 or without a flag, as the next two rows show.
    QTest::newRow("highlight bad regex") << record({{"keywords", "(\tred\t1"}}) << "Invalid highlight expression: (";
    QTest::newRow("plain pattern is not compiled") << record({{"keywords", "(\tred\t0"}}) << "";
    QTest::newRow("no flag is plain text") << record({{"keywords", "(\tred"}}) << "";
}

void ValidationTest::recordsPassOrFailWithTheFirstMessage()
{
    QFETCH(QJsonObject, session);
    QFETCH(QString, message);
    // The text is filled beforehand as a caller might have it. For a record that passes, what
    // becomes of it is left open.
    QString error = "caller's text";
    const QJsonObject before = session;
    QCOMPARE(validateSession(session, error), message.isEmpty());
    if (!message.isEmpty())
        QCOMPARE(error, message);
    // Validation must not tidy up the record it is given.
    QCOMPARE(session, before);
}

void ValidationTest::sshChecksComeFromTheEngineRules()
{
    const QJsonObject ssh{{"name", "box"}, {"protocol", "SSH2"}, {"host", "box"}, {"port", 22}};
    QString error;
    // The unchanged record has to pass first, so that the failures below can be put down to the
    // one key changed each time.
    QVERIFY(validateSession(ssh, error));

    for (const QString &protocol : {QStringLiteral("SSH2"), QStringLiteral("SFTP")}) {
        QJsonObject session = ssh;
        session.insert("protocol", protocol);
        // The two commas leave an empty hop in the middle of the chain. The Telnet row above
        // passes with this same value.
        session.insert("proxyJump", "a,,b");
        QVERIFY(!validateSession(session, error));
        QVERIFY2(!error.isEmpty(), qPrintable(protocol));

        session.insert("proxyJump", "");
        // Comments, indented ones too, and blank lines are no options, so this text passes.
        session.insert("sshOptions", "# a comment\n   # another\n\n");
        QVERIFY2(validateSession(session, error), qPrintable(error));

        // The comment is skipped but the line after it is still checked, and port 0 is out of
        // range.
        session.insert("sshOptions", "# fine\nPort 0");
        QVERIFY(!validateSession(session, error));
        QVERIFY(!error.isEmpty());
    }
}

// No widgets are used, so the tests run without a display.
QTEST_GUILESS_MAIN(ValidationTest)
#include "tst_validation.moc"
