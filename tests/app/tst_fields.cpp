/*
 * Tests the tables that describe session, global and record settings, and the gate that decides
 * which changed settings are held back. Most checks are data driven: a _data slot names a key and
 * the expected values, and the test slot fetches the table again and looks the key up with
 * findRow(). The later tests use the effect bits of a row both ways, to build a hostile value for
 * it and to predict whether settingsGate() holds that value. Nothing is shared between tests
 * except the process environment, which the user name test changes and EnvGuard puts back.
 */
#include "app/fields.h"

#include "app/config.h"
#include "app/setting_holds.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Returns the first row with this key, or nullptr when there is none. The pointer leads into the
// list that was passed in, so callers keep that list in a named local for as long as they use the
// row; the result of a call on a temporary would dangle after the statement.
const Field *findRow(const QList<Field> &rows, const QString &key)
{
    for (const Field &row : rows) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

// Restores an environment variable (set or unset) when the test ends.
class EnvGuard {
public:
    // The name pointer is kept as it is, not copied, so it must outlive the guard; the string
    // literals used here do. The members are initialised in the order they are declared below.
    explicit EnvGuard(const char *name) : name(name), wasSet(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {}
    ~EnvGuard()
    {
        // The old value alone cannot tell a variable that was set but empty from one that was
        // unset, since qgetenv() gives an empty array for both. The flag keeps the two apart, so
        // an unset variable is removed again and not left behind as empty.
        if (wasSet)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    bool wasSet;
    QByteArray old;
};

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which it calls first to
// fill the rows for the slot of the same name without that ending. The two names must therefore be
// changed together, or the test loses its rows and its QFETCH calls find nothing.
class FieldTablesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyKeyTheSessionsReadHasTheTypeAndDefaultTheyExpect_data();
    void everyKeyTheSessionsReadHasTheTypeAndDefaultTheyExpect();
    void everyRowIsUniqueAndConsistent_data();
    void everyRowIsUniqueAndConsistent();
    void groupsFollowOneAnotherInOneRun();
    void sampleRowsCarryTheirExactTexts_data();
    void sampleRowsCarryTheirExactTexts();
    void wordDelimitersAreTheTwentySevenCharacters();
    void userNameDefaultFollowsTheEnvironment_data();
    void userNameDefaultFollowsTheEnvironment();
    void directoriesDefaultToHomeAndDownloads();
    void everyCallBuildsAFreshList();
    void globalKeysDoNotOverlapSessionKeys();
    void everyFieldAndRecordKeyDeclaresWhatItCanDo_data();
    void everyFieldAndRecordKeyDeclaresWhatItCanDo();
    void everyKeyOfAStoredRecordIsDeclared();
    void whatArrivesIsHeldByWhatItsFieldDeclares_data();
    void whatArrivesIsHeldByWhatItsFieldDeclares();
};

// The session tab reads these keys with a fallback of its own for records that lack them;
// the table's default must be that fallback, or a new session and an old one behave apart.
// Enumerated keys must offer every value the readers compare against.
void FieldTablesTest::everyKeyTheSessionsReadHasTheTypeAndDefaultTheyExpect_data()
{
    // The names and types of these columns must match the QFETCH calls in the test, and every row
    // below must stream its values in this same order.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("group");
    // Kept as a QJsonValue so that the comparison covers the JSON type as well as the content: the
    // packet size default is the string "1024", and a table holding the number 1024 would fail.
    QTest::addColumn<QJsonValue>("defaultValue");
    QTest::addColumn<QStringList>("choices");  // enum values the readers compare against

    const QString logging = "Terminal/Logging";
    const QString transfer = "File Transfer";
    const QString behaviour = "Terminal/Behaviour";
    const QString input = "Terminal/Input";
    QTest::newRow("protocol") << "protocol" << "enum" << "Connection" << QJsonValue("SSH2")
                              << QStringList{"SSH2", "Telnet", "RLogin", "Local Shell", "Serial", "Raw TCP", "SFTP", "RDP"};
    QTest::newRow("sshEngine") << "sshEngine" << "enum" << "Connection/SSH2" << QJsonValue("Built-in (libssh)")
                               << QStringList{"Built-in (libssh)", "OpenSSH"};
    QTest::newRow("encoding") << "encoding" << "enum" << "Terminal/Appearance" << QJsonValue("UTF-8")
                              << QStringList{"UTF-8"};
    QTest::newRow("ansiBbs") << "ansiBbs" << "bool" << "Terminal/Emulation" << QJsonValue(false) << QStringList();
    QTest::newRow("iceColours") << "iceColours" << "bool" << "Terminal/Emulation" << QJsonValue(false) << QStringList();
    QTest::newRow("initialCR") << "initialCR" << "bool" << "Connection/Logon" << QJsonValue(false) << QStringList();
    QTest::newRow("localEcho") << "localEcho" << "bool" << input << QJsonValue(false) << QStringList();
    QTest::newRow("ignoreBracketed") << "ignoreBracketed" << "bool" << input << QJsonValue(false) << QStringList();
    QTest::newRow("lineDelay") << "lineDelay" << "int" << input << QJsonValue(0) << QStringList();
    QTest::newRow("characterDelay") << "characterDelay" << "int" << input << QJsonValue(0) << QStringList();
    QTest::newRow("pasteWait") << "pasteWait" << "int" << input << QJsonValue(10000) << QStringList();
    QTest::newRow("autoReconnect") << "autoReconnect" << "bool" << behaviour << QJsonValue(false) << QStringList();
    QTest::newRow("reconnectSeconds") << "reconnectSeconds" << "int" << behaviour << QJsonValue(5) << QStringList();
    QTest::newRow("closeOnDisconnect") << "closeOnDisconnect" << "bool" << behaviour << QJsonValue(false) << QStringList();
    QTest::newRow("clearOnDisconnect") << "clearOnDisconnect" << "bool" << behaviour << QJsonValue(false) << QStringList();
    QTest::newRow("idleSeconds") << "idleSeconds" << "int" << behaviour << QJsonValue(300) << QStringList();
    QTest::newRow("logPath") << "logPath" << "file" << logging << QJsonValue("") << QStringList();
    QTest::newRow("logOnConnect") << "logOnConnect" << "bool" << logging << QJsonValue(false) << QStringList();
    QTest::newRow("logRaw") << "logRaw" << "bool" << logging << QJsonValue(false) << QStringList();
    QTest::newRow("logAppend") << "logAppend" << "bool" << logging << QJsonValue(true) << QStringList();
    QTest::newRow("logTimestamp") << "logTimestamp" << "bool" << logging << QJsonValue(false) << QStringList();
    QTest::newRow("logRotate") << "logRotate" << "bool" << logging << QJsonValue(false) << QStringList();
    QTest::newRow("logLinePrefix") << "logLinePrefix" << "string" << logging << QJsonValue("") << QStringList();
    QTest::newRow("logConnect") << "logConnect" << "string" << logging << QJsonValue("") << QStringList();
    QTest::newRow("disableZmodem") << "disableZmodem" << "bool" << transfer << QJsonValue(false) << QStringList();
    QTest::newRow("zmodemExisting") << "zmodemExisting" << "enum" << transfer << QJsonValue("Rename")
                                    << QStringList{"Rename", "Overwrite", "Skip"};
    QTest::newRow("modemPacket") << "modemPacket" << "enum" << transfer << QJsonValue("1024")
                                 << QStringList{"128", "1024"};
    QTest::newRow("kermitAutoStart") << "kermitAutoStart" << "bool" << transfer << QJsonValue(true) << QStringList();
}

void FieldTablesTest::everyKeyTheSessionsReadHasTheTypeAndDefaultTheyExpect()
{
    QFETCH(QString, key);
    QFETCH(QString, type);
    QFETCH(QString, group);
    QFETCH(QJsonValue, defaultValue);
    QFETCH(QStringList, choices);
    const QList<Field> rows = sessionFields();
    const Field *row = findRow(rows, key);
    // A failed QVERIFY2 returns from the test, so the lines below can use the row without another
    // null check.
    QVERIFY2(row, qPrintable("no field " + key));
    QCOMPARE(row->type, type);
    QCOMPARE(row->group, group);
    QCOMPARE(row->defaultValue, defaultValue);
    // This goes one way only: the table may offer more choices than are listed here. For encoding
    // only UTF-8 is demanded, so adding encodings breaks nothing, while renaming a listed choice
    // does.
    for (const QString &choice : choices)
        QVERIFY2(row->choices.contains(choice), qPrintable(key + " lacks " + choice));
    // Enumerated settings are stored as their display texts.
    if (row->type == "enum")
        QVERIFY2(row->choiceValues.isEmpty() && row->choices.contains(row->defaultValue.toString()), qPrintable(key));
}

void FieldTablesTest::everyRowIsUniqueAndConsistent_data()
{
    QTest::addColumn<bool>("session");
    QTest::newRow("session") << true;
    QTest::newRow("global") << false;
}

// Checks one whole table against rules that hold for every row in it. Uniqueness is judged within
// that table; keys shared between the two tables are the concern of
// globalKeysDoNotOverlapSessionKeys().
void FieldTablesTest::everyRowIsUniqueAndConsistent()
{
    QFETCH(bool, session);
    QSet<QString> keys;
    QSet<QString> labels;
    for (const Field &row : session ? sessionFields() : globalFields()) {
        QVERIFY2(!keys.contains(row.key), qPrintable("duplicate key " + row.key));
        QVERIFY2(!labels.contains(row.label), qPrintable("duplicate label " + row.label));
        keys.insert(row.key);
        labels.insert(row.label);
        // No row of either table may map its choices to separate stored values, so the text shown
        // is the text saved, and rewording a choice changes what stored records must contain.
        QVERIFY2(row.choiceValues.isEmpty(), qPrintable(row.key));
        if (row.type == "enum") {
            QVERIFY2(row.choices.contains(row.defaultValue.toString()), qPrintable(row.key));
        } else {
            QVERIFY2(row.choices.isEmpty(), qPrintable(row.key));
        }
        if (row.type == "int") {
            // JSON has a single number type, which Qt reports as a double even for whole numbers.
            // The check matters because toInt() turns a value of another type into 0, which could
            // pass the range test below by chance.
            QVERIFY2(row.defaultValue.isDouble(), qPrintable(row.key));
            const int value = row.defaultValue.toInt();
            QVERIFY2(value >= row.minimum && value <= row.maximum, qPrintable(row.key));
        } else {
            // Rows that are not integers must carry exactly the range 0 to 1000000, so a limit
            // placed on a string or bool row by mistake shows up here.
            QVERIFY2(row.minimum == 0 && row.maximum == 1000000, qPrintable(row.key));
        }
        if (row.type == "bool")
            QVERIFY2(row.defaultValue.isBool(), qPrintable(row.key));
    }
}

void FieldTablesTest::groupsFollowOneAnotherInOneRun()
{
    QStringList order;
    for (const Field &row : sessionFields()) {
        // A group is added to the list only when it differs from the one before it. Meeting a
        // group that is already listed but is not the last means its rows are split: for groups A,
        // B, A the third row fails, because A is listed and B is last.
        if (order.isEmpty() || order.last() != row.group) {
            QVERIFY2(!order.contains(row.group), qPrintable("group split: " + row.group));
            order << row.group;
        }
    }
    QCOMPARE(order, QStringList({"Connection", "Connection/SSH2", "Connection/Forwarding",
                                 "Connection/Local Shell", "Connection/Serial", "Connection/Telnet",
                                 "Connection/RLogin", "Connection/RDP", "Connection/Logon",
                                 "Terminal/Emulation", "Terminal/Appearance", "Terminal/Input",
                                 "Terminal/Behaviour", "Terminal/Highlighting", "Terminal/Key Mappings",
                                 "Terminal/Logging", "File Transfer"}));

    QStringList general;
    QStringList globalOrder;
    for (const Field &row : globalFields()) {
        // Collects the keys from every run of this group, so the expected list below covers both
        // places where it occurs in the global table.
        if (row.group == "General")
            general << row.key;
        // Unlike the session table, the global one may return to an earlier group: "General" is
        // expected twice, before "General/Updates" and after "General/Sync". Repeats are therefore
        // recorded here and not refused.
        if (globalOrder.isEmpty() || globalOrder.last() != row.group)
            globalOrder << row.group;
    }
    QCOMPARE(general, QStringList({"theme", "confirmClose", "recentCount", "warnConnections"}));
    QCOMPARE(globalOrder, QStringList({"General", "General/Updates", "General/Sync", "General",
                                       "General/Startup", "General/Sessions", "Terminal/Tabs",
                                       "Terminal/Paste", "Terminal/Command Window", "TFTP Server",
                                       "Automation", "Configuration"}));
}

// Pins the full text and limits of chosen rows, including labels with characters outside ASCII. A
// reworded label or a moved limit in the table has to be changed here too.
void FieldTablesTest::sampleRowsCarryTheirExactTexts_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("defaultValue");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");

    QTest::newRow("port") << true << "port" << "Port" << "int" << QJsonValue(22) << 1 << 65535;
    QTest::newRow("forwards") << true << "forwards"
                              << "Forwards: L|bind:port:host:port, R|bind:port:host:port, D|bind:port"
                              << "multiline" << QJsonValue("") << 0 << 1000000;
    QTest::newRow("baud") << true << "baud" << "Baud rate" << "int" << QJsonValue(38400) << 50 << 4000000;
    QTest::newRow("rdpSize") << true << "rdpSize" << "Remote desktop size" << "enum" << QJsonValue("Fit to tab")
                             << 0 << 1000000;
    QTest::newRow("scrollback") << true << "scrollback" << "Scrollback lines" << "int" << QJsonValue(10000) << 0
                                << 1024000;
    QTest::newRow("vgaFont") << true << "vgaFont" << "Use the built-in VGA font (8×16 bitmap, for BBSes)" << "bool"
                             << QJsonValue(false) << 0 << 1000000;
    QTest::newRow("background") << true << "background" << "Background" << "color" << QJsonValue("#111923") << 0
                                << 1000000;
    QTest::newRow("backspaceDelete") << true << "backspaceDelete" << "Backspace sends Delete" << "bool"
                                     << QJsonValue(true) << 0 << 1000000;
    QTest::newRow("pasteWait") << true << "pasteWait" << "Prompt maximum wait (ms; 0 = indefinite)" << "int"
                               << QJsonValue(10000) << 0 << 600000;
    QTest::newRow("modemPacket") << true << "modemPacket" << "X/Ymodem packet size" << "enum" << QJsonValue("1024")
                                 << 0 << 1000000;
    QTest::newRow("altNumbers") << false << "altNumbers" << "Alt+number changes tab (takes Alt+1…9 from the terminal)"
                                << "bool" << QJsonValue(false) << 0 << 1000000;
    QTest::newRow("inactivitySeconds") << false << "inactivitySeconds" << "Inactivity indication after seconds"
                                       << "int" << QJsonValue(5) << 1 << 999;
    QTest::newRow("quotation") << false << "quotation" << "Quotation prefix" << "string" << QJsonValue("> ") << 0
                               << 1000000;
    QTest::newRow("tftpPort") << false << "tftpPort" << "UDP listen port" << "int" << QJsonValue(1069) << 1 << 65535;
}

void FieldTablesTest::sampleRowsCarryTheirExactTexts()
{
    QFETCH(bool, session);
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(QString, type);
    QFETCH(QJsonValue, defaultValue);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    const QList<Field> rows = session ? sessionFields() : globalFields();
    const Field *row = findRow(rows, key);
    QVERIFY2(row, qPrintable("no field " + key));
    QCOMPARE(row->label, label);
    QCOMPARE(row->type, type);
    QCOMPARE(row->defaultValue, defaultValue);
    QCOMPARE(row->minimum, minimum);
    QCOMPARE(row->maximum, maximum);
}

void FieldTablesTest::wordDelimitersAreTheTwentySevenCharacters()
{
    const QList<Field> rows = sessionFields();
    const Field *row = findRow(rows, "wordDelimiters");
    QVERIFY(row);
    // Comparing the hex form makes the space, the quotes and the backslash plain to see in a
    // failure message. The order of the characters counts as well as the set.
    QCOMPARE(row->defaultValue.toString().toLatin1().toHex(' '),
             QByteArray("20 60 7e 21 40 23 24 25 5e 26 2a 28 29 2b 3d 3a 3b 2c 3f 5b 5d 7b 7d 7c 5c 22 27"));
}

void FieldTablesTest::userNameDefaultFollowsTheEnvironment_data()
{
    // An invalid QVariant stands for an unset variable and QVariant("") for one set to nothing.
    // The third row depends on the difference: USER set to nothing gives an empty name, and only
    // an unset USER lets USERNAME through.
    QTest::addColumn<QVariant>("user");      // null QVariant: unset
    QTest::addColumn<QVariant>("userName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("USER wins") << QVariant("alice") << QVariant("bob") << "alice";
    QTest::newRow("USER unset falls back") << QVariant() << QVariant("bob") << "bob";
    QTest::newRow("USER empty stays empty") << QVariant("") << QVariant("bob") << "";
    QTest::newRow("both unset") << QVariant() << QVariant() << "";
}

void FieldTablesTest::userNameDefaultFollowsTheEnvironment()
{
    QFETCH(QVariant, user);
    QFETCH(QVariant, userName);
    QFETCH(QString, expected);
    // Both guards must exist before the first change, so that they record the real environment.
    // Their destructors also run when a failed check returns early, which keeps later tests from
    // seeing the names set here.
    EnvGuard userGuard("USER");
    EnvGuard userNameGuard("USERNAME");
    if (user.isValid())
        qputenv("USER", user.toString().toUtf8());
    else
        qunsetenv("USER");
    if (userName.isValid())
        qputenv("USERNAME", userName.toString().toUtf8());
    else
        qunsetenv("USERNAME");
    // The table has to be built after the variables are set, because the default under test is
    // worked out from the environment.
    const QList<Field> rows = sessionFields();
    const Field *row = findRow(rows, "username");
    QVERIFY(row);
    QCOMPARE(row->defaultValue.toString(), expected);
}

// The expected paths are asked of Qt at run time, so the test holds on each platform and for each
// account. Both TFTP directories start at the downloads location, whereas a session's upload
// directory starts at home.
void FieldTablesTest::directoriesDefaultToHomeAndDownloads()
{
    const QList<Field> rows = sessionFields();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QCOMPARE(findRow(rows, "workingDirectory")->defaultValue.toString(), QDir::homePath());
    QCOMPARE(findRow(rows, "uploadDirectory")->defaultValue.toString(), QDir::homePath());
    QCOMPARE(findRow(rows, "downloadDirectory")->defaultValue.toString(), downloads);
    const QList<Field> global = globalFields();
    QCOMPARE(findRow(global, "tftpUpload")->defaultValue.toString(), downloads);
    QCOMPARE(findRow(global, "tftpDownload")->defaultValue.toString(), downloads);
}

void FieldTablesTest::everyCallBuildsAFreshList()
{
    QList<Field> first = sessionFields();
    const QList<Field> second = sessionFields();
    // Changing the label through one list must not show in a list taken earlier, nor in one taken
    // afterwards; both must still begin with "Protocol".
    first[0].label = "changed";
    QCOMPARE(second.at(0).label, QString("Protocol"));
    QCOMPARE(sessionFields().at(0).label, QString("Protocol"));
}

void FieldTablesTest::globalKeysDoNotOverlapSessionKeys()
{
    QSet<QString> sessionKeys;
    for (const Field &row : sessionFields())
        sessionKeys.insert(row.key);
    for (const Field &row : globalFields())
        QVERIFY2(!sessionKeys.contains(row.key), qPrintable(row.key));
}

namespace {

// A changed value is expected to be held when its field has at least one of these bits.
// Destination and Trigger are left out on purpose, since they count only under conditions that
// whatArrivesIsHeldByWhatItsFieldDeclares() works out for itself.
const unsigned heldEffects = Effect::RunsHere | Effect::LocalPath | Effect::Guard | Effect::Opens | Effect::Secret;

// The kinds whose tables are walked key by key through fieldsOf(). A new kind has to be added here
// before its keys are checked.
const QStringList recordKinds{"document", "global", "session", "command", "keymap", "credential",
                              "buttonBar", "snapshot", "workspace", "group", "tab"};

// A value a hostile file would bring: off the safe value for a safeguard, somewhere
// else for a destination, something to run for the rest.
QJsonValue hostileValue(const Field &field)
{
    // For a Guard or Opens field the value must differ from the safe value; for other fields it
    // must differ from the default. An int with safe value 0 becomes 1000, while one without these
    // bits and with default 5 becomes 6.
    const bool guard = field.effects & (Effect::Guard | Effect::Opens);
    if (field.type == "bool")
        return guard ? !field.safe.toBool() : !field.defaultValue.toBool();
    if (field.type == "int")
        return guard ? field.safe.toInteger() + 1000 : QJsonValue(field.defaultValue.toInteger() + 1);
    if (field.type == "enum") {
        // Takes the first choice that counts as a change. A safeguard may have several safe
        // values, given as an array, and then the choice must be outside all of them. If no choice
        // qualifies, the function goes on to the text values below.
        for (const QString &choice : field.choices) {
            const bool safe = field.safe.isArray() ? field.safe.toArray().contains(choice) : field.safe == choice;
            if (guard ? !safe : choice != field.defaultValue.toString())
                return choice;
        }
    }
    // Tested before LocalPath, so a field with both bits gets a host name and not a path.
    if (field.effects & Effect::Destination)
        return "elsewhere.example";
    if (field.effects & Effect::LocalPath)
        return "/tmp/elsewhere";
    return "touch /tmp/owned";
}

} // namespace

// A key that declares nothing could arrive from another computer unexamined.
void FieldTablesTest::everyFieldAndRecordKeyDeclaresWhatItCanDo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    for (const QString &kind : recordKinds) {
        for (const Field &row : fieldsOf(kind))
            QTest::addRow("%s %s", qPrintable(kind), qPrintable(row.key)) << kind << row.key;
    }
}

void FieldTablesTest::everyFieldAndRecordKeyDeclaresWhatItCanDo()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    const QList<Field> rows = fieldsOf(kind);
    const Field *row = findRow(rows, key);
    QVERIFY(row);
    // These two bits do not count as an effect. A row with nothing but ThisComputer or State fails
    // the next check, just like a row with no bits at all.
    const unsigned where = Effect::ThisComputer | Effect::State;
    QVERIFY2(row->effects & ~where, "declares no effect");
    // Inert may be combined only with the two bits above: Inert with State passes, Inert with
    // Secret fails.
    QVERIFY2(!(row->effects & Effect::Inert) || !(row->effects & ~unsigned(Effect::Inert | where)),
             "inert and something else");
    if (row->effects & heldEffects && kind != "command" && kind != "keymap")
        QVERIFY2(!row->what.isEmpty(), "a question could not name it");
    // hostileValue() and the gate test both start from the safe value, so a safeguard without one
    // could not be tried out at all.
    if (row->effects & (Effect::Guard | Effect::Opens))
        QVERIFY2(!row->safe.isUndefined() && !row->safe.isNull(), "a safeguard without its safe value");
    // A field that holds nested records names their kind, and that kind must have a table of its
    // own, or the nested keys would be declared nowhere.
    if (!row->records.isEmpty())
        QVERIFY2(!fieldsOf(row->records).isEmpty(), "holds records no table declares");
}

