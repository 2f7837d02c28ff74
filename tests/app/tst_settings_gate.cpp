// The one gate every way in passes: whole settings documents before and after,
// judged by what the program would do with them.
#include "app/setting_holds.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// Takes the record by value, so the shared const records below stay as they are and a row gets a
// changed copy. Inserting under a key that exists replaces its value. Calls nest from the inside
// out: with(with(plain, "autoReconnect", true), "reconnectSeconds", 1) sets both keys on one copy.
QJsonObject with(QJsonObject record, const char *key, const QJsonValue &value)
{
    // The key is read as Latin-1, so keep keys passed here to plain ASCII; values go through
    // QJsonValue and may hold any text.
    record.insert(QLatin1String(key), value);
    return record;
}

// Wraps one tab in the smallest workspace the rows need: one group with one tab. The same shape
// sits under "workspace" in a snapshot and directly under "lastWorkspace".
QJsonObject workspaceOf(const QJsonObject &tab)
{
    return QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}};
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once for each row;
// whatAWayInLeavesOutIsNamed has no table and runs once. The gate tests compare the question's
// complete list of lines, so an extra, missing or reordered line fails just as a wrongly worded
// one does.
class SettingsGateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theWholeResultIsJudged_data();
    void theWholeResultIsJudged();
    void boardsAreJudgedAsTheyDial_data();
    void boardsAreJudgedAsTheyDial();
    void whatAWayInLeavesOutIsNamed();
    void aCredentialIsTheRecordANameResolvesTo_data();
    void aCredentialIsTheRecordANameResolvesTo();
};

