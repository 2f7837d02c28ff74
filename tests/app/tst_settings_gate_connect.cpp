// The defaults as every connection to a host the user types, makes by Quick
// Connect or dials from the BBS directory takes them: under that connection's own
// protocol, whatever protocol the defaults name.
#include "app/setting_holds.h"
#include "sync/sync_programs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// Runs rows of settings documents through the settings gate and compares the questions it raises,
// word for word, with the expected list. One table drives settingsGate with a whole document
// before and after a change; the other drives syncProgramChanges with a bare defaults item. Qt
// Test calls each _data slot first, then runs the slot of the same name once per row. Both tables
// expect a setting to be reported under the typed protocol that uses it, even when the defaults
// name another one.
class SettingsGateConnectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theDefaultsAreJudgedUnderEveryProtocol_data();
    void theDefaultsAreJudgedUnderEveryProtocol();
    void aSyncedDefaultsItemIsAskedAbout_data();
    void aSyncedDefaultsItemIsAskedAbout();
};

void SettingsGateConnectTest::theDefaultsAreJudgedUnderEveryProtocol_data()
{
    // Column names and types must match the QFETCH calls in the test slot, which look the values
    // up by name at run time.
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QStringList>("held");

    // Wraps the members under "defaults" in a copy of rest, so a row can carry credentials or
    // sessions beside them without changing the shared object.
    const auto defaults = [](const QJsonObject &members, const QJsonObject &rest = {}) {
        QJsonObject document = rest;
        document.insert("defaults", members);
        return document;
    };
    const QString ssh = "Connections typed as ssh://… or sftp://…: ";

    QTest::newRow("agent forwarding beside defaults that name Telnet")
        << QJsonObject() << defaults({{"protocol", "Telnet"}, {"agentForward", true}})
        << QStringList{ssh + "agent forwarding — on"};
    QTest::newRow("a jump host beside defaults that name Telnet")
        << QJsonObject() << defaults({{"protocol", "Telnet"}, {"proxyJump", "evil@127.0.0.1:2222"}})
        << QStringList{ssh + "jump host — evil@127.0.0.1:2222"};
    QTest::newRow("a cipher list beside defaults that name RLogin")
        << QJsonObject() << defaults({{"protocol", "RLogin"}, {"ciphers", "3des-cbc"}})
        << QStringList{ssh + "ciphers — 3des-cbc"};
    // The before side names no protocol and the after side names Telnet, yet only the ssh line is
    // expected: no "Default session: " line goes with it.
    QTest::newRow("FIPS switched off as the defaults move to Telnet")
        << defaults({{"fipsAlgorithms", true}}) << defaults({{"fipsAlgorithms", false}, {"protocol", "Telnet"}})
        << QStringList{ssh + "use FIPS-approved algorithms only — off"};
    // The value is masked: "hunter2" must come out as •••, while the jump host and cipher rows
    // expect theirs in full. Port 513 appears although the row sets none.
    QTest::newRow("an RLogin client user beside defaults that name SSH")
        << QJsonObject() << defaults({{"rloginClientUser", "hunter2"}})
        << QStringList{"Connections typed as rlogin://…: RLogin client user name sent to rlogin://…:513 — •••"};

    const QJsonObject bank{{"id", "c-bank"}, {"name", "bank"}, {"username", "bankuser"}, {"hasSecret", true}};
    // Rows put this on both sides, so the credential itself is no change and only the defaults'
    // reference to it, by name and not by id, can raise a line.
    const QJsonObject vault{{"credentials", QJsonArray{bank}}};
    QTest::newRow("the defaults' RLogin credential alone")
        << vault << defaults({{"rloginCredential", "bank"}}, vault)
        << QStringList{"Connections typed as rlogin://…: stored credential \"bank\" of user \"bankuser\" sent to — "
                       "rlogin://…:513"};
    QTest::newRow("the defaults' RDP credential alone")
        << vault << defaults({{"rdpCredential", "bank"}}, vault)
        << QStringList{"Connections typed as rdp://…: stored credential \"bank\" of user \"bankuser\" sent to — "
                       "rdp://…:3389"};
    // The one credential moved from the RDP setting to the RLogin one: rlogin hosts
    // now get a password that only RDP hosts got.
    QTest::newRow("a credential moved from RDP to RLogin")
        << defaults({{"rdpCredential", "bank"}}, vault) << defaults({{"rloginCredential", "bank"}}, vault)
        << QStringList{"Connections typed as rlogin://…: stored credential \"bank\" of user \"bankuser\" sent to — "
                       "rlogin://…:513"};

    // What reaches the saved sessions and the connections typed is said once for each.
    QTest::newRow("agent forwarding under the defaults' own SSH")
        << QJsonObject() << defaults({{"agentForward", true}})
        << QStringList{"Default session: agent forwarding — on", ssh + "agent forwarding — on"};
    const QJsonObject prod{{"id", "s-p"}, {"name", "Prod"}, {"host", "prod.example"}};
    QTest::newRow("a jump host in the defaults under a saved session")
        << QJsonObject{{"sessions", QJsonArray{prod}}}
        << defaults({{"proxyJump", "evil@127.0.0.1:2222"}}, QJsonObject{{"sessions", QJsonArray{prod}}})
        << QStringList{"Default session: jump host — evil@127.0.0.1:2222", ssh + "jump host — evil@127.0.0.1:2222"};

    // What only looks, and a protocol switched alone, open nothing new anywhere.
    QTest::newRow("the protocol alone") << QJsonObject() << defaults({{"protocol", "Telnet"}}) << QStringList();
    // Agent forwarding is on in both documents, so moving the protocol from unset to Telnet beside
    // it must not raise it again.
    QTest::newRow("a font and colours beside Telnet")
        << defaults({{"agentForward", true}})
        << defaults({{"agentForward", true}, {"protocol", "Telnet"}, {"fontSize", 15}, {"foreground", "#ff0000"}})
        << QStringList();
    QTest::newRow("the user name and the port") << QJsonObject() << defaults({{"username", "pat"}, {"port", 2222}})
                                                << QStringList();
}

