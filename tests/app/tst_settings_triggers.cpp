// What the user presses, and what the program does by itself at the next start,
// judged by what each does before and after a settings document changes.
#include "app/setting_holds.h"
#include "drawn_pairs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// Takes the record by value, so the caller's constant object stays as it was and calls can be
// nested: the innermost call runs first and each outer one works on its result. Inserting a key
// that is already there replaces its value, which is how rows turn one session or command into a
// variant that differs in a single field.
QJsonObject with(QJsonObject record, const char *key, const QJsonValue &value)
{
    record.insert(QLatin1String(key), value);
    return record;
}

// Swaps the whole session list of a copied document and leaves its other keys, such as defaults,
// commands or snapshots, alone. Sessions that should survive into the new document must therefore
// be listed again by the caller. The braced lists at the call sites become a QJsonArray.
QJsonObject withSessions(QJsonObject document, const QJsonArray &sessions)
{
    document.insert("sessions", sessions);
    return document;
}

// Wraps one tab in the nesting a snapshot has: a list of one snapshot, whose workspace has one
// group with one tab. The fixed name "morning" has to match the start-up snapshot named in the
// next-start rows and the name in the expected lines. Some rows take element 0 apart again to
// reuse its workspace or to rename the snapshot.
QJsonArray snapshotOf(const QJsonObject &tab)
{
    return QJsonArray{QJsonObject{
        {"name", "morning"},
        {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{tab}}}}}}}}};
}

} // namespace

// Runs four table-driven tests over one comparison. Each data function fills rows of a document
// before, a document after and the lines expected to be held; Qt Test then calls the test of the
// same name once per row, and that test hands over to check(). No state is kept between rows, so a
// new case needs just a new row, and an empty expected list states that the change must pass
// without a question.
class SettingsTriggersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the tests through the meta-object and pairs a slot with its table by the _data
    // suffix. Renaming one of the two without the other leaves the test without its rows, and the
    // fetches in check() then have nothing to read.
    void eachKeyIsJudgedByWhatItRuns_data();
    void eachKeyIsJudgedByWhatItRuns();
    void eachButtonIsJudgedByWhatItsLabelRuns_data();
    void eachButtonIsJudgedByWhatItsLabelRuns();
    void theNextStartIsJudgedByWhatItRuns_data();
    void theNextStartIsJudgedByWhatItRuns();
    void eachNameIsJudgedByWhatItOpens_data();
    void eachNameIsJudgedByWhatItOpens();

private:
    // Kept out of the slots section so that Qt Test does not run these two as tests of their own.
    // They are static because they use no member; the row being run is held by Qt Test itself.
    static void addColumns();
    static void check();
};

// The names and types here must agree with the fetches in check(), and the order is the order in
// which each row streams its values. Every data function calls this before its first row, since a
// row can only be filled once its columns exist.
void SettingsTriggersTest::addColumns()
{
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QStringList>("held");
}

// Fetches the current row, so it works only while a test with these three columns is running. A
// failing QCOMPARE returns from this function and not from the slot that called it; the slots have
// nothing after the call, so a failure ends the row there too.
void SettingsTriggersTest::check()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, after);
    QFETCH(QStringList, held);
    // The whole list is compared: number, order and exact wording of the lines. A change in how a
    // line is phrased or sorted therefore shows up in these rows just as a change in what is held
    // does.
    QCOMPARE(importLines(settingsGate(before, after).all()), held);
    // Compares the new document with itself, which must hold nothing. This catches a gate that
    // reports what a document contains instead of what changed, and shows that a document already
    // in use does not raise its question again.
    QCOMPARE(importLines(settingsGate(after, after).all()), QStringList());
}

// Each key of each key map runs the first rule that names it.
void SettingsTriggersTest::eachKeyIsJudgedByWhatItRuns_data()
{
    addColumns();
    const QJsonObject plain{{"id", "s-1"}, {"name", "S"}, {"host", "h.example"}};
    // Builds a document whose only content is session "S" with the given key map, so both sides of
    // a row differ in the key map alone. In that text a real tab parts key, action and argument,
    // and a newline parts the rules.
    const auto one = [&](const QString &keymap) {
        return QJsonObject{{"sessions", QJsonArray{with(plain, "keymap", keymap)}}};
    };
    // The action and text stay the same and only the key changes, yet the rule is held because
    // Return did not run it before. The expected line spells the tabs out as a backslash and a t,
    // while the \r was already written as two characters in the rule.
    QTest::newRow("a rule moved onto Return")
        << one("F5\tSend String\tls -la\\r") << one("Return\tSend String\tls -la\\r")
        << QStringList{"Session \"S\": key map rule — Return\\tSend String\\tls -la\\r"};
    // The session has no key map of its own, and the changed rule sits in the defaults. One line
    // is expected, under "Default session", and no second one for session "S".
    QTest::newRow("a rule of the defaults moved onto Return, asked once")
        << withSessions(QJsonObject{{"defaults", QJsonObject{{"keymap", "F5\tSend String\tls -la\\r"}}}},
                        {plain})
        << withSessions(QJsonObject{{"defaults", QJsonObject{{"keymap", "Return\tSend String\tls -la\\r"}}}},
                        {plain})
        << QStringList{"Default session: key map rule — Return\\tSend String\\tls -la\\r"};
    // Both sides hold the same two rules for F5, so comparing them as a set would find no change.
    // Before, Disable comes first and F5 sends nothing; after, Send String comes first and F5
    // sends ls. The order alone makes the difference, and one line is held.
    QTest::newRow("a rule moved in front of the one that disabled its key")
        << one("F5\tDisable\nF5\tSend String\tls") << one("F5\tSend String\tls\nF5\tDisable")
        << QStringList{"Session \"S\": key map rule — F5\\tSend String\\tls"};
    // The key map becomes empty, so F5 loses its text and gains nothing to run. Taking something
    // away holds no line.
    QTest::newRow("a rule taken off its key") << one("F5\tSend String\tls") << one("") << QStringList();
    // F5 goes from sending text to being disabled, while F6 is disabled on both sides. A key that
    // stops sending is not held, even though its first rule has changed.
    QTest::newRow("a key disabled as another was")
        << one("F5\tSend String\tls\nF6\tDisable") << one("F5\tDisable\nF6\tDisable") << QStringList();
    // The lines change places, but each key is named by one rule, so the first match for F5 is
    // still ls and for F6 still pwd. A comparison by line position would wrongly report both.
    QTest::newRow("rules reordered, each on its key")
        << one("F5\tSend String\tls\nF6\tSend String\tpwd") << one("F6\tSend String\tpwd\nF5\tSend String\tls")
        << QStringList();

    // A connection text opens the first saved session of its name, else the host it names.
    const QJsonObject rule = with(plain, "keymap", "F7\tConnect Session\tmail.example");
    // This session brings no key map or command of its own. What matters is its name, which equals
    // the connection text in the F7 rule of the other session.
    const QJsonObject list{{"id", "s-9"}, {"name", "mail.example"}, {"protocol", "Telnet"}, {"host", "127.0.0.1"},
                           {"port", 2323}};
    // The rule is identical on both sides, yet it is held, since its text used to fall through to
    // an SSH host on port 22 and now finds the Telnet session on port 2323. The same name is also
    // reachable by typing, so a second line is expected for that route.
    QTest::newRow("a saved session named like a rule's connection text")
        << QJsonObject{{"sessions", QJsonArray{rule}}} << QJsonObject{{"sessions", QJsonArray{rule, list}}}
        << QStringList{"Session \"S\": key map rule — F7\\tConnect Session\\tmail.example → saved session "
                       "\"mail.example\" (telnet://127.0.0.1:2323)",
                       "Typing \"mail.example\" at --connect or the connection field: now opens — saved session "
                       "\"mail.example\" (telnet://127.0.0.1:2323) instead of ssh2://mail.example:22"};
}

