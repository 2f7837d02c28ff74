/*
 * Feeds board lists in an ini-like format to parseSyncTermList() and checks the connection records
 * and warnings that come back. One fixture file covers the connection types, while the other cases
 * are short lists written in place, most of them as data rows. A section becomes a record only if
 * its type is supported and its address is usable; otherwise it is dropped, with a warning if it
 * has a name. The parser appends warnings to a list owned by the caller, or reports none when
 * given a null pointer. Nothing is shared between the tests, so they may run in any order.
 */
#include "app/bbslist.h"
#include "app/config.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

namespace {

// An unreadable file gives an empty array, which would parse to no records at all.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(CORVASO_SOURCE_DIR "/tests/app/bbslist/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the order and any repeated names, so a comparison also covers the sequence of the records.
QStringList namesOf(const QList<QJsonObject> &records)
{
    QStringList names;
    for (const QJsonObject &record : records)
        names.append(record.value("name").toString());
    return names;
}

// For lists that should give exactly one record. With any other number the result holds just that
// number under "records", so a look-up of a real field finds nothing. A test that only checks for
// absent keys would pass on such a result, so it needs a positive check too.
QJsonObject only(const QByteArray &list)
{
    const QList<QJsonObject> records = parseSyncTermList(list, nullptr);
    return records.size() == 1 ? records.first() : QJsonObject{{"records", int(records.size())}};
}

} // namespace

class TstBbsList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyConnectionTypeMapsToItsProtocolAndPort_data();
    void everyConnectionTypeMapsToItsProtocolAndPort();
    void anUnsupportedTypeInTheListIsSkippedWithOneWarning();
    void aRecordCarriesTheBbsPresetButNoIdOrFolder();
    void aPortOutsideOneTo65535FallsBackToTheTypeDefault_data();
    void aPortOutsideOneTo65535FallsBackToTheTypeDefault();
    void userNameAndPasswordFollowTheConnectionType_data();
    void userNameAndPasswordFollowTheConnectionType();
    void sectionsAndLinesAreRecognisedByTheirShape_data();
    void sectionsAndLinesAreRecognisedByTheirShape();
    void existingWarningLinesStay();
    void textThatIsNotUtf8IsReadWithReplacementCharacters();
};

void TstBbsList::everyConnectionTypeMapsToItsProtocolAndPort_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("terminal");
    QTest::addColumn<bool>("bbsKeys");

    // This entry brings its own port, and the rows named without one show the default of their
    // type: 513 for RLogin, 23 for raw and 22 for SSH.
    QTest::newRow("telnet, own port") << "Telnet Board" << "Telnet" << 2323 << "ansi-bbs" << true;
    QTest::newRow("rlogin") << "RLogin Board" << "RLogin" << 513 << "ansi-bbs" << true;
    // The reversed type is no protocol of its own; it differs from plain RLogin in how the user
    // name and password are filled in.
    QTest::newRow("rlogin reversed") << "Reversed Board" << "RLogin" << 513 << "ansi-bbs" << true;
    QTest::newRow("raw") << "Raw Board" << "Raw TCP" << 23 << "ansi-bbs" << true;
    // The SSH types depart from the others in two settings: a different terminal type, and the BBS
    // keys switched off.
    QTest::newRow("ssh") << "SSH Board" << "SSH2" << 22 << "xterm-256color" << false;
    QTest::newRow("ssh (no auth), own port") << "Open SSH Board" << "SSH2" << 2222 << "xterm-256color" << false;
}

void TstBbsList::everyConnectionTypeMapsToItsProtocolAndPort()
{
    QFETCH(QString, name);
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(QString, terminal);
    QFETCH(bool, bbsKeys);

    const QByteArray list = fixture("every-type.lst");
    QVERIFY(!list.isEmpty());
    const QList<QJsonObject> records = parseSyncTermList(list, nullptr);
    const auto it = std::find_if(records.cbegin(), records.cend(),
                                 [&](const QJsonObject &r) { return r.value("name") == name; });
    QVERIFY2(it != records.cend(), qPrintable(name));
    QCOMPARE(it->value("protocol").toString(), protocol);
    // The port has to be stored as a JSON number. Kept as text it would read as 0 through toInt(),
    // and this check tells that failure from a wrong port.
    QVERIFY(it->value("port").isDouble());
    QCOMPARE(it->value("port").toInt(), port);
    QCOMPARE(it->value("terminal").toString(), terminal);
    QCOMPARE(it->value("bbsKeys").toBool(), bbsKeys);
}

void TstBbsList::anUnsupportedTypeInTheListIsSkippedWithOneWarning()
{
    QStringList warnings;
    const QList<QJsonObject> records = parseSyncTermList(fixture("every-type.lst"), &warnings);
    // The records follow the order of the file, and the unsupported entry leaves no gap or empty
    // record behind.
    QCOMPARE(namesOf(records), (QStringList{"Telnet Board", "RLogin Board", "Reversed Board",
                                            "Raw Board", "SSH Board", "Open SSH Board"}));
    QCOMPARE(warnings, QStringList{"Shell Board: Shell connections are not supported; skipped."});
}