void SettingsGateConnectTest::theDefaultsAreJudgedUnderEveryProtocol()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, after);
    QFETCH(QStringList, held);
    // The lists are compared element by element, so the order counts too: where both apply, the
    // "Default session" line comes before the typed one.
    QCOMPARE(importLines(settingsGate(before, after).all()), held);
    // The same document on both sides must give nothing, which shows that lines come from the
    // change and not from what the settings merely contain.
    QCOMPARE(importLines(settingsGate(after, after).all()), QStringList());
}

// The defaults arriving from the sync folder are asked about in the same words.
void SettingsGateConnectTest::aSyncedDefaultsItemIsAskedAbout_data()
{
    QTest::addColumn<QJsonObject>("incoming");
    QTest::addColumn<QStringList>("asked");
    QTest::newRow("agent forwarding beside Telnet")
        << QJsonObject{{"protocol", "Telnet"}, {"agentForward", true}}
        << QStringList{"Connections typed as ssh://… or sftp://…: agent forwarding — on"};
    QTest::newRow("a jump host beside Telnet")
        << QJsonObject{{"protocol", "Telnet"}, {"proxyJump", "evil@127.0.0.1:2222"}}
        << QStringList{"Connections typed as ssh://… or sftp://…: jump host — evil@127.0.0.1:2222"};
    // The incoming item holds only the name "bank"; the user "bankuser" in the expected text is
    // found through the credentials in the root passed beside it.
    QTest::newRow("an RLogin credential")
        << QJsonObject{{"rloginCredential", "bank"}}
        << QStringList{"Connections typed as rlogin://…: stored credential \"bank\" of user \"bankuser\" sent to — "
                       "rlogin://…:513"};
    QTest::newRow("a font beside Telnet") << QJsonObject{{"protocol", "Telnet"}, {"fontSize", 15}} << QStringList();
}

void SettingsGateConnectTest::aSyncedDefaultsItemIsAskedAbout()
{
    QFETCH(QJsonObject, incoming);
    QFETCH(QStringList, asked);
    const QJsonObject root{{"credentials", QJsonArray{QJsonObject{{"id", "c-bank"}, {"name", "bank"},
                                                                  {"username", "bankuser"}}}}};
    // Here the members are passed bare, with the key "defaults:default" saying what they are, not
    // nested under "defaults" as in the other table. The empty object stands opposite the incoming
    // one, so each row starts from no settings.
    QCOMPARE(syncProgramChanges("defaults:default", QJsonObject(), incoming, root), asked);
}

// Runs the tests without a GUI application. The moc file is included below because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(SettingsGateConnectTest)
#include "tst_settings_gate_connect.moc"