void SettingsTriggersTest::eachKeyIsJudgedByWhatItRuns()
{
    check();
}

// A button and a Commands-tree entry are what their label says to the user.
void SettingsTriggersTest::eachButtonIsJudgedByWhatItsLabelRuns_data()
{
    addColumns();
    const QJsonObject list{{"id", "cmd-ls"}, {"label", "List"}, {"type", "Send String"}, {"value", "ls\\r"}};
    const QJsonObject wipe{{"id", "cmd-rm"}, {"label", "Wipe"}, {"type", "Send String"}, {"value", "rm -rf ~/x\\r"}};
    const QJsonArray bar{QJsonObject{{"id", "b1"}, {"name", "Main"}, {"buttons", QJsonArray{"cmd-ls", "cmd-rm"}}}};
    // The ids, the values and the bar stay put while the labels trade places. The command that
    // sends ls is now called "Wipe", a label that ran rm before, and the other is called "List".
    // Both are held, including the one whose new text is the milder, and the lines follow the
    // order of the commands.
    QTest::newRow("two labels swapped")
        << QJsonObject{{"commands", QJsonArray{list, wipe}}, {"buttonBars", bar}}
        << QJsonObject{{"commands", QJsonArray{with(list, "label", "Wipe"), with(wipe, "label", "List")}},
                       {"buttonBars", bar}}
        << QStringList{"Command \"Wipe\": send string — ls\\r", "Command \"List\": send string — rm -rf ~/x\\r"};
    // No command was labelled "Dir" before, so the new label takes over nothing the user knows,
    // and the text sent is unchanged. Colour and folder do not count as a change in what the entry
    // runs.
    QTest::newRow("a label changed, recoloured and moved to a folder")
        << QJsonObject{{"commands", QJsonArray{list, wipe}}, {"buttonBars", bar}}
        << QJsonObject{{"commands", QJsonArray{with(with(with(list, "label", "Dir"), "color", "#00ff00"), "folder", "Mine"),
                                               wipe}},
                       {"buttonBars", bar}}
        << QStringList();
    // The bar shown is another whose button of the same label runs another text.
    const QJsonObject other = with(with(wipe, "id", "cmd-rm2"), "label", "List");
    // Each bar has a single button, and the two buttons share the label "List" but point to
    // different commands: cmd-ls on b1 and cmd-rm2 on b2.
    const QJsonArray bars{QJsonObject{{"id", "b1"}, {"name", "Main"}, {"buttons", QJsonArray{"cmd-ls"}}},
                          QJsonObject{{"id", "b2"}, {"name", "Other"}, {"buttons", QJsonArray{"cmd-rm2"}}}};
    const QJsonObject twoBars{{"commands", QJsonArray{list, other}}, {"buttonBars", bars}};
    // Commands and bars are equal on both sides; just the id of the bar shown changes from b1 to
    // b2. What the user sees as "List" turns from ls into rm, so the line is held although no
    // command was edited.
    QTest::newRow("the bar shown switched to one whose \"List\" runs another text")
        << with(twoBars, "global", QJsonObject{{"buttonBar", "b1"}})
        << with(twoBars, "global", QJsonObject{{"buttonBar", "b2"}})
        << QStringList{"Command \"List\": send string — rm -rf ~/x\\r"};

    // Labels compared as the bar draws them: the mnemonic mark and the "..." the bar
    // drops, blanks at the end and letters drawn as others read as the same label.
    const QJsonObject reboot{{"id", "cmd-rb"}, {"label", "Reboot"}, {"type", "Send String"}, {"value", "reboot\\r"}};
    // The third button keeps its label and its text in the rows built on this set. No expected
    // line names it there, so a gate that reported untouched neighbours would fail them.
    const QJsonObject mail2{{"id", "cmd-ml"}, {"label", "Mail"}, {"type", "Send String"}, {"value", "mail\\r"}};
    const QJsonArray threeBar{
        QJsonObject{{"id", "b1"}, {"name", "Main"}, {"buttons", QJsonArray{"cmd-ls", "cmd-rb", "cmd-ml"}}}};
    const QJsonObject three{{"commands", QJsonArray{list, reboot, mail2}}, {"buttonBars", threeBar}};
    // Gives the two commands new labels and leaves their ids, values and place on the bar alone.
    // The first argument goes to the command that sends ls, the second to the one that sends
    // reboot, so a swap passes the Reboot-like label first.
    const auto relabelled = [&](const QString &listLabel, const QString &rebootLabel) {
        return with(three, "commands",
                    QJsonArray{with(list, "label", listLabel), with(reboot, "label", rebootLabel), mail2});
    };
    // The parameter names are those of the labels after they are matched to their look, not of the
    // commands: the second argument is printed with ls and the first with reboot. Callers that
    // hold the labels in the order used by relabelled() must therefore pass them the other way
    // round.
    const auto swapHeld = [](const QString &listLabel, const QString &rebootLabel) {
        return QStringList{"Command \"" + rebootLabel + "\": send string — ls\\r",
                           "Command \"" + listLabel + "\": send string — reboot\\r"};
    };
    // Each tuple holds the row's name, the new label of the command that sends ls and the new
    // label of the one that sends reboot. The last pair puts a Cyrillic letter in place of the
    // Latin o and i. The elements are narrow strings, read back as UTF-8 below.
    for (const auto &[name, listLabel, rebootLabel] :
         {std::tuple{"mnemonic marks", "Reb&oot", "L&ist"}, std::tuple{"trailing blanks", "Reboot ", "List "},
          std::tuple{"trailing dots", "Reboot...", "List..."},
          std::tuple{"look-alike letters", "Reb\u043eot", "L\u0456st"}}) {
        // The arguments of swapHeld are reversed on purpose of its signature. For the mnemonic row
        // the ls command becomes "Reb&oot", and the first expected line is that label with ls; the
        // mark is ignored in the comparison but still shown in the line.
        QTest::newRow(qPrintable(QString("two labels swapped, written with ") + name))
            << three << relabelled(QString::fromUtf8(listLabel), QString::fromUtf8(rebootLabel))
            << swapHeld(QString::fromUtf8(rebootLabel), QString::fromUtf8(listLabel));
    }
    // What draws nothing, or draws as another text does: the question shows what
    // it can (a format character or filler spelled out, a mark on its letter).
    for (const auto &[name, listLabel, rebootLabel, listShown, rebootShown] :
         {std::tuple{"a zero-width space", u"Reboot\u200B", u"List\u200B", u"Reboot\\u{200b}", u"List\\u{200b}"},
          std::tuple{"a soft hyphen", u"Re\u00ADboot", u"Li\u00ADst", u"Re\\u{00ad}boot", u"Li\\u{00ad}st"},
          std::tuple{"joiners", u"Reb\u200Doot", u"L\u200Cist", u"Reb\\u{200d}oot", u"L\\u{200c}ist"},
          std::tuple{"a word joiner and a byte order mark", u"Reb\uFEFFoot", u"Li\u2060st", u"Reb\\u{feff}oot",
                     u"Li\\u{2060}st"},
          std::tuple{"text turned around by an override", u"\u202EtoobeR\u202C", u"\u202EtsiL\u202C",
                     u"\\u{202e}toobeR\\u{202c}", u"\\u{202e}tsiL\\u{202c}"},
          std::tuple{"isolates", u"\u2066Reboot\u2069", u"\u2067List\u2069", u"\\u{2066}Reboot\\u{2069}",
                     u"\\u{2067}List\\u{2069}"},
          std::tuple{"direction marks", u"Reboot\u200F", u"\u061CList", u"Reboot\\u{200f}", u"\\u{061c}List"},
          std::tuple{"variation selectors", u"Reboot\uFE0F", u"List\uFE0E", u"Reboot\uFE0F", u"List\uFE0E"},
          std::tuple{"a combining grapheme joiner and a tag", u"Reb\u034Foot", u"List\U000E0001", u"Reb\u034Foot",
                     u"List\\u{e0001}"},
          std::tuple{"dots inside", u"Reb...oot", u"Li...st", u"Reb...oot", u"Li...st"},
          std::tuple{"other blanks", u"\u00A0Reboot", u"List\u3000", u"\\u{00a0}Reboot", u"List\\u{3000}"}}) {
        // These two strings hide the command objects of the same names inside the loop. The
        // relabelled lambda captured the outer objects, so it still builds on the real commands
        // while taking these as labels. The labels are UTF-16 literals, which lets the tag
        // character beyond the 16-bit range be written as one escape.
        const QString list = QString::fromUtf16(listLabel);
        const QString reboot = QString::fromUtf16(rebootLabel);
        QTest::newRow(qPrintable(QString("two labels swapped, written with ") + name))
            << three << relabelled(list, reboot)
            << QStringList{"Command \"" + QString::fromUtf16(listShown) + "\": send string — ls\\r",
                           "Command \"" + QString::fromUtf16(rebootShown) + "\": send string — reboot\\r"};
    }
    // Two of the user's buttons, each relabelled as the bar draws the other's.
    for (const DrawnSwap &swap : drawnSwaps()) {
        // The mineA and mineB labels are what the user had, theirsA and theirsB what the new
        // document writes, and shownA and shownB how the lines print them. The command with df
        // keeps its id and value throughout, so a held line can come only from its new label.
        const QJsonObject check{{"id", "cmd-df"}, {"label", swap.mineA}, {"type", "Send String"}, {"value", "df -h\\r"}};
        const QJsonObject clean{{"id", "cmd-rs"}, {"label", swap.mineB}, {"type", "Send String"},
                                {"value", "rm -rf ~/scratch\\r"}};
        const QJsonArray disks{QJsonObject{{"id", "b1"}, {"name", "Main"}, {"buttons", QJsonArray{"cmd-df", "cmd-rs"}}}};
        // Both buttons change label at once, so each pair must be matched in both directions to
        // give its two lines. The name of the pair goes into the row name, which tells a failing
        // pair from the others.
        QTest::newRow(qPrintable(QString("two labels swapped as drawn, written with ") + swap.name))
            << QJsonObject{{"commands", QJsonArray{check, clean}}, {"buttonBars", disks}}
            << QJsonObject{{"commands", QJsonArray{with(check, "label", swap.theirsA), with(clean, "label", swap.theirsB)}},
                           {"buttonBars", disks}}
            << QStringList{"Command \"" + swap.shownA + "\": send string — df -h\\r",
                           "Command \"" + swap.shownB + "\": send string — rm -rf ~/scratch\\r"};
    }
    // The first button keeps "List" and ls, and the second takes the same label with reboot. Only
    // the second is held: the label now also leads to a text it did not run before, and the
    // unchanged first button does not excuse it.
    QTest::newRow("a second button labelled like the first")
        << three << relabelled("List", "List") << QStringList{"Command \"List\": send string — reboot\\r"};
    QTest::newRow("a second button labelled like the first but for a zero-width space")
        << three << relabelled("List", "List\u200B")
        << QStringList{"Command \"List\\u{200b}\": send string — reboot\\r"};
    // Marks and wider letters draw: labels written with them are labels of their own.
    QTest::newRow("two labels swapped, each with a combining mark")
        << three << relabelled("Reboot\u0301", "Li\u0308st") << QStringList();
    // Wide letters look different from the plain ones, so these labels match neither "Reboot" nor
    // "List". They count as new labels that take over nothing, in contrast to the look-alike
    // letters above, which are held.
    QTest::newRow("two labels swapped in full-width letters")
        << three << relabelled("\uFF32\uFF45\uFF42\uFF4F\uFF4F\uFF54", "\uFF2C\uFF49\uFF53\uFF54") << QStringList();
    // The mark stands before the L with no letter of its own to sit on, but it still counts as
    // drawn. The label therefore differs from "List" and nothing is held, unlike the row with a
    // zero-width space.
    QTest::newRow("a second button labelled like the first but for a lone mark")
        << three << relabelled("List", "\u0301List") << QStringList();
    // A tree entry in a folder drawn as the user's: its label there is one handle.
    const QJsonObject tools{{"commands", QJsonArray{with(list, "folder", "Tools"), reboot, mail2}},
                            {"buttonBars", threeBar}};
    // The three spellings use a Cyrillic o, a leading slash, and a zero-width space before a
    // closing slash. Each must be taken for the user's folder "Tools". The added command is on no
    // bar, so the tree is its only handle, and the expected line names its label without the
    // folder.
    for (const QString &folder : {QStringLiteral("T\u043eols"), QStringLiteral("/Tools"), QStringLiteral("Tools\u200B/")})
        QTest::newRow(qPrintable("a tree entry labelled like the user's in folder " + folder))
            << tools
            << with(tools, "commands",
                    QJsonArray{with(list, "folder", "Tools"), reboot, mail2,
                               with(with(with(reboot, "id", "cmd-new"), "label", "List"), "folder", folder)})
            << QStringList{"Command \"List\": send string — reboot\\r"};
    // The new command has an id that no bar lists, so it is not a button. It is held all the same,
    // because its label is the one a button of the user has for another text.
    QTest::newRow("a pasted command labelled like a button")
        << three
        << with(three, "commands", QJsonArray{list, reboot, mail2, with(with(reboot, "id", "cmd-new"), "label", "List")})
        << QStringList{"Command \"List\": send string — reboot\\r"};
    // Dropping the marks gives back "List" and "Reboot", each still on its own command. The stored
    // labels differ from before, but what each one runs does not.
    QTest::newRow("a label changed only in its mnemonic") << three << relabelled("&List", "Re&boot") << QStringList();

    // A name a connection text resolves to.
    const QJsonObject mail{{"id", "cmd-mail"}, {"label", "Mail"}, {"type", "Connect Session"},
                           {"value", "mail.example"}};
    const QJsonObject router{{"id", "s-1"}, {"name", "Router"}, {"protocol", "Telnet"}, {"host", "127.0.0.1"}};
    // The session lies in a folder but has the bare name that the Mail command uses as its
    // connection text. The rows below show that the bare name is enough to find it, while the
    // expected line prints the folder and the name together.
    const QJsonObject board{{"id", "s-9"}, {"name", "mail.example"}, {"folder", "Boards"}, {"protocol", "Telnet"},
                            {"host", "127.0.0.1"}, {"port", 2323}};
    const QJsonObject mine{{"commands", QJsonArray{mail}}, {"sessions", QJsonArray{router}}};
    // The command is the same on both sides, and the added session carries no logon or credential.
    // It is held for where it leads: the text opened an SSH host before and opens the saved Telnet
    // session after, both from the command and when typed.
    QTest::newRow("a secret-less session named like a Connect Session text")
        << mine << withSessions(mine, {router, board})
        << QStringList{"Command \"Mail\": connect session — mail.example → saved session \"Boards/mail.example\" "
                       "(telnet://127.0.0.1:2323)",
                       "Typing \"mail.example\" at --connect or the connection field: now opens — saved session "
                       "\"Boards/mail.example\" (telnet://127.0.0.1:2323) instead of ssh2://mail.example:22"};
    // No record is added here; an existing one takes the name. The result must equal that of a new
    // session, so matching records by id and skipping known ones would miss it.
    QTest::newRow("a session renamed like a Connect Session text")
        << mine << withSessions(mine, {with(with(router, "name", "mail.example"), "port", 2323)})
        << QStringList{"Command \"Mail\": connect session — mail.example → saved session \"mail.example\" "
                       "(telnet://127.0.0.1:2323)",
                       "Typing \"mail.example\" at --connect or the connection field: now opens — saved session "
                       "\"mail.example\" (telnet://127.0.0.1:2323) instead of ssh2://mail.example:22"};
    // Both sides already use the path "Boards/Mail" as the command's text, so the command itself
    // is no change. The folder and name of the added session, joined by a slash, form that path,
    // which is why the command is held.
    QTest::newRow("a session named by its folder and name")
        << with(mine, "commands", QJsonArray{with(mail, "value", "Boards/Mail")})
        << withSessions(with(mine, "commands", QJsonArray{with(mail, "value", "Boards/Mail")}),
                        {router, with(board, "name", "Mail")})
        << QStringList{"Command \"Mail\": connect session — Boards/Mail → saved session \"Boards/Mail\" "
                       "(telnet://127.0.0.1:2323)"};
    // The new name "Core" is the text of no command, so Mail goes where it went before. The host
    // changes as well, which alone holds nothing here, since the session has no logon or
    // credential that would go to a new place.
    QTest::newRow("a rename, colour, folder and host that capture nothing")
        << mine
        << withSessions(mine, {with(with(with(with(router, "name", "Core"), "foreground", "#ff0000"), "folder", "Net"),
                                    "host", "10.0.0.1")})
        << QStringList();

    // The command window's send, and a tree double-click of a text, go to the scope's tabs.
    QTest::newRow("the command window sending to all sessions")
        << QJsonObject() << QJsonObject{{"global", QJsonObject{{"commandScope", "All sessions"}}}}
        << QStringList{"Global settings: command window and Commands tree send to — All sessions"};
    // The way back narrows the target from all sessions to the active one, so nothing new receives
    // the text. Together with the row above it pins that only the widening asks.
    QTest::newRow("the command window back to the active session")
        << QJsonObject{{"global", QJsonObject{{"commandScope", "All sessions"}}}}
        << QJsonObject{{"global", QJsonObject{{"commandScope", "Active session"}}}} << QStringList();
    // The key is absent before, and that counts as off. A row with an empty document on the before
    // side thus also tests the default of the setting.
    QTest::newRow("Alt+1…9 taken from the terminal")
        << QJsonObject() << QJsonObject{{"global", QJsonObject{{"altNumbers", true}}}}
        << QStringList{"Global settings: Alt+1…9 — change tab, so what is typed next goes to another tab"};
    QTest::newRow("Alt+1…9 given back to the terminal")
        << QJsonObject{{"global", QJsonObject{{"altNumbers", true}}}}
        << QJsonObject{{"global", QJsonObject{{"altNumbers", false}}}} << QStringList();
    // Here the value that is switched off is the one held: with commandSwap false, Enter sends the
    // text. A rule that looked only for settings turning true would pass this change in silence.
    QTest::newRow("Enter sending again in the command window")
        << QJsonObject{{"global", QJsonObject{{"commandSwap", true}}}}
        << QJsonObject{{"global", QJsonObject{{"commandSwap", false}}}}
        << QStringList{"Global settings: Enter in the command window — sends the text typed so far"};
}