void TstBbsList::aRecordCarriesTheBbsPresetButNoIdOrFolder()
{
    // The blanks inside the brackets are not part of the record's name, which comes out as "Spaced
    // Name".
    const QJsonObject record = only("[  Spaced Name ]\nAddress=Host.Example.org\nComment=Since 1994\n");
    const QJsonObject preset = bbsTemplate();
    // Compared with what bbsTemplate() returns now instead of a copied list, so a setting added to
    // the preset is covered at once.
    for (auto it = preset.begin(); it != preset.end(); ++it)
        QCOMPARE(record.value(it.key()), it.value());
    QCOMPARE(record.value("name").toString(), "Spaced Name");
    QCOMPARE(record.value("host").toString(), "Host.Example.org");  // values keep their case
    QCOMPARE(record.value("protocol").toString(), "Telnet");
    QCOMPARE(record.value("port").toInt(), 23);
    QCOMPARE(record.value("username").toString(), "");
    QCOMPARE(record.value("description").toString(), "Since 1994");
    QVERIFY(!record.contains("password"));
    QVERIFY(!record.contains("id"));
    QVERIFY(!record.contains("folder"));

    // An empty comment leaves the key out, whereas a missing user name still gives an empty
    // string. Code reading a record can rely on "username" being there, but not on "description".
    const QJsonObject bare = only("[Bare]\nAddress=h\nComment=\n");
    QVERIFY(!bare.contains("description"));
    QVERIFY(bare.value("username").isString());
}

void TstBbsList::aPortOutsideOneTo65535FallsBackToTheTypeDefault_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("port");

    // The values that follow are outside the range or are not whole numbers, and each falls back
    // to the Telnet default of 23.
    QTest::newRow("zero") << QByteArray("Port=0") << 23;
    QTest::newRow("above 65535") << QByteArray("Port=65536") << 23;
    QTest::newRow("negative") << QByteArray("Port=-23") << 23;
    QTest::newRow("not a number") << QByteArray("Port=telnet") << 23;
    QTest::newRow("number with trailing text") << QByteArray("Port=23a") << 23;
    QTest::newRow("empty") << QByteArray("Port=") << 23;
    QTest::newRow("missing") << QByteArray() << 23;
    // Both ends of the range are valid ports and must be kept: 1 and 65535 stay, while 0 and 65536
    // above do not.
    QTest::newRow("lowest") << QByteArray("Port=1") << 1;
    QTest::newRow("highest") << QByteArray("Port=65535") << 65535;
    QTest::newRow("blanks around") << QByteArray("Port =  2323 ") << 2323;
    // The type stands after the port here, yet the fallback is 22 and not 23. The default can
    // therefore be chosen only once the whole section has been read.
    QTest::newRow("ssh default") << QByteArray("Port=99999\nConnectionType=ssh") << 22;
    QTest::newRow("rlogin default") << QByteArray("Port=x\nConnectionType=RLOGIN") << 513;
}

void TstBbsList::aPortOutsideOneTo65535FallsBackToTheTypeDefault()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, port);
    QStringList warnings;
    const QList<QJsonObject> records =
        parseSyncTermList("[Board]\nAddress=bbs.example.org\n" + entry + "\n", &warnings);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value("port").toInt(), port);
    // Falling back to the default is silent; warnings are kept for entries that are dropped.
    QVERIFY(warnings.isEmpty());
}

void TstBbsList::userNameAndPasswordFollowTheConnectionType_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");  // empty: no "password" key at all

    QTest::newRow("telnet with both") << QByteArray("Username=alice\nPassword=pw") << "alice" << "pw";
    QTest::newRow("empty password is left out") << QByteArray("Username=alice\nPassword=") << "alice" << "";
    // The reversed type exchanges the two fields: user name "bob" with password "pw" gives the
    // user name "pw" and the password "bob".
    QTest::newRow("reversed swaps both")
        << QByteArray("ConnectionType=RLogin Reversed\nUsername=bob\nPassword=pw") << "pw" << "bob";
    // The exchange also holds with one field empty. The empty password becomes an empty user name,
    // and "bob" is stored as the password.
    QTest::newRow("reversed with only a user name")
        << QByteArray("ConnectionType=rlogin reversed\nUsername=bob\nPassword=") << "" << "bob";
    QTest::newRow("reversed with neither") << QByteArray("ConnectionType=RLogin Reversed") << "" << "";
    // Keys are matched without regard to case, so "USERNAME" replaces the value that "Username"
    // set before it.
    QTest::newRow("repeated key keeps the last value")
        << QByteArray("Username=first\nUSERNAME=second") << "second" << "";
}

void TstBbsList::userNameAndPasswordFollowTheConnectionType()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, username);
    QFETCH(QString, password);
    const QJsonObject record = only("[Board]\nAddress=bbs.example.org\n" + entry + "\n");
    QCOMPARE(record.value("username").toString(), username);
    // An empty password must not appear as a key with an empty value, so presence is tested apart
    // from the value.
    QCOMPARE(record.contains("password"), !password.isEmpty());
    QCOMPARE(record.value("password").toString(), password);
}