// Each row streams the document before, the document after and the lines the question must show,
// in the order of the columns. An empty list is an expectation too: the change must pass without a
// question. Records shared by several rows are declared just ahead of them, so a row shows little
// besides its difference.
void SettingsGateTest::theWholeResultIsJudged_data()
{
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QStringList>("held");

    // The baseline session names no protocol, credential or command. A row that puts it on both
    // sides and changes one key therefore tests that key alone.
    const QJsonObject plain{{"id", "s-1"}, {"name", "S"}, {"host", "h.example"}};
    // Builds a document around one session, keeping whatever else is given in rest. A "sessions"
    // key in rest would be replaced, so a row that needs two sessions writes its array out itself,
    // as the twin row near the end does.
    const auto sessions = [](const QJsonObject &record, const QJsonObject &rest = {}) {
        QJsonObject document = rest;
        document.insert("sessions", QJsonArray{record});
        return document;
    };

    // Paste pacing sends pastes without the bracketed-paste markers.
    QTest::newRow("a line delay") << sessions(plain) << sessions(with(plain, "lineDelay", 1))
                                  << QStringList{"Session \"S\": ignore bracketed paste mode — line send delay 1"};
    // The value sits in the defaults and not in a session, so the line is headed "Default
    // session". The document before is empty: a setting that was absent counts as changed when it
    // arrives.
    QTest::newRow("a character delay in the defaults")
        << QJsonObject() << QJsonObject{{"defaults", QJsonObject{{"characterDelay", 5}}}}
        << QStringList{"Default session: ignore bracketed paste mode — character send delay 5"};
    // The third of the pacing settings, next to the two delays. The line names the setting behind
    // the effect and then its value, here the lone "$".
    QTest::newRow("a prompt to wait for") << sessions(plain) << sessions(with(plain, "pastePrompt", "$"))
                                          << QStringList{"Session \"S\": ignore bracketed paste mode — wait for "
                                                         "prompt between lines $"};
    // The counterpart of the line delay row: the same lineDelay of 1 arrives, but ignoreBracketed
    // is already true on both sides. The markers were not sent before either, so the effect is
    // unchanged and no line is due.
    QTest::newRow("pacing where bracketed paste is already off")
        << sessions(with(plain, "ignoreBracketed", true))
        << sessions(with(with(plain, "ignoreBracketed", true), "lineDelay", 1)) << QStringList();
    // The label describes the setting as it reads when on, and the value after the dash tells that
    // it is now off. Turning a setting off can thus be held just like turning one on.
    QTest::newRow("logs overwritten") << sessions(plain) << sessions(with(plain, "logAppend", false))
                                      << QStringList{"Session \"S\": append to the log instead of overwriting it — off"};
    QTest::newRow("the connection warning raised")
        << QJsonObject() << QJsonObject{{"global", QJsonObject{{"warnConnections", 500}}}}
        << QStringList{"Global settings: warn above this many connections — 500"};

    // What a key, a click or a timer does.
    QTest::newRow("reconnecting every second")
        << sessions(plain) << sessions(with(with(plain, "autoReconnect", true), "reconnectSeconds", 1))
        << QStringList{"Session \"S\": reconnect and log on again by itself after a failure — on",
                       "Session \"S\": seconds between automatic reconnects — 1"};
    // The session before has no mousePaste at all, and the new value "Right" is held. Compare the
    // row further down that goes from "Right" to "Middle" and expects nothing: the value arrived
    // at decides, not the mere fact of a change.
    QTest::newRow("a right-click that pastes") << sessions(plain) << sessions(with(plain, "mousePaste", "Right"))
                                               << QStringList{"Session \"S\": mouse button that types the clipboard "
                                                              "into the tab — Right"};
    QTest::newRow("Ctrl+V that pastes") << sessions(plain) << sessions(with(plain, "copyHotkeys", true))
                                        << QStringList{"Session \"S\": Ctrl+V types the clipboard into the tab — on"};
    QTest::newRow("local echo") << sessions(plain) << sessions(with(plain, "localEcho", true))
                                << QStringList{"Session \"S\": local echo (shows typed passwords on screen) — on"};
    QTest::newRow("Enter pressed once connected") << sessions(plain) << sessions(with(plain, "initialCR", true))
                                                  << QStringList{"Session \"S\": press Enter at the host as soon as "
                                                                 "connected — on"};
    // Both sides set mousePaste, so this is a real difference between the documents that still
    // needs no question.
    QTest::newRow("the middle button pasting again")
        << sessions(with(plain, "mousePaste", "Right")) << sessions(with(plain, "mousePaste", "Middle"))
        << QStringList();

    // A name is shown as a name: a line break in it starts no line of the question.
    QTest::newRow("a name with a line break")
        << QJsonObject()
        << sessions(with(with(plain, "name", "ok\n• Session \"Router\": nothing to see"), "remoteCommand", "id"))
        << QStringList{"Session \"ok\\n• Session \"Router\": nothing to see\": remote command — id"};

    // Any text that is not empty is typed, a lone CR included.
    QTest::newRow("an answerback of a lone CR") << sessions(plain) << sessions(with(plain, "answerback", "\r"))
                                                << QStringList{"Session \"S\": ENQ answerback — \\r"};
    // Two keys change here but one line is expected: the string is shown, and the interval of one
    // second gets no line of its own. The carriage return is written as \r so that it can be seen.
    QTest::newRow("an anti-idle CR") << sessions(plain)
                                     << sessions(with(with(plain, "idleString", "\r"), "idleSeconds", 1))
                                     << QStringList{"Session \"S\": anti-idle string — \\r"};
    // No idleSeconds is set in this row, and the string is held all the same. A single blank at
    // the end of a line would be invisible, so it is shown as ␠.
    QTest::newRow("an anti-idle blank") << sessions(plain) << sessions(with(plain, "idleString", " "))
                                        << QStringList{"Session \"S\": anti-idle string — ␠"};

    // Credentials: what a reference resolves to after every rename and deletion.
    const QJsonObject guest{{"id", "c-guest"}, {"name", "guest"}, {"username", "guest"}};
    // The id is what stays fixed through the rows below while the name changes. It lets the line
    // say both what the secret was stored as and what it is called now.
    const QJsonObject bank{{"id", "c-bank"}, {"name", "bank"}, {"username", "alice"}};
    // The session refers to its credential by name, "guest", not by id. Its own record stays the
    // same in the rename rows, so any line there comes from a change in the credentials.
    const QJsonObject visitor{{"id", "s-1"}, {"name", "Visitor"}, {"protocol", "RLogin"}, {"host", "guest.example"},
                              {"port", 513}, {"rloginCredential", "guest"}};
    const QJsonObject vault{{"credentials", QJsonArray{guest, bank}}};
    // After both renames c-guest is called "old guest" and c-bank is called "guest". The visitor's
    // reference "guest" therefore moves from c-guest to c-bank, and the user sent changes from
    // "guest" to "alice" although the session was never touched.
    const QJsonArray swapped{with(guest, "name", "old guest"), with(bank, "name", "guest")};
    // Shared by two rows that reach the same result by different routes. The wording differs from
    // a plain "stored credential" line because the record now carries another name than the one
    // the user stored it under.
    const QStringList bankToGuest{"Session \"Visitor\": the secret stored as \"bank\", now named \"guest\", of user "
                                  "\"alice\" sent to — rlogin://guest.example:513"};
    QTest::newRow("two renames") << sessions(visitor, vault)
                                 << sessions(visitor, QJsonObject{{"credentials", swapped}}) << bankToGuest;
    // Here c-guest is gone instead of renamed, and c-bank takes over the free name. The reference
    // resolves to the same record as after the two renames, so the line must be identical.
    QTest::newRow("a deletion and a rename")
        << sessions(visitor, vault)
        << sessions(visitor, QJsonObject{{"credentials", QJsonArray{with(bank, "name", "guest")}}}) << bankToGuest;
    // The visitor's "guest" still resolves to c-guest, and no session refers to the renamed
    // c-bank. A rename alone is not held; it has to change what some reference resolves to.
    QTest::newRow("a rename nobody names")
        << sessions(visitor, vault)
        << sessions(visitor, QJsonObject{{"credentials", QJsonArray{guest, with(bank, "name", "savings")}}})
        << QStringList();
    // SSH and Telnet send no stored credential.
    QTest::newRow("two renames under a Telnet session")
        << sessions(with(visitor, "protocol", "Telnet"), vault)
        << sessions(with(visitor, "protocol", "Telnet"), QJsonObject{{"credentials", swapped}}) << QStringList();
    QTest::newRow("an SSH session beside the defaults' RLogin credential")
        << QJsonObject{{"credentials", QJsonArray{bank}}, {"defaults", QJsonObject{{"rloginCredential", "bank"}}}}
        << sessions(plain, QJsonObject{{"credentials", QJsonArray{bank}},
                                       {"defaults", QJsonObject{{"rloginCredential", "bank"}}}})
        << QStringList();

    // A tab of a snapshot or of the last workspace without a saved session keeps
    // its own copy, which resolves its references like any session.
    const QJsonObject copyTab{{"profile", with(visitor, "name", "Board")}, {"savedId", ""}, {"connected", false}};
    // A snapshot is a named entry in an array with its workspace one level down, whereas the last
    // workspace is stored directly. Both places are covered because the copies have to be found at
    // different depths.
    const QJsonArray snapshots{QJsonObject{{"name", "morning"}, {"workspace", workspaceOf(copyTab)}}};
    // Each entry gives the document key, the wording expected in the line and the stored value.
    // The wording also goes into the row's name, so the two rows can be told apart in the test
    // output.
    const QList<std::tuple<const char *, const char *, QJsonValue>> holders{
        {"snapshots", "snapshot \"morning\"", snapshots}, {"lastWorkspace", "the last workspace", workspaceOf(copyTab)}};
    // Neither document has a "sessions" array, so the one possible source of the line is the copy
    // inside the holder. The holder is identical before and after; the swapped credentials alone
    // cause the question.
    for (const auto &[key, where, holder] : holders) {
        QTest::addRow("a rename onto the copy in %s", where)
            << QJsonObject{{key, holder}, {"credentials", vault.value("credentials")}}
            << QJsonObject{{key, holder}, {"credentials", swapped}}
            << QStringList{"Tab \"Board\" of " + QString::fromUtf8(where)
                           + ": the secret stored as \"bank\", now named \"guest\", of user \"alice\" sent to — "
                             "rlogin://guest.example:513"};
    }

    // Keys no table declares: nobody knows what they do.
    QTest::newRow("an undeclared global key")
        << QJsonObject{{"global", QJsonObject{{"theme", "Dark"}}}}
        << QJsonObject{{"global", QJsonObject{{"theme", "Dark"}, {"frobnicate", true}}}}
        << QStringList{"Global settings: setting unknown to this program \"frobnicate\" — on"};
    // Unlike "frobnicate" above, this key is known and has a label of its own, yet a new value is
    // held because it names a script to be run. When the same key goes through declaredOnly below,
    // it is dropped without being named.
    QTest::newRow("the script run again") << QJsonObject()
                                          << QJsonObject{{"global", QJsonObject{{"lastScript", "/tmp/x.py"}}}}
                                          << QStringList{"Global settings: script run again by Run Last Script Again "
                                                         "— /tmp/x.py"};

    // A key map line is judged by its action and text, and by the key that now runs it.
    const QJsonObject keys = with(plain, "keymap", "F5\tSend String\tls");
    // A rule is key, action and text parted by tabs. The question shows the whole rule on one line
    // with each tab written as \t, so the doubled backslashes in the expected text stand for two
    // visible characters.
    QTest::newRow("a key map rule's text") << sessions(keys) << sessions(with(plain, "keymap", "F5\tSend String\trm -rf ~"))
                                           << QStringList{"Session \"S\": key map rule — F5\\tSend String\\trm -rf ~"};
    // Action and text are unchanged, and only the key moves from F5 to F6. The rule is still held,
    // since pressing F6 now types something it did not type before.
    QTest::newRow("a key map rule moved to another key")
        << sessions(keys) << sessions(with(plain, "keymap", "F6\tSend String\tls"))
        << QStringList{"Session \"S\": key map rule — F6\\tSend String\\tls"};

    // Each capability once: a forward of a session and of its snapshot copy.
    const QJsonObject forwarded = with(plain, "forwards", "R|127.0.0.1:2299:127.0.0.1:22");
    // The copy keeps the session's name and its forward, so the same port forward appears twice in
    // the document after.
    const QJsonObject ownCopy{{"profile", forwarded}, {"savedId", ""}, {"connected", false}};
    // Two places carry the forward but one line is expected, headed by the session and not by the
    // tab of snapshot "night". Judging each place by itself would ask the same thing twice.
    QTest::newRow("a forward and its snapshot copy")
        << sessions(plain)
        << sessions(forwarded, QJsonObject{{"snapshots", QJsonArray{QJsonObject{{"name", "night"},
                                                                               {"workspace", workspaceOf(ownCopy)}}}}})
        << QStringList{"Session \"S\": port forward — R|127.0.0.1:2299:127.0.0.1:22"};
    // A serial session's device is where its logon pairs go; a jump host is no part of RLogin.
    const QJsonObject serial{{"id", "s-2"}, {"name", "Modem"}, {"protocol", "Serial"}, {"device", "/dev/ttyS0"},
                             {"expectSend", "login:\tadmin"}};
    // The pair itself does not change, but its destination does, so the line names the new device
    // and the pair sent there. The awaited text "login:" is shown, while the answer after the tab,
    // "admin", is masked as •••.
    QTest::newRow("a serial device") << sessions(serial) << sessions(with(serial, "device", "/dev/ttyUSB9"))
                                     << QStringList{"Session \"Modem\": logon pair sent to serial device /dev/ttyUSB9 — "
                                                    "\"login:\" → •••"};
    // The vault stands on both sides and the visitor already sends its credential to the same
    // address. The proxyJump added to it leaves that as it was, so nothing is asked.
    QTest::newRow("a jump host on RLogin") << sessions(visitor, vault)
                                           << sessions(with(visitor, "proxyJump", "jump.example"), vault)
                                           << QStringList();

    // A command or key-map rule that opens a session is judged as the session the
    // click opens: the defaults as they are then, with its URI laid over them.
    const QJsonObject owner{{"id", "c-bank"}, {"name", "bank"}, {"username", "bankuser"}};
    // The value is a complete URI and no session of that name exists in the rows that use this
    // record as it stands. The URI names no credential; what makes it matter is the RLogin
    // credential in the defaults.
    const QJsonObject mail{{"id", "cmd-mail"}, {"label", "Mail"}, {"type", "Connect Session"},
                           {"value", "rlogin://127.0.0.1:40513"}};
    const QJsonObject bankDefaults{{"rloginCredential", "bank"}};
    const QJsonArray bankVault{owner};
    // Puts the same URI behind a key instead of a command, so both ways of opening it can be
    // checked against the same ending, sentToMail. Just the heading in front of it differs.
    const QJsonObject mailRule = with(plain, "keymap", "F5\tConnect Session\trlogin://127.0.0.1:40513");
    const QString sentToMail = "stored credential \"bank\" of user \"bankuser\" sent to — rlogin://127.0.0.1:40513";
    // Every rlogin:// host the user types gets it as well.
    const QString typedRlogin =
        "Connections typed as rlogin://…: stored credential \"bank\" of user \"bankuser\" sent to — rlogin://…:513";
    QTest::newRow("a Connect Session command on the defaults' credential")
        << QJsonObject{{"credentials", bankVault}, {"defaults", bankDefaults}}
        << QJsonObject{{"credentials", bankVault}, {"defaults", bankDefaults}, {"commands", QJsonArray{mail}}}
        << QStringList{"Command \"Mail\": " + sentToMail};
    // The reverse of the row above: the command was there first and the credential arrives. The
    // command is unchanged but does something new, and typed addresses do as well, so two lines
    // are due, the command's first.
    QTest::newRow("the defaults' credential under an existing Connect Session command")
        << QJsonObject{{"credentials", bankVault}, {"commands", QJsonArray{mail}}}
        << QJsonObject{{"credentials", bankVault}, {"commands", QJsonArray{mail}}, {"defaults", bankDefaults}}
        << QStringList{"Command \"Mail\": " + sentToMail, typedRlogin};
    // Neither the session nor its rule changes here. The line is headed by the key and its owner,
    // because pressing F5 in that session is what would send the credential.
    QTest::newRow("the defaults' credential under an existing key-map rule")
        << sessions(mailRule, QJsonObject{{"credentials", bankVault}})
        << sessions(mailRule, QJsonObject{{"credentials", bankVault}, {"defaults", bankDefaults}})
        << QStringList{"Key \"F5\" of Session \"S\": " + sentToMail, typedRlogin};
    // The rule and the credential both live in the defaults, and only the credential is new. The
    // heading names "Default session" as the owner of the key in place of a saved session.
    QTest::newRow("the defaults' credential under a rule of the defaults")
        << QJsonObject{{"credentials", bankVault}, {"defaults", QJsonObject{{"keymap", mailRule.value("keymap")}}}}
        << QJsonObject{{"credentials", bankVault},
                       {"defaults", QJsonObject{{"keymap", mailRule.value("keymap")}, {"rloginCredential", "bank"}}}}
        << QStringList{"Key \"F5\" of Default session: " + sentToMail, typedRlogin};
    // A saved name wins over the URI reading, and a saved session is judged as itself.
    QTest::newRow("a Connect Session command to a saved session")
        << QJsonObject{{"credentials", bankVault}, {"defaults", bankDefaults}, {"sessions", QJsonArray{plain}}}
        << QJsonObject{{"credentials", bankVault}, {"defaults", bankDefaults}, {"sessions", QJsonArray{plain}},
                       {"commands", QJsonArray{with(mail, "value", "S")}}}
        << QStringList();
    // There are no credentials and no defaults in either document, so opening the Telnet address
    // sends no secret. A new command that opens a host is not held merely for being new.
    QTest::newRow("a Connect Session command to a host without secrets")
        << QJsonObject() << QJsonObject{{"commands", QJsonArray{with(mail, "value", "telnet://127.0.0.1:40513")}}}
        << QStringList();

    // A command that types is judged by what it types, escapes as they are sent.
    const QJsonObject list{{"id", "cmd-ls"}, {"label", "List"}, {"type", "Send String"}, {"value", "ls\\r"}};
    // The value is stored with the escape written out, a backslash and an r. A changed text is
    // shown in full as it will be sent, and the old text "ls\r" does not appear in the line.
    QTest::newRow("a Send String text changed")
        << QJsonObject{{"commands", QJsonArray{list}}}
        << QJsonObject{{"commands", QJsonArray{with(list, "value", "rm -rf ~/important\\r")}}}
        << QStringList{"Command \"List\": send string — rm -rf ~/important\\r"};
    // The text ends in Enter already, so one line covers both a button and a double-click in the
    // Commands tree. Without that ending a second line would be due for the double-click.
    QTest::newRow("a new Send String command") << QJsonObject() << QJsonObject{{"commands", QJsonArray{list}}}
                                               << QStringList{"Command \"List\": send string — ls\\r"};
    // Three keys change, but not what is typed. The old value spells the carriage return as an
    // escape and the new one holds the character itself; both send l, s and CR. Comparing the
    // stored strings instead of the sent text would raise a needless question.
    QTest::newRow("a Send String command renamed, recoloured and its escape written out")
        << QJsonObject{{"commands", QJsonArray{list}}}
        << QJsonObject{{"commands", QJsonArray{with(with(with(list, "label", "Dir"), "color", "#ff0000"), "value",
                                                    "ls\r")}}}
        << QStringList();
    // A menu command opens the same local shell as the File menu: nothing new runs.
    QTest::newRow("a command opening the local shell the File menu opens")
        << QJsonObject{{"defaults", QJsonObject{{"expectSend", "\ttouch MARKER\\r"}}}}
        << QJsonObject{{"defaults", QJsonObject{{"expectSend", "\ttouch MARKER\\r"}}},
                       {"commands", QJsonArray{QJsonObject{{"id", "cmd-sh"}, {"label", "Shell"}, {"type", "Menu"},
                                                           {"value", "New local shell"}}}}}
        << QStringList();

    // The local shell the File menu, the toolbar and --local open is the defaults
    // opened as a local shell: what it would run here is judged against what it runs now.
    const QJsonObject bash{{"shell", "/bin/bash"}, {"environment", "LANG=C.UTF-8"}};
    // The environment is the same on both sides, so just the program is listed. The change is made
    // in the defaults but headed "Local shell", after the thing that would run it.
    QTest::newRow("the local shell's program changed in the defaults")
        << QJsonObject{{"defaults", bash}} << QJsonObject{{"defaults", with(bash, "shell", "/tmp/payload")}}
        << QStringList{"Local shell: local shell program — /tmp/payload"};
    // The environment holds one variable on each line. LANG=C.UTF-8 is in both values and is left
    // out; the question lists just the variable that was added.
    QTest::newRow("the local shell's environment changed in the defaults")
        << QJsonObject{{"defaults", bash}}
        << QJsonObject{{"defaults", with(bash, "environment", "LANG=C.UTF-8\nLD_PRELOAD=/tmp/payload.so")}}
        << QStringList{"Local shell: local environment — LD_PRELOAD=/tmp/payload.so"};
    // With no defaults before there is no earlier program to compare with, and the line reads the
    // same as for a changed one.
    QTest::newRow("a local shell program where there was none")
        << QJsonObject() << QJsonObject{{"defaults", QJsonObject{{"shell", "/tmp/payload"}}}}
        << QStringList{"Local shell: local shell program — /tmp/payload"};
    // The font size belongs to the same defaults the local shell opens with, but it has no effect
    // on what runs, so it passes unasked.
    QTest::newRow("the defaults' font size beside the local shell they open")
        << QJsonObject{{"defaults", bash}} << QJsonObject{{"defaults", with(bash, "fontSize", 15)}} << QStringList();

    // Two records under one identity are two things, each judged.
    const QJsonObject twin = with(with(with(with(plain, "name", "Twin"), "protocol", "RLogin"), "port", 513),
                                  "rloginCredential", "bank");
    // The twin is copied from the plain session and keeps its id "s-1". If records were matched by
    // id alone, the twin could be taken for the session that was already there and its credential
    // would go unmentioned.
    QTest::newRow("a session under the identity of another")
        << sessions(plain, QJsonObject{{"credentials", bankVault}})
        << QJsonObject{{"credentials", bankVault}, {"sessions", QJsonArray{plain, twin}}}
        << QStringList{"Session \"Twin\": stored credential \"bank\" of user \"bankuser\" sent to — "
                       "rlogin://h.example:513"};

    // What sync and imports are for arrives unasked.
    QTest::newRow("a rename, a colour, a folder and a secret-less host")
        << sessions(plain)
        << sessions(with(with(with(with(plain, "name", "T"), "foreground", "#ff0000"), "folder", "Work"), "host",
                         "elsewhere.example"))
        << QStringList();
}