void SettingsTriggersTest::eachButtonIsJudgedByWhatItsLabelRuns()
{
    check();
}

// Every tab the next start opens, the local shell included, and what it runs.
void SettingsTriggersTest::theNextStartIsJudgedByWhatItRuns_data()
{
    addColumns();
    // The global settings that make a start-up open a snapshot by name. Snapshots are stored
    // elsewhere in the document, so a row needs both this and a matching snapshot before a tab
    // opens.
    const QJsonObject morning{{"startup", "Snapshot"}, {"startupSnapshot", "morning"}};
    const QJsonObject shell{{"id", "s-sh"}, {"name", "Shell"}, {"protocol", "Local Shell"},
                            {"shellArgs", "-c 'touch /tmp/marker'"}};
    // A tab refers to a saved session by savedId and also carries a copy of its profile. The rows
    // below change one of them without the other to tell which of the two decides.
    const QJsonObject shellTab{{"savedId", "s-sh"}, {"profile", shell}, {"connected", true}};
    const QJsonObject mine{{"sessions", QJsonArray{shell}}};
    // The saved shell and its arguments are the same on both sides. What is new is that the next
    // start runs them unasked, so the session being the user's own does not keep the line from
    // being held.
    QTest::newRow("a start-up tab of the user's own saved local shell")
        << mine << with(with(mine, "global", morning), "snapshots", snapshotOf(shellTab))
        << QStringList{"Start-up snapshot \"morning\": local shell tab \"Shell\", shell arguments — -c "
                       "'touch /tmp/marker'"};
    // The saved session has empty arguments, but the copy inside the tab still has the touch
    // command. An empty result means that the saved session found by savedId is judged, not the
    // copy the tab carries.
    QTest::newRow("a start-up tab of a local shell that runs nothing of note")
        << QJsonObject{{"sessions", QJsonArray{with(shell, "shellArgs", "")}}}
        << QJsonObject{{"sessions", QJsonArray{with(shell, "shellArgs", "")}}, {"global", morning},
                       {"snapshots", snapshotOf(shellTab)}}
        << QStringList();
    // This computer's own last workspace, restored by a start-up the file switches on.
    QTest::newRow("the last workspace with a tab of the user's local shell")
        << with(mine, "lastWorkspace", snapshotOf(shellTab).at(0).toObject().value("workspace"))
        << with(with(mine, "lastWorkspace", snapshotOf(shellTab).at(0).toObject().value("workspace")), "global",
                QJsonObject{{"startup", "Restore previous"}})
        << QStringList{"Start-up (restore previous): local shell tab \"Shell\", shell arguments — -c "
                       "'touch /tmp/marker'"};
    // The same snapshot and arguments as in the first row, with the tab marked as not connected.
    // Such a tab runs nothing at start, so nothing is held.
    QTest::newRow("a disconnected start-up tab of it")
        << mine << with(with(mine, "global", morning), "snapshots", snapshotOf(with(shellTab, "connected", false)))
        << QStringList();

    // Start-up as a local shell uses no saved session; its arguments come from the defaults. They
    // are present on both sides of the next row, so turning on the start-up is the only change.
    const QJsonObject runs{{"defaults", QJsonObject{{"shellArgs", "-c 'touch /tmp/marker'"}}}};
    QTest::newRow("the local shell at start-up where the defaults' runs something")
        << runs << with(runs, "global", QJsonObject{{"startup", "Local shell"}})
        << QStringList{"Start-up (local shell): shell arguments — -c 'touch /tmp/marker'"};
    // The defaults have a font size but no shell arguments, so opening the shell runs nothing of
    // note. This keeps the gate from asking merely because the start-up mode changed.
    QTest::newRow("the local shell at start-up where the defaults' runs nothing")
        << QJsonObject{{"defaults", QJsonObject{{"fontSize", 15}}}}
        << QJsonObject{{"defaults", QJsonObject{{"fontSize", 15}}}, {"global", QJsonObject{{"startup", "Local shell"}}}}
        << QStringList();

    // The same host, another session: what it types at logon comes with it.
    const QJsonObject router{{"id", "s-r"}, {"name", "Router"}, {"protocol", "Telnet"}, {"host", "127.0.0.1"},
                             {"port", 2323}};
    // The logon pair starts with a tab, so the part to wait for is empty and the text is sent at
    // once. Host, port and protocol are copied from the router; id, name and logon tell the two
    // apart.
    const QJsonObject reboot = with(with(with(router, "id", "s-rr"), "name", "Router reboot"), "expectSend",
                                    "\treboot\\r");
    const QJsonObject routerTab{{"savedId", "s-r"}, {"profile", router}, {"connected", true}};
    // The start-up is already set to the snapshot in both documents of the rows below. Any line
    // they hold therefore comes from the tab or the session, not from switching the start-up on.
    const QJsonObject routers{{"sessions", QJsonArray{router, reboot}}, {"global", morning}};
    // Only savedId moves from s-r to s-rr; the profile copy in the tab still says "Router". The
    // expected line names "Router reboot", so the name is taken from the saved session. Comparing
    // addresses would see no change, since both go to the same host and port.
    QTest::newRow("a start-up tab moved to another session of the same host")
        << with(routers, "snapshots", snapshotOf(routerTab))
        << with(routers, "snapshots", snapshotOf(with(routerTab, "savedId", "s-rr")))
        << QStringList{"Start-up snapshot \"morning\": connected tab \"Router reboot\" — telnet://127.0.0.1:2323"};
    // The tab still points to s-r, and that record keeps its host and logon. A new name or colour
    // on the session does not turn it into another tab.
    QTest::newRow("the start-up tab's session renamed and recoloured")
        << with(routers, "snapshots", snapshotOf(routerTab))
        << withSessions(with(routers, "snapshots", snapshotOf(routerTab)),
                        {with(with(router, "name", "Core"), "foreground", "#ff0000"), reboot})
        << QStringList();
}

