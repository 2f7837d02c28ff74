#include "app/fields.h"

#include <QDir>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

namespace {

QMap<QString, int> countTypes(const QList<Field> &rows)
{
    QMap<QString, int> counts;
    for (const Field &row : rows)
        ++counts[row.type];
    return counts;
}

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
    explicit EnvGuard(const char *name) : name(name), wasSet(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {}
    ~EnvGuard()
    {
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

class FieldTablesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tablesHaveTheirSizeEndsAndTypeCounts_data();
    void tablesHaveTheirSizeEndsAndTypeCounts();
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
};

void FieldTablesTest::tablesHaveTheirSizeEndsAndTypeCounts_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("typeCounts");
    QTest::newRow("session") << true << 118 << "protocol" << "kermitAutoStart"
                             << "bool=46 color=3 directory=3 enum=14 file=5 font=1 int=14 multiline=6 string=26";
    QTest::newRow("global") << false << 29 << "theme" << "autosave"
                            << "bool=13 directory=3 enum=4 file=1 int=6 string=2";
}

void FieldTablesTest::tablesHaveTheirSizeEndsAndTypeCounts()
{
    QFETCH(bool, session);
    QFETCH(int, size);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, typeCounts);
    const QList<Field> rows = session ? sessionFields() : globalFields();
    QCOMPARE(rows.size(), size);
    QCOMPARE(rows.first().key, first);
    QCOMPARE(rows.last().key, last);
    QStringList counts;
    const QMap<QString, int> byType = countTypes(rows);
    for (auto it = byType.begin(); it != byType.end(); ++it)
        counts << it.key() + "=" + QString::number(it.value());
    QCOMPARE(counts.join(' '), typeCounts);
}

void FieldTablesTest::everyRowIsUniqueAndConsistent_data()
{
    QTest::addColumn<bool>("session");
    QTest::newRow("session") << true;
    QTest::newRow("global") << false;
}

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
        QVERIFY2(row.choiceValues.isEmpty(), qPrintable(row.key));
        if (row.type == "enum") {
            QVERIFY2(row.choices.contains(row.defaultValue.toString()), qPrintable(row.key));
        } else {
            QVERIFY2(row.choices.isEmpty(), qPrintable(row.key));
        }
        if (row.type == "int") {
            QVERIFY2(row.defaultValue.isDouble(), qPrintable(row.key));
            const int value = row.defaultValue.toInt();
            QVERIFY2(value >= row.minimum && value <= row.maximum, qPrintable(row.key));
        } else {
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
        if (row.group == "General")
            general << row.key;
        if (globalOrder.isEmpty() || globalOrder.last() != row.group)
            globalOrder << row.group;
    }
    QCOMPARE(general, QStringList({"theme", "confirmClose", "recentCount", "warnConnections"}));
    QCOMPARE(globalOrder, QStringList({"General", "General/Updates", "General/Sync", "General",
                                       "General/Startup", "General/Sessions", "Terminal/Tabs",
                                       "Terminal/Paste", "Terminal/Command Window", "TFTP Server",
                                       "Automation", "Configuration"}));
}

void FieldTablesTest::sampleRowsCarryTheirExactTexts_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonValue>("defaultValue");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("position");

    QTest::newRow("port") << true << "port" << "Port" << "int" << QJsonValue(22) << 1 << 65535 << 2;
    QTest::newRow("forwards") << true << "forwards"
                              << "Forwards: L|bind:port:host:port, R|bind:port:host:port, D|bind:port"
                              << "multiline" << QJsonValue("") << 0 << 1000000 << 20;
    QTest::newRow("baud") << true << "baud" << "Baud rate" << "int" << QJsonValue(38400) << 50 << 4000000 << 29;
    QTest::newRow("rdpSize") << true << "rdpSize" << "Remote desktop size" << "enum" << QJsonValue("Fit to tab")
                             << 0 << 1000000 << 43;
    QTest::newRow("scrollback") << true << "scrollback" << "Scrollback lines" << "int" << QJsonValue(10000) << 0
                                << 1024000 << 54;
    QTest::newRow("vgaFont") << true << "vgaFont" << "Use the built-in VGA font (8×16 bitmap, for BBSes)" << "bool"
                             << QJsonValue(false) << 0 << 1000000 << 58;
    QTest::newRow("background") << true << "background" << "Background" << "color" << QJsonValue("#111923") << 0
                                << 1000000 << 62;
    QTest::newRow("backspaceDelete") << true << "backspaceDelete" << "Backspace sends Delete" << "bool"
                                     << QJsonValue(true) << 0 << 1000000 << 74;
    QTest::newRow("pasteWait") << true << "pasteWait" << "Prompt maximum wait (ms; 0 = indefinite)" << "int"
                               << QJsonValue(10000) << 0 << 600000 << 87;
    QTest::newRow("modemPacket") << true << "modemPacket" << "X/Ymodem packet size" << "enum" << QJsonValue("1024")
                                 << 0 << 1000000 << 116;
    QTest::newRow("altNumbers") << false << "altNumbers" << "Alt+number changes tab (takes Alt+1…9 from the terminal)"
                                << "bool" << QJsonValue(false) << 0 << 1000000 << 15;
    QTest::newRow("inactivitySeconds") << false << "inactivitySeconds" << "Inactivity indication after seconds"
                                       << "int" << QJsonValue(5) << 1 << 999 << 16;
    QTest::newRow("quotation") << false << "quotation" << "Quotation prefix" << "string" << QJsonValue("> ") << 0
                               << 1000000 << 18;
    QTest::newRow("tftpPort") << false << "tftpPort" << "UDP listen port" << "int" << QJsonValue(1069) << 1 << 65535
                              << 22;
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
    QFETCH(int, position);
    const QList<Field> rows = session ? sessionFields() : globalFields();
    const Field &row = rows.at(position);
    QCOMPARE(row.key, key);
    QCOMPARE(row.label, label);
    QCOMPARE(row.type, type);
    QCOMPARE(row.defaultValue, defaultValue);
    QCOMPARE(row.minimum, minimum);
    QCOMPARE(row.maximum, maximum);
}

void FieldTablesTest::wordDelimitersAreTheTwentySevenCharacters()
{
    const QList<Field> rows = sessionFields();
    const Field *row = findRow(rows, "wordDelimiters");
    QVERIFY(row);
    QCOMPARE(row->defaultValue.toString().toLatin1().toHex(' '),
             QByteArray("20 60 7e 21 40 23 24 25 5e 26 2a 28 29 2b 3d 3a 3b 2c 3f 5b 5d 7b 7d 7c 5c 22 27"));
}

void FieldTablesTest::userNameDefaultFollowsTheEnvironment_data()
{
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
    const QList<Field> rows = sessionFields();
    const Field *row = findRow(rows, "username");
    QVERIFY(row);
    QCOMPARE(row->defaultValue.toString(), expected);
}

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

QTEST_GUILESS_MAIN(FieldTablesTest)
#include "tst_fields.moc"