// Runs each row twice through the gate: once from before to after for the expected lines, and once
// with the document after on both sides. The second pass guards against lines that appear because
// of what a document contains and not because of what changed.
void SettingsGateTest::theWholeResultIsJudged()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, after);
    QFETCH(QStringList, held);
    // The comparison covers order as well as wording. Rows with two expected lines, such as the
    // reconnect row, have to list them in the order the gate yields them.
    QCOMPARE(importLines(settingsGate(before, after).all()), held);
    // Nothing new is judged against itself.
    QCOMPARE(importLines(settingsGate(after, after).all()), QStringList());
}

// The user's own BBS directory entries, judged beside the settings as the
// sessions the directory dials.
void SettingsGateTest::boardsAreJudgedAsTheyDial_data()
{
    // The boards get a column of their own because they are passed beside the settings document
    // and not inside it. They count as new in each row, since the test gives the side before an
    // empty array.
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonArray>("boards");
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QStringList>("held");
    const QJsonObject owner{{"id", "c-bank"}, {"name", "bank"}, {"username", "bankuser"}};
    const QJsonObject vault{{"credentials", QJsonArray{owner}}};
    // The board's id is "bx2", and the decoy row below relies on that spelling with "bbs:" in
    // front. The credential is named just as a session would name it.
    const QJsonObject bx2{{"id", "bx2"}, {"name", "BX2"}, {"protocol", "RLogin"}, {"host", "127.0.0.1"},
                          {"port", 40513}, {"source", "manual"}, {"rloginCredential", "bank"}};
    // The start of the line is common to all held rows; each row adds the address. The suffix in
    // the name tells a directory entry from a saved session called BX2.
    const QString sent = "Session \"BX2 (BBS directory)\": stored credential \"bank\" of user \"bankuser\" sent to — ";
    // The settings are the same vault on both sides, so the line can come from nothing but the
    // board.
    QTest::newRow("a board naming the user's credential")
        << vault << QJsonArray{bx2} << vault << QStringList{sent + "rlogin://127.0.0.1:40513"};
    // The decoy session has the id "bbs:bx2" and the same host and port as the board, but no
    // credential. The board must still be judged as a thing of its own, not as a session already
    // accounted for.
    QJsonObject decoy = vault;
    decoy.insert("sessions", QJsonArray{QJsonObject{{"id", "bbs:bx2"}, {"name", "Decoy"}, {"protocol", "RLogin"},
                                                    {"host", "127.0.0.1"}, {"port", 40513}}});
    QTest::newRow("a board beside a session with the board's old identity")
        << vault << QJsonArray{bx2} << decoy << QStringList{sent + "rlogin://127.0.0.1:40513"};
    // The nested "newer" record offers port 40517 while the board itself still says 40513. Both
    // addresses are expected, the current one first, since the credential could go to either.
    QJsonObject elsewhere = bx2;
    elsewhere.insert("newer", QJsonObject{{"protocol", "RLogin"}, {"host", "127.0.0.1"}, {"port", 40517}});
    elsewhere.insert("lastConnected", "2026-01-01T00:00:00.000Z");
    QTest::newRow("a board offering a new address")
        << vault << QJsonArray{elsewhere} << vault
        << QStringList{sent + "rlogin://127.0.0.1:40513", sent + "rlogin://127.0.0.1:40517"};
    // With the credential removed and the protocol set to Telnet, the board sends no stored
    // secret. Being new is no reason for a question by itself.
    QJsonObject own = bx2;
    own.remove("rloginCredential");
    own.insert("protocol", "Telnet");
    QTest::newRow("a new board of the user's own") << vault << QJsonArray{own} << vault << QStringList();
}