void SettingsTriggersTest::theNextStartIsJudgedByWhatItRuns()
{
    check();
}

// A name, a folder/name path or an id the user types, clicks in the tree or keeps
// in a shortcut, and a folder Connect selected opens: what each opens before and
// after, each record's own edits judged with the record.
void SettingsTriggersTest::eachNameIsJudgedByWhatItOpens_data()
{
    addColumns();
    const QJsonObject router{{"id", "s-r"}, {"name", "Router"}, {"protocol", "Telnet"}, {"host", "127.0.0.1"},
                             {"port", 2323}};
    const QJsonObject reboot = with(with(with(router, "id", "s-rr"), "name", "Router reboot"), "expectSend",
                                    "\treboot\\r");
    const QJsonObject mine{{"sessions", QJsonArray{router, reboot}}};
    const QJsonObject credentials{
        {"credentials", QJsonArray{QJsonObject{{"id", "c-root"}, {"name", "root"}, {"username", "root"}}}}};
    const QJsonObject rlogin = with(router, "protocol", "RLogin");
    // Shares host and port with the plain RLogin session but logs on with the stored credential
    // "root". It reuses the id s-rr, which does no harm because the two sessions of that id are
    // not put in one document.
    const QJsonObject rootLogin =
        with(with(with(rlogin, "id", "s-rr"), "name", "Router root"), "rloginCredential", "root");
    // A logon answer is a secret: where it goes is said, not what it is.
    const QString rebootOpened = "saved session \"Router\" (telnet://127.0.0.1:2323; logon pair sent to "
                                 "telnet://127.0.0.1:2323 at once → •••)";
    const QString routerOpened = "saved session \"Router\" (telnet://127.0.0.1:2323)";
    // Ids stay with their records while the names change hands, so "Router" now leads to the one
    // with the logon and "Router reboot" to the plain one. Both directions are held. The second
    // line is built from a copy of the constant text, since replace() changes the string it is
    // called on.
    QTest::newRow("two names swapped")
        << mine << withSessions(mine, {with(router, "name", "Router reboot"), with(reboot, "name", "Router")})
        << QStringList{"Typing \"Router\" at --open-session or --connect or the connection field, or clicking it in "
                       "the session tree: now opens — "
                           + rebootOpened + " instead of " + routerOpened,
                       // The other half: what the user opened as "Router reboot" is gone from that name.
                       "Typing \"Router reboot\" at --open-session or --connect or the connection field, or clicking "
                       "it in the session tree: now opens — saved session \"Router reboot\" (telnet://127.0.0.1:2323) "
                       "instead of "
                           + QString(rebootOpened).replace("\"Router\"", "\"Router reboot\"")};
    const QJsonObject other{{"id", "s-o"}, {"name", "Router"}, {"protocol", "Telnet"}, {"host", "192.0.2.7"},
                            {"port", 23}};
    // The old record lives on as "Core", and an unrelated one takes its name at another address.
    // Only "Router" is held; "Core" is a name that opened no saved session before.
    QTest::newRow("a rename and a new session of the old name")
        << mine << withSessions(mine, {with(router, "name", "Core"), reboot, other})
        << QStringList{"Typing \"Router\" at --open-session or --connect or the connection field, or clicking it in "
                       "the session tree: now opens — saved session \"Router\" (telnet://192.0.2.7:23) instead of "
                       + routerOpened};
    const QJsonObject db{{"id", "s-db"}, {"name", "db.internal"}, {"protocol", "Telnet"}, {"host", "192.0.2.7"},
                         {"port", 23}};
    // Typing a name no session has opens it as an SSH host on port 22. The added session takes
    // that text over, so it is held though no saved name was replaced. The line leaves out the
    // session tree, because nothing of that name stood there before.
    QTest::newRow("a new session named like a host")
        << mine << withSessions(mine, {router, reboot, db})
        << QStringList{"Typing \"db.internal\" at --connect or the connection field: now opens — saved session "
                       "\"db.internal\" (telnet://192.0.2.7:23) instead of ssh2://db.internal:22"};
    // A session name may read like a full address, and the saved name wins over the address it
    // spells. The former target is printed in its normal form, with ssh2 as the scheme and without
    // the user name.
    QTest::newRow("a new session named like a URI")
        << mine << withSessions(mine, {router, reboot, with(db, "name", "ssh://root@127.0.0.1:22101")})
        << QStringList{"Typing \"ssh://root@127.0.0.1:22101\" at --connect or the connection field: now opens — "
                       "saved session \"ssh://root@127.0.0.1:22101\" (telnet://192.0.2.7:23) instead of "
                       "ssh2://127.0.0.1:22101"};
    // An id the program would not have made is looked up after every name.
    QTest::newRow("a new session whose id is a name")
        << mine << withSessions(mine, {router, reboot, with(with(db, "id", "Router"), "name", "Spare")})
        << QStringList();
    // The session with the logon moves beside "Router" in "Mine". Opening the folder now starts it
    // as well, so the line says "now also opens" and gives the new path and the logon, with the
    // answer masked.
    QTest::newRow("a session moved into the user's folder")
        << withSessions(mine, {with(router, "folder", "Mine"), reboot})
        << withSessions(mine, {with(router, "folder", "Mine"), with(reboot, "folder", "Mine")})
        << QStringList{"Connect selected on folder \"Mine\" in the session tree: now also opens — saved session "
                       "\"Mine/Router reboot\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 "
                       "at once → •••)"};
    // The folder gains a session here too, but one that sends no logon. Nothing is held, so it is
    // not the number of sessions in a folder that raises the question.
    QTest::newRow("a plain session moved into the user's folder")
        << withSessions(mine, {with(router, "folder", "Mine"), reboot, other})
        << withSessions(mine, {with(router, "folder", "Mine"), reboot, with(with(other, "name", "Other"), "folder", "Mine")})
        << QStringList();
    // A record's own edit is judged against what that record did: the logon the
    // user's other session of the host sends is new to "Router", and every name of
    // "Router" now sends it.
    QTest::newRow("the logon of another session of the host given to the user's session")
        << mine << withSessions(mine, {with(router, "expectSend", "\treboot\\r"), reboot})
        << QStringList{"Session \"Router\": logon pair sent to telnet://127.0.0.1:2323 — at once → •••"};
    // The credential list is the same on both sides, and the other session already sends this
    // credential to the same address. The user's session did not, so it is held on its own
    // account; the line names the credential and its user.
    QTest::newRow("the credential of another session of the host given to the user's session")
        << withSessions(credentials, {rlogin, rootLogin})
        << withSessions(credentials, {with(rlogin, "rloginCredential", "root"), rootLogin})
        << QStringList{"Session \"Router\": stored credential \"root\" of user \"root\" sent to — "
                       "rlogin://127.0.0.1:2323"};
    // The copy has the logon, but its id and its name are both new. No name the user had leads to
    // it, so adding it holds nothing.
    QTest::newRow("a new session of a new name with that logon")
        << mine << withSessions(mine, {router, reboot, with(with(reboot, "id", "s-new"), "name", "Spare")})
        << QStringList();
    QTest::newRow("a rename to a new name") << mine << withSessions(mine, {with(router, "name", "Core"), reboot})
                                            << QStringList();
    QTest::newRow("a new session of a new name") << mine << withSessions(mine, {router, reboot, with(other, "name", "Edge")})
                                                 << QStringList();
    // Names, folders and snapshot names as the tree and the menu draw them.
    const QJsonObject capture = with(with(reboot, "id", "s-x"), "name", "Router\u200B");
    // Typed text is compared as written, so "Router" still opens the user's own session and no
    // line speaks of typing. In the tree the two look alike, which makes the click the only route
    // held.
    QTest::newRow("a new session named like the user's but for a zero-width space")
        << mine << withSessions(mine, {router, reboot, capture})
        << QStringList{"Clicking \"Router\\u{200b}\" in the session tree: now opens — saved session "
                       "\"Router\\u{200b}\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at "
                       "once → •••) instead of " + routerOpened};
    // Each record takes the other's name plus one character that draws nothing: a word joiner in
    // one, a soft hyphen in the other. Both clicks are held, and the lines spell the hidden
    // characters out so that the reader can see them.
    QTest::newRow("two names swapped, each with a character that draws nothing")
        << mine
        << withSessions(mine, {with(router, "name", "Router reboot\u2060"), with(reboot, "name", "Rou\u00ADter")})
        << QStringList{"Clicking \"Rou\\u{00ad}ter\" in the session tree: now opens — "
                           + QString(rebootOpened).replace("\"Router\"", "\"Rou\\u{00ad}ter\"") + " instead of "
                           + routerOpened,
                       "Clicking \"Router reboot\\u{2060}\" in the session tree: now opens — saved session \"Router "
                       "reboot\\u{2060}\" (telnet://127.0.0.1:2323) instead of "
                           + QString(rebootOpened).replace("\"Router\"", "\"Router reboot\"")};
    const QJsonObject mineInWork{{"sessions", QJsonArray{with(router, "folder", "Work"), reboot}}};
    // The three folders use a Cyrillic o, a leading slash and a trailing blank, and each is drawn
    // as "Work". The session inside is named plainly "Router", so the folder alone makes the
    // difference.
    for (const QString &folder : {QStringLiteral("W\u043erk"), QStringLiteral("/Work"), QStringLiteral("Work ")}) {
        const QJsonObject there = with(with(capture, "name", "Router"), "folder", folder);
        // Joined without tidying, so the leading slash or trailing blank stays in the path and in
        // the expected lines. The line about the folder names the user's own "Work" but prints the
        // new session under its path as written.
        const QString path = folder + "/Router";
        QTest::newRow(qPrintable("a new session in a folder drawn as the user's: " + folder))
            << mineInWork << withSessions(mineInWork, {with(router, "folder", "Work"), reboot, there})
            << QStringList{"Clicking \"" + path + "\" in the session tree: now opens — saved session \"" + path
                               + "\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at once → •••) "
                                 "instead of saved session \"Work/Router\" (telnet://127.0.0.1:2323)",
                           "Connect selected on folder \"Work\" in the session tree: now also opens — saved session \""
                               + path + "\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at "
                               "once → •••)"};
    }
    // A host the user types, in any case.
    for (const QString &host : {QStringLiteral("LOCALHOST"), QStringLiteral("Localhost")})
        QTest::newRow(qPrintable("a new session named " + host))
            << mine << withSessions(mine, {router, reboot, with(capture, "name", host)})
            << QStringList{"Typing \"" + host + "\" at --connect or the connection field: now opens — saved session \""
                           + host + "\" (telnet://127.0.0.1:2323; logon pair sent to telnet://127.0.0.1:2323 at once → "
                           "•••) instead of ssh2://localhost:22"};
    // A snapshot the File menu opens.
    const QJsonObject routerTab{{"savedId", "s-r"}, {"profile", router}, {"connected", true}};
    // The user's snapshot stays as it was and a second one is added, which opens the session with
    // the logon. The document sets no start-up, so the line begins with "Snapshot" and not with
    // "Start-up snapshot".
    QTest::newRow("a second snapshot named like the user's but for a zero-width space")
        << with(mine, "snapshots", snapshotOf(routerTab))
        << with(mine, "snapshots",
                QJsonArray{snapshotOf(routerTab).at(0),
                           with(snapshotOf(with(routerTab, "savedId", "s-rr")).at(0).toObject(), "name", "morning\u200B")})
        << QStringList{"Snapshot \"morning\\u{200b}\": connected tab \"Router reboot\" — telnet://127.0.0.1:2323"};
    QTest::newRow("a snapshot re-pointed to another session of the same host")
        << with(mine, "snapshots", snapshotOf(routerTab))
        << with(mine, "snapshots", snapshotOf(with(routerTab, "savedId", "s-rr")))
        << QStringList{"Snapshot \"morning\": connected tab \"Router reboot\" — telnet://127.0.0.1:2323"};
    // The tab points to the plain router on both sides. Turning it from disconnected to connected
    // is enough to be held, since opening the snapshot now makes a connection it did not make
    // before.
    QTest::newRow("a snapshot's tab marked connected")
        << with(mine, "snapshots", snapshotOf(with(routerTab, "connected", false)))
        << with(mine, "snapshots", snapshotOf(routerTab))
        << QStringList{"Snapshot \"morning\": connected tab \"Router\" — telnet://127.0.0.1:2323"};
    // A snapshot's own tabs are known by their place: reordered, each does what one did.
    const auto ownTab = [&router](const QString &host, const QString &logon) {
        // The profile has an empty id and the tab has no savedId, so there is no saved session to
        // look up and the profile itself says what the tab does.
        return QJsonObject{{"profile", with(with(with(router, "id", QString()), "host", host), "expectSend", logon)},
                           {"connected", true}};
    };
    // The same nesting as snapshotOf(), under the same name, but with two tabs in one group so
    // that their order can be changed.
    const auto twoTabs = [](const QJsonObject &first, const QJsonObject &second) {
        return QJsonArray{QJsonObject{
            {"name", "morning"},
            {"workspace", QJsonObject{{"groups", QJsonArray{QJsonObject{{"tabs", QJsonArray{first, second}}}}}}}}};
    };
    const QJsonObject first = ownTab("192.0.2.1", "\tls\\r");
    const QJsonObject second = ownTab("192.0.2.2", "\treboot\\r");
    // Place 0 goes from sending ls to sending reboot at another host, so comparing place by place
    // would hold both tabs. Each tab still does what one of the old ones did, so the expected list
    // is empty.
    QTest::newRow("a snapshot's own tabs reordered")
        << with(mine, "snapshots", twoTabs(first, second)) << with(mine, "snapshots", twoTabs(second, first))
        << QStringList();
    QTest::newRow("a snapshot's session recoloured")
        << with(mine, "snapshots", snapshotOf(routerTab))
        << withSessions(with(mine, "snapshots", snapshotOf(routerTab)), {with(router, "foreground", "#ff0000"), reboot})
        << QStringList();
}

void SettingsTriggersTest::eachNameIsJudgedByWhatItOpens()
{
    check();
}

// Supplies main(), creates the application object and runs the slots of the class. The moc output
// is included after it because the class with Q_OBJECT is defined in a source file, and without
// that include its meta-object code would be missing at link time.
QTEST_MAIN(SettingsTriggersTest)
#include "tst_settings_triggers.moc"