void FieldTablesTest::everyKeyOfAStoredRecordIsDeclared()
{
    const QList<Field> session = sessionRecordFields();
    const QJsonObject record = defaultSession();
    for (auto it = record.begin(); it != record.end(); ++it)
        QVERIFY2(findRow(session, it.key()), qPrintable(it.key()));
    // Asked for by name, so the check does not depend on whether defaultSession() writes this key.
    QVERIFY(findRow(session, "knownHostsFile"));
    // The keys that stay on each computer are the declared ones.
    const QStringList local = thisComputerKeys();
    QVERIFY(local.contains("rloginClientUser") && local.contains("proxyCommand") && local.contains("id"));
    QVERIFY(!local.contains("host") && !local.contains("sshOptions"));
    // For credentials the whole list is fixed, order included, whereas the session list above is
    // only sampled. Another credential key that stays on its computer must be added here.
    QCOMPARE(thisComputerKeys("credential"), (QStringList{"id", "keyFile", "hasSecret"}));
}

// The first protocol a field acts on: a field of the RLogin page is tried on RLogin.
QString protocolFor(const Field &field)
{
    // The list needs a name, because the loop below walks the choices inside one of its rows. The
    // result is a null string when the field acts on no protocol.
    const QList<Field> fields = sessionFields();
    for (const QString &protocol : findRow(fields, "protocol")->choices) {
        if (fieldActsOn(field, protocol))
            return protocol;
    }
    return QString();
}