void TstBbsList::sectionsAndLinesAreRecognisedByTheirShape_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("empty input") << QByteArray() << QStringList() << QStringList();
    QTest::newRow("only an address makes a record")
        << QByteArray("[A]\naddress=a.example\n") << QStringList{"A"} << QStringList();
    QTest::newRow("keys in capitals count")
        << QByteArray("[A]\nADDRESS=a.example\n") << QStringList{"A"} << QStringList();
    // The early address belongs to no section and is not handed on to the next one, so A has only
    // a port and is skipped for want of an address.
    QTest::newRow("keys before the first header are ignored")
        << QByteArray("Address=early.example\n[A]\nPort=23\n") << QStringList()
        << QStringList{"A: no usable address; skipped."};
    // The empty header still ends the section before it and takes in the keys that follow, so the
    // address of the nameless entry cannot end up in another record.
    QTest::newRow("an empty header drops its entry silently")
        << QByteArray("[]\nAddress=x.example\n[B]\nAddress=b.example\n") << QStringList{"B"} << QStringList();
    // Because "[B" opens no section, the address after it is read as another key of A. One record
    // comes out, not two.
    QTest::newRow("an unclosed bracket is no header")
        << QByteArray("[A]\nAddress=a.example\n[B\nAddress=b.example\n") << QStringList{"A"} << QStringList();
    // Covers both comment signs, a line without a key before the equals sign and a line without
    // any equals sign. None of them disturbs the section around it.
    QTest::newRow("comments and stray lines are skipped")
        << QByteArray("; Address=x\n# Address=y\n[A]\n=orphan\njunk\n#Address=z\nAddress=a\n")
        << QStringList{"A"} << QStringList();
    // Names are not identifiers: the second section neither replaces the first nor is merged with
    // it.
    QTest::newRow("two sections of one name give two records")
        << QByteArray("[Same]\nAddress=one\n[Same]\nAddress=two\n") << QStringList{"Same", "Same"}
        << QStringList();
    // A carriage return left on a line would stand behind the closing bracket or become part of
    // the address.
    QTest::newRow("windows line ends")
        << QByteArray("[A]\r\nAddress=a\r\n\r\n[B]\r\nAddress=b\r\n") << QStringList{"A", "B"} << QStringList();
    QTest::newRow("blank address")
        << QByteArray("[A]\nAddress=   \n") << QStringList() << QStringList{"A: no usable address; skipped."};
    // A host that starts with a dash could be taken for an option when passed to a command-line
    // program such as ssh.
    QTest::newRow("address starting with a dash")
        << QByteArray("[A]\nAddress=-oProxyCommand=x\n") << QStringList()
        << QStringList{"A: no usable address; skipped."};
    // This entry has no address either, but only the type is reported, so an entry gets one
    // warning at most. The blanks around "Modem" are trimmed in the message.
    QTest::newRow("the type is tested before the address")
        << QByteArray("[A]\nConnectionType= Modem \n") << QStringList()
        << QStringList{"A: Modem connections are not supported; skipped."};
    // The warning keeps the blanks of the header as written, unlike the name in a record, which is
    // trimmed.
    QTest::newRow("warnings use the raw section name")
        << QByteArray("[ Spaced ]\n") << QStringList() << QStringList{" Spaced : no usable address; skipped."};
    // The last section is closed by the end of the input, with no line end or further header
    // needed.
    QTest::newRow("a section without keys at the end is finished too")
        << QByteArray("[A]\nAddress=a\n[Last]") << QStringList{"A"}
        << QStringList{"Last: no usable address; skipped."};
}

void TstBbsList::sectionsAndLinesAreRecognisedByTheirShape()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, names);
    QFETCH(QStringList, warnings);
    QStringList got;
    QCOMPARE(namesOf(parseSyncTermList(list, &got)), names);
    QCOMPARE(got, warnings);
    // Passing no warning list must change nothing about the records.
    QCOMPARE(namesOf(parseSyncTermList(list, nullptr)), names);
}

void TstBbsList::existingWarningLinesStay()
{
    // The parser adds to the caller's list and does not clear it, so warnings from several lists
    // can be gathered in one.
    QStringList warnings{"earlier line"};
    const QList<QJsonObject> records = parseSyncTermList("[A]\nConnectionType=Shell\n", &warnings);
    QVERIFY(records.isEmpty());
    QCOMPARE(warnings, (QStringList{"earlier line", "A: Shell connections are not supported; skipped."}));
}

void TstBbsList::textThatIsNotUtf8IsReadWithReplacementCharacters()
{
    // The byte E9 followed by a bracket is not valid UTF-8. It becomes one replacement character,
    // and the bracket after it must still close the header. The valid pair C3 BC in the comment is
    // read as one letter, so a bad byte in one line does not spoil the others.
    const QJsonObject record = only("[Caf\xe9]\nAddress=a\nComment=Z\xc3\xbcrich\n");
    QCOMPARE(record.value("name").toString(), QString("Caf") + QChar(QChar::ReplacementCharacter));
    QCOMPARE(record.value("description").toString(), QString::fromUtf8("Z\xc3\xbcrich"));
}

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(TstBbsList)
#include "tst_bbslist.moc"