// Uses the form of the gate that takes boards beside each document. The empty array in the first
// call makes the boards new; the second call puts the same boards and settings on both sides and
// must yield nothing.
void SettingsGateTest::boardsAreJudgedAsTheyDial()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonArray, boards);
    QFETCH(QJsonObject, after);
    QFETCH(QStringList, held);
    QCOMPARE(importLines(settingsGate(before, QJsonArray(), after, boards).all()), held);
    QCOMPARE(importLines(settingsGate(after, boards, after, boards).all()), QStringList());
}

// Checks both results of declaredOnly: the document it returns and the names it appends to the
// list. A key can be kept, dropped and named, or dropped silently, and the input holds examples of
// each.
void SettingsGateTest::whatAWayInLeavesOutIsNamed()
{
    // Of these keys, lastScript, lastUpdateCheck and lastWorkspace are to vanish without mention,
    // while frobnicate, mystery and shadowKey are to vanish and be named. They sit at the top
    // level, in the global settings and inside a session, so each depth is covered.
    const QJsonObject file{
        {"schema", 1},
        {"global", QJsonObject{{"theme", "Light"}, {"frobnicate", 1}, {"lastScript", "/tmp/x.py"},
                               {"lastUpdateCheck", 9e15}}},
        {"sessions", QJsonArray{QJsonObject{{"name", "Board"}, {"host", "b.example"}, {"shadowKey", "x"}}}},
        {"lastWorkspace", QJsonObject()},
        {"mystery", 1},
    };
    QStringList leftOut;
    const QJsonObject kept = declaredOnly(file, &leftOut);
    // The program's own record never travels; what no table declares is named.
    QCOMPARE(kept, (QJsonObject{{"schema", 1},
                                {"global", QJsonObject{{"theme", "Light"}}},
                                {"sessions", QJsonArray{QJsonObject{{"name", "Board"}, {"host", "b.example"}}}}}));
    // A key inside a record is named with its owner, and a key at the top level stands alone.
    // Order counts in this comparison. The extra parentheses keep the commas in the braces from
    // being read as separate macro arguments.
    QCOMPARE(leftOut, (QStringList{"Global settings: frobnicate", "mystery", "Session \"Board\": shadowKey"}));
}

