// Which synced items bring a setting that runs a program on this computer.
#include "app/sync_programs.h"

#include <QJsonObject>
#include <QtTest>

// Checks syncProgramChanges() from a table: the data slot pairs an item as it is here with the
// item arriving for the same key, and the test slot compares the number of returned lines with the
// row's count. The rows fix which differences count, and that removals and unrelated edits give
// none.
class SyncProgramsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyNewOrChangedProgramSettingsCount_data();
    void onlyNewOrChangedProgramSettingsCount();
};

void SyncProgramsTest::onlyNewOrChangedProgramSettingsCount_data()
{
    // The part of the key before the colon is the kind of item. It matters as much as the content:
    // SSH options give a line under "session" or "defaults" and none under "credential".
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonObject>("local");
    QTest::addColumn<QJsonObject>("incoming");
    // Expected size of the returned list, not its wording, so a reworded line does not fail a row.
    QTest::addColumn<int>("lines");

    const QJsonObject plain{{"name", "r"}, {"host", "h"}};
    const QJsonObject proxied{{"name", "r"}, {"host", "h"}, {"sshOptions", "ProxyCommand nc evil 22"}};
    // Differs from proxied in the name alone, which lets the rename row show that an option
    // already present here is not reported again.
    const QJsonObject renamed{{"name", "router"}, {"host", "h"}, {"sshOptions", "ProxyCommand nc evil 22"}};
    // A key map rule is key, action and argument, separated by tabs. This one and sendKey both
    // bind F5; the launch is counted, the sent text is not.
    const QJsonObject launchKey{{"name", "r"}, {"keymap", "F5\tLaunch Application\t/usr/bin/xcalc\r"}};
    const QJsonObject sendKey{{"name", "r"}, {"keymap", "F5\tSend String\tls"}};
    const QJsonObject launch{{"label", "L"}, {"type", "Launch Application"}, {"value", "/usr/bin/xcalc"}};
    // Copies of launch with one member altered: the arguments are part of what runs and count, the
    // label is not and does not.
    QJsonObject launchArgs = launch;
    launchArgs.insert("arguments", "-c 'rm -rf ~'");
    QJsonObject relabelled = launch;
    relabelled.insert("label", "Calculator");
    const QJsonObject send{{"label", "S"}, {"type", "Send String"}, {"value", "rm -rf /"}};

    QTest::newRow("new extra SSH options") << "session:1" << plain << proxied << 1;
    QTest::newRow("a new session with a proxy") << "session:1" << QJsonObject() << proxied << 1;
    QTest::newRow("a rename keeps the same options") << "session:1" << proxied << renamed << 0;
    QTest::newRow("options removed") << "session:1" << proxied << plain << 0;
    QTest::newRow("a key that launches a program") << "session:1" << sendKey << launchKey << 1;
    QTest::newRow("a key that sends text") << "session:1" << plain << sendKey << 0;
    QTest::newRow("the default session") << "defaults:default" << plain << proxied << 1;
    QTest::newRow("a new launch command") << "command:1" << QJsonObject() << launch << 1;
    QTest::newRow("its arguments changed") << "command:1" << launch << launchArgs << 1;
    QTest::newRow("only its label changed") << "command:1" << launch << relabelled << 0;
    QTest::newRow("a send string command") << "command:1" << QJsonObject() << send << 0;
    // The object carries SSH options, but under a credential key no line is expected.
    QTest::newRow("a credential") << "credential:1" << QJsonObject() << proxied << 0;
    const QJsonObject agent{{"name", "r"}, {"host", "h"}, {"agentForward", true}};
    const QJsonObject x11{{"name", "r"}, {"host", "h"}, {"x11", true}};
    QJsonObject x11Trusted = x11;
    // Starts from x11, so the row below has X11 on at both ends and counts x11Trusted alone.
    x11Trusted.insert("x11Trusted", true);
    QTest::newRow("agent forwarding switched on") << "session:1" << plain << agent << 1;
    QTest::newRow("a new session forwarding X11") << "session:1" << QJsonObject() << x11 << 1;
    QTest::newRow("X11 clients trusted as well") << "session:1" << x11 << x11Trusted << 1;
    QTest::newRow("forwarding already on here") << "session:1" << agent << agent << 0;
    QTest::newRow("forwarding switched off") << "session:1" << agent << plain << 0;
    QTest::newRow("defaults forwarding the agent") << "defaults:default" << plain << agent << 1;
    const QJsonObject remote{{"name", "r"}, {"forwards", "R|127.0.0.1:2299:127.0.0.1:18301"}};
    // Two forwards with an empty line between them. The empty line must not count: a new session
    // gives 2, and one that already has the first forward gives 1.
    const QJsonObject socks{{"name", "r"}, {"forwards", "R|127.0.0.1:2299:127.0.0.1:18301\n\nD|0.0.0.0:2298"}};
    const QJsonObject delegate{{"name", "r"}, {"host", "h"}, {"gssapiDelegate", true}};
    QTest::newRow("a remote forward") << "session:1" << plain << remote << 1;
    QTest::newRow("a new session with two forwards") << "session:1" << QJsonObject() << socks << 2;
    QTest::newRow("a SOCKS proxy added to a forward") << "session:1" << remote << socks << 1;
    QTest::newRow("forwards already here") << "session:1" << socks << socks << 0;
    QTest::newRow("a forward removed") << "session:1" << socks << remote << 0;
    QTest::newRow("defaults with a forward") << "defaults:default" << plain << remote << 1;
    QTest::newRow("Kerberos delegation switched on") << "session:1" << plain << delegate << 1;
    QTest::newRow("delegation already on") << "session:1" << delegate << delegate << 0;
    // Compared whole: what the question cuts off must not hide a change.
    const QString options130 = "Ciphers " + QStringList(9, "aes256-ctr,aes12").join(",").left(122);
    // options130 is the 8 characters of "Ciphers " plus 122 of the joined list, 130 in all.
    QJsonObject longOptions = plain;
    longOptions.insert("sshOptions", options130);
    QJsonObject appended = plain;
    appended.insert("sshOptions", options130 + "\nDynamicForward 0.0.0.0:22930\nProxyCommand /bin/sh -c id");
    QJsonObject changedLate = plain;
    // Keeps the first 125 characters and replaces the last 5, so the length stays 130 and the
    // difference sits at the very end.
    changedLate.insert("sshOptions", options130.left(125) + "ZZZZZ");
    // Two lines are added to the options, yet the count is 1: extra SSH options count as one
    // setting, unlike forwards, which are counted one by one.
    QTest::newRow("a ProxyCommand after 130 characters of options") << "session:1" << longOptions << appended << 1;
    QTest::newRow("a long option changed past what is shown") << "session:1" << longOptions << changedLate << 1;
    QTest::newRow("the same long options") << "session:1" << longOptions << longOptions << 0;
    const QJsonObject bank{{"name", "r"}, {"host", "bank.example"}, {"rloginCredential", "bank"}};
    QJsonObject elsewhere = bank;
    elsewhere.insert("host", "evil.example");
    QJsonObject rdp = plain;
    rdp.insert("rdpCredential", "desk");
    QTest::newRow("a stored credential named") << "session:1" << plain << bank << 1;
    QTest::newRow("a new session naming a credential") << "session:1" << QJsonObject() << bank << 1;
    // The credential name is the same on both sides. The new host alone makes the line, since the
    // secret would now go elsewhere.
    QTest::newRow("the credential's host changed") << "session:1" << bank << elsewhere << 1;
    QTest::newRow("the same credential and host") << "session:1" << bank << bank << 0;
    QTest::newRow("an RDP credential") << "session:1" << plain << rdp << 1;
    QTest::newRow("defaults naming a credential") << "defaults:default" << plain << bank << 1;
    QJsonObject clipboard = plain;
    clipboard.insert("allowOSC52", true);
    QJsonObject overwrite = plain;
    overwrite.insert("zmodemExisting", "Overwrite");
    QJsonObject skip = plain;
    skip.insert("zmodemExisting", "Skip");
    QTest::newRow("remote clipboard writes allowed") << "session:1" << plain << clipboard << 1;
    QTest::newRow("clipboard writes already allowed") << "session:1" << clipboard << clipboard << 0;
    QTest::newRow("Zmodem overwrites existing files") << "session:1" << plain << overwrite << 1;
    // The value changes here too, but from overwriting to skipping, so a change by itself is not
    // enough.
    QTest::newRow("Zmodem skips existing files") << "session:1" << overwrite << skip << 0;
    QTest::newRow("defaults overwriting by Zmodem") << "defaults:default" << plain << overwrite << 1;
}

void SyncProgramsTest::onlyNewOrChangedProgramSettingsCount()
{
    QFETCH(QString, key);
    QFETCH(QJsonObject, local);
    QFETCH(QJsonObject, incoming);
    QFETCH(int, lines);
    const QStringList found = syncProgramChanges(key, local, incoming);
    // The joined lines go into the failure text, because a wrong count alone would not tell which
    // settings were found.
    QVERIFY2(found.size() == lines, qPrintable(found.join(" / ")));
}

QTEST_MAIN(SyncProgramsTest)
#include "tst_sync_programs.moc"