// Every field, walked through the gate: a hostile value of a field that can do
// something is held, an inert one arrives; a destination change is held once the
// session bears a secret.
void FieldTablesTest::whatArrivesIsHeldByWhatItsFieldDeclares_data()
{
    QTest::addColumn<bool>("global");
    QTest::addColumn<QString>("key");
    for (const Field &row : sessionRecordFields()) {
        // The test overwrites the key it is given, and with another id the two documents would no
        // longer describe the same session.
        if (row.key != "id")
            QTest::addRow("session %s", qPrintable(row.key)) << false << row.key;
    }
    for (const Field &row : fieldsOf("global"))
        QTest::addRow("global %s", qPrintable(row.key)) << true << row.key;
}

// Passes the gate a document before and after one key changes, and compares whether anything was
// held with what the effect bits of the field predict. Global keys get one round. Session keys get
// two, the second with a logon secret in the session, because a changed destination counts only
// then.
void FieldTablesTest::whatArrivesIsHeldByWhatItsFieldDeclares()
{
    QFETCH(bool, global);
    QFETCH(QString, key);
    const QList<Field> rows = global ? fieldsOf("global") : sessionRecordFields();
    const Field row = *findRow(rows, key);
    const QJsonValue hostile = hostileValue(row);
    // A safeguard starts from its safe value, so that moving off it is a change.
    const QJsonValue safe = row.safe.isArray() ? row.safe.toArray().first() : row.safe;
    if (global) {
        // The starting document holds the safe value when the field has one and is otherwise
        // empty, so that the hostile value is the only difference between the two.
        const HeldItems held =
            settingsGate(QJsonObject{{"global", safe.isUndefined() ? QJsonObject() : QJsonObject{{key, safe}}}},
                         QJsonObject{{"global", QJsonObject{{key, hostile}}}});
        // A switch of what the command window's send reaches is held as the act of
        // that trigger; a bar choice reaches nothing where no bar is.
        const bool reaches = row.effects & Effect::Trigger && row.type != "string";
        QCOMPARE(!held.isEmpty(), bool(row.effects & heldEffects) || reaches);
        return;
    }
    // A reference names a credential that exists, so that it is sent.
    const QJsonArray credentials{QJsonObject{{"id", "c-1"}, {"name", hostile}, {"username", "u"}}};
    // The protocol is one the field acts on, so that the setting matters to this session. Where
    // the field has a safe value it then replaces whatever this record holds under the same key.
    QJsonObject plain{{"id", "s-1"}, {"name", "S"}, {"host", "h.example"}, {"port", 2222},
                      {"protocol", protocolFor(row)}};
    if (!safe.isUndefined())
        plain.insert(key, safe);
    QJsonObject changed = plain;
    changed.insert(key, hostile);
    // Both documents get the same credentials, so whatever the gate holds comes from the change in
    // the session.
    const auto document = [&credentials](const QJsonObject &session) {
        return QJsonObject{{"sessions", QJsonArray{session}}, {"credentials", credentials}};
    };
    HeldItems held = settingsGate(document(plain), document(changed));
    // In this round a field whose only effect is Destination must pass without being held. On
    // failure the message lists what the gate held.
    QVERIFY2(!held.isEmpty() == bool(row.effects & heldEffects), qPrintable(importLines(held.all()).join(" / ")));

    // Logon pairs go out on every protocol.
    QJsonObject bearing = plain;
    // Added to the record before the copy is taken, so the secret is present on both sides and is
    // not itself the change. The hostile value goes in last, and so replaces this text when
    // expectSend is the key being tried.
    bearing.insert("expectSend", "Password:\thunter2\\r");
    changed = bearing;
    changed.insert(key, hostile);
    held = settingsGate(document(bearing), document(changed));
    // Who a session logs in as is not where its secrets go.
    const bool moves = row.effects & Effect::Destination && key != "username";
    // The same expectation as in the first round, widened by moves: a field with Destination
    // alone, not held before, must be held now that a secret would follow it to the new place.
    QVERIFY2(!held.isEmpty() == bool(row.effects & heldEffects || moves),
             qPrintable(importLines(held.all()).join(" / ")));
}

// Supplies a main() that runs the class without a GUI application. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(FieldTablesTest)
#include "tst_fields.moc"