// Two credentials of one user name with different secrets in the vault: which of
// the two a session sends is which record its reference resolves to, not the
// name or the user it shows.
void SettingsGateTest::aCredentialIsTheRecordANameResolvesTo_data()
{
    // There is no column for the state before, because it is the same for each row and is built in
    // the test itself. The ids, names and users here have to agree with that document, or the rows
    // would test other changes than they say.
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QStringList>("held");
    const QJsonObject bank{{"id", "c-bank"}, {"name", "bank"}, {"username", "same"}};
    const QJsonObject home{{"id", "c-home"}, {"name", "home"}, {"username", "same"}};
    const QJsonObject visitor{{"id", "s-1"}, {"name", "Visitor"}, {"protocol", "RLogin"}, {"host", "home.example"},
                              {"port", 513}, {"rloginCredential", "home"}};
    // The wording for a credential whose own name has not changed. The one row that uses it swaps
    // in the name "bank"; the replaced text includes the closing quote and "of", so the host
    // home.example is left alone.
    const QStringList bankSent{
        "Session \"Visitor\": stored credential \"home\" of user \"same\" sent to — rlogin://home.example:513"};
    // The session still says "home", but that name now belongs to c-bank. The user is "same"
    // before and after, so a check on the name and user shown would find no difference although
    // another secret is sent.
    QTest::newRow("the two names swapped")
        << QJsonObject{{"sessions", QJsonArray{visitor}},
                       {"credentials", QJsonArray{with(bank, "name", "home"), with(home, "name", "bank")}}}
        << QStringList{"Session \"Visitor\": the secret stored as \"bank\", now named \"home\", of user \"same\" sent "
                       "to — rlogin://home.example:513"};
    // Here the credentials stay as they are and the session's reference moves from c-home to
    // c-bank. No record was renamed, so the line has the plain "stored credential" wording.
    QTest::newRow("the session names the other")
        << QJsonObject{{"sessions", QJsonArray{with(visitor, "rloginCredential", "bank")}},
                       {"credentials", QJsonArray{bank, home}}}
        << QStringList{QString(bankSent.first()).replace("\"home\" of", "\"bank\" of")};
    // The record and the reference both change from "home" to "house". The reference still
    // resolves to c-home, the same secret goes to the same host, and no line is due.
    QTest::newRow("both renamed alike")
        << QJsonObject{{"sessions", QJsonArray{with(visitor, "rloginCredential", "house")}},
                       {"credentials", QJsonArray{bank, with(home, "name", "house")}}}
        << QStringList();
}

void SettingsGateTest::aCredentialIsTheRecordANameResolvesTo()
{
    QFETCH(QJsonObject, after);
    QFETCH(QStringList, held);
    // The common starting point: the visitor's "home" resolves to c-home. Each row is measured
    // against this, so a change to an id or name here has to be made in the data function too.
    const QJsonObject before{
        {"sessions", QJsonArray{QJsonObject{{"id", "s-1"}, {"name", "Visitor"}, {"protocol", "RLogin"},
                                            {"host", "home.example"}, {"port", 513}, {"rloginCredential", "home"}}}},
        {"credentials", QJsonArray{QJsonObject{{"id", "c-bank"}, {"name", "bank"}, {"username", "same"}},
                                   QJsonObject{{"id", "c-home"}, {"name", "home"}, {"username", "same"}}}}};
    QCOMPARE(importLines(settingsGate(before, after).all()), held);
}

// Runs the tests on a QCoreApplication, without a display. The moc include after it is needed
// because a class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(SettingsGateTest)
#include "tst_settings_gate.moc"
