/*
 * Exercises CommandLibrary, which works through a pointer on the commands and button bars kept as
 * JSON in a Config. The tests that need stored data load a document, usually by way of
 * useDocument, then call the library and compare what it returns and what now stands in
 * config.root. Reading the raw JSON matters where the library's own getters would filter out a
 * leftover. Before each test init replaces the Config, so no change carries over to the next. The
 * last test covers fieldsWithBars, which builds the settings row that offers the bars.
 */
#include "app/commands.h"
#include "app/config.h"

#include "profile_file.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives a record with the label, type and text value that validation asks for; tests derive broken
// ones from it by changing a key. An empty id stands for a command that has none yet.
QJsonObject sendCommand(const QString &id, const QString &label)
{
    return QJsonObject{{"id", id}, {"label", label}, {"type", "Send String"}, {"value", "ls\r"}};
}

QJsonObject barRecord(const QString &id, const QString &name, const QStringList &buttons = {})
{
    return QJsonObject{{"id", id}, {"name", name}, {"buttons", QJsonArray::fromStringList(buttons)}};
}

// An element that is not a string becomes an empty string, so it still shows up in a comparison
// instead of vanishing.
QStringList texts(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array)
        list.append(value.toString());
    return list;
}

} // namespace

class CommandsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Must stay declared before library, which takes its address. init assigns a new value to this
    // same object, so the pointer stays valid from test to test.
    Config config;
    CommandLibrary library{&config};

    // A loaded fresh profile with commands a, b, c and the bars given.
    void useDocument(const QJsonArray &bars)
    {
        QVERIFY(loadProfileDocument(
            config, {{"commands", QJsonArray{sendCommand("a", "A"), sendCommand("b", "B"), sendCommand("c", "C")}},
                     {"buttonBars", bars}}));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each row of a table. Removing the
    // settings file first keeps the new Config from meeting what an earlier case saved.
    void init()
    {
        QFile::remove(dir.path() + "/profile/settings.json");
        config = Config(dir.path() + "/profile");
    }

    void validationRefusesBrokenRecords_data()
    {
        QTest::addColumn<QJsonObject>("command");
        QTest::addColumn<QString>("message");  // empty: accepted
        const QString shape = "Each command needs a label, a supported action type and a text value.";
        const QJsonObject good = sendCommand("", "List");
        // good is captured by value and copied again on each call, so a row differs from the valid
        // record in exactly one key.
        auto with = [good](const char *key, const QJsonValue &value) {
            QJsonObject copy = good;
            copy.insert(QLatin1String(key), value);
            return copy;
        };
        auto without = [good](const char *key) {
            QJsonObject copy = good;
            copy.remove(QLatin1String(key));
            return copy;
        };
        QTest::newRow("good") << good << "";
        // The value must be present and a string, but it may be empty; the rows below with a
        // missing and a null value are refused.
        QTest::newRow("empty value passes") << with("value", "") << "";
        QTest::newRow("other keys pass") << with("extra", 5) << "";
        // A label made of blanks and tabs alone counts as missing.
        QTest::newRow("blank label") << with("label", "  \t") << shape;
        QTest::newRow("label a number") << with("label", 3) << shape;
        QTest::newRow("no type") << without("type") << shape;
        QTest::newRow("type in another case") << with("type", "send string") << shape;
        QTest::newRow("value missing") << without("value") << shape;
        QTest::newRow("value null") << with("value", QJsonValue()) << shape;
        // folder, arguments and color may be absent, as they are in the good record. If present
        // they must be strings, and the message names the field.
        QTest::newRow("folder a number") << with("folder", 1) << "Invalid command field: folder";
        QTest::newRow("arguments an array") << with("arguments", QJsonArray()) << "Invalid command field: arguments";
        QTest::newRow("colour not a string") << with("color", true) << "Invalid command field: color";
        // An empty colour is not the same as no colour: to have none, the key must be left out.
        QTest::newRow("colour empty") << with("color", "") << "Command colour is invalid.";
        QTest::newRow("colour nonsense") << with("color", "#12") << "Command colour is invalid.";
        QTest::newRow("colour keyword") << with("color", "steelblue") << "";
        // In Qt's form with eight digits the alpha value comes first, so this is a half
        // transparent red. Names such as steelblue pass too.
        QTest::newRow("colour with alpha") << with("color", "#80ff0000") << "";
        QTest::newRow("colour transparent") << with("color", "transparent") << "";
    }

    void validationRefusesBrokenRecords()
    {
        QFETCH(QJsonObject, command);
        QFETCH(QString, message);
        QString error = "untouched";
        // On success the error text must stay as it was, so a caller cannot take a changed text as
        // a sign of success.
        QCOMPARE(CommandLibrary::validate(command, error), message.isEmpty());
        QCOMPARE(error, message.isEmpty() ? QString("untouched") : message);
    }

    void putReplacesInPlaceOrAppendsAndGivesIds()
    {
        useDocument({});
        QString error;
        // put goes by the id: b is known and is replaced at index 1, z is new and is appended at
        // index 3, and the record without an id lands at index 4 with a new one. That makes 3 + 2
        // = 5 commands.
        QJsonObject changed = sendCommand("b", "B2");
        QVERIFY(library.put(changed, error));
        QVERIFY(library.put(sendCommand("z", "Z"), error));
        QJsonObject fresh = sendCommand("", "New");
        QVERIFY(library.put(fresh, error));
        const QJsonArray commands = config.root.value("commands").toArray();
        QCOMPARE(commands.size(), 5);
        QCOMPARE(commands.at(1).toObject().value("label").toString(), QString("B2"));
        QCOMPARE(commands.at(3).toObject().value("id").toString(), QString("z"));
        QCOMPARE(commands.at(4).toObject().value("id").toString().size(), 36);

        // A refused put must change nothing, so command a keeps its old label although the new one
        // was valid.
        QJsonObject badColour = sendCommand("a", "A!");
        badColour.insert("color", "");
        QVERIFY(!library.put(badColour, error));
        QCOMPARE(error, QString("Command colour is invalid."));
        QCOMPARE(library.command("a").value("label").toString(), QString("A"));
    }

    void pastedCommandsKeepOnlyTheirOwnKeys()
    {
        useDocument({});
        QJsonObject source = sendCommand("a", "A");
        source.insert("arguments", "-x");
        source.insert("description", "d");
        source.insert("color", "#102030");
        source.insert("folder", "old");
        source.insert("button", true);
        source.insert("secretExtra", "gone");
        QString error;
        // The ids come back in the order of the records pasted, and they are new: a is still taken
        // by the command it was copied from.
        const QStringList ids = library.paste(QJsonArray{source, sendCommand("b", "B")}, "Tools/Net", error);
        QCOMPARE(ids.size(), 2);
        const QJsonObject copy = library.command(ids.first());
        QVERIFY(ids.first() != "a");
        QCOMPARE(copy.value("folder").toString(), QString("Tools/Net"));
        // The fallback is true, so a missing key would fail as well: the copy must carry an
        // explicit false. A pasted command does not become a button because its source was one.
        QCOMPARE(copy.value("button").toBool(true), false);
        QCOMPARE(copy.value("arguments").toString(), QString("-x"));
        QCOMPARE(copy.value("color").toString(), QString("#102030"));
        QCOMPARE(copy.value("description").toString(), QString("d"));
        // Keys the library does not know are dropped, although validation lets them pass.
        QVERIFY(!copy.contains("secretExtra"));
        QCOMPARE(library.command(ids.last()).value("label").toString(), QString("B"));
        QCOMPARE(config.root.value("commands").toArray().size(), 5);
    }

    void pasteIsAllOrNothing_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("lastBroken");
        QTest::addColumn<bool>("lastNotObject");
        QTest::addColumn<QString>("message");
        // The limit includes 1000, and an empty list is refused with the same message as one that
        // is too long.
        QTest::newRow("1000 pass") << 1000 << false << false << "";
        QTest::newRow("1001 refused") << 1001 << false << false << "Copy between 1 and 1000 commands.";
        QTest::newRow("none refused") << 0 << false << false << "Copy between 1 and 1000 commands.";
        QTest::newRow("last lacks a label") << 5 << true << false
                                            << "Each command needs a label, a supported action type and a text value.";
        // An element that is no object is refused without a message, so the error keeps its old
        // text and the empty id list is the sole sign of failure.
        QTest::newRow("last not an object") << 5 << false << true << "untouched";
    }

    void pasteIsAllOrNothing()
    {
        QFETCH(int, count);
        QFETCH(bool, lastBroken);
        QFETCH(bool, lastNotObject);
        QFETCH(QString, message);
        useDocument({});
        QJsonArray items;
        for (int i = 0; i < count; ++i)
            items.append(sendCommand(QString::number(i), "C" + QString::number(i)));
        // The broken record is put last, after four good ones. A paste that stored records while
        // still checking would leave those four behind and make the count 7 instead of 3.
        if (lastBroken) {
            QJsonObject last = items.last().toObject();
            last.remove("label");
            items.replace(count - 1, last);
        }
        if (lastNotObject)
            items.replace(count - 1, QJsonValue("text"));
        QString error = "untouched";
        const QStringList ids = library.paste(items, "", error);
        if (message.isEmpty()) {
            QCOMPARE(ids.size(), count);
            QCOMPARE(config.root.value("commands").toArray().size(), 3 + count);
        } else {
            QVERIFY(ids.isEmpty());
            QCOMPARE(error, message);
            QCOMPARE(config.root.value("commands").toArray().size(), 3);
        }
    }

    void buttonsSkipDeletedAndRepeatedIds()
    {
        // gone names no command, and c is listed twice. The first occurrence sets the place, so
        // the result is c, a.
        useDocument({barRecord("x", "X", {"c", "gone", "a", "c"})});
        QCOMPARE(library.buttons("x"), QStringList({"c", "a"}));
        QVERIFY(library.buttons("nothing").isEmpty());
    }

    void removeDropsCommandsFromEveryBar()
    {
        useDocument({barRecord("x", "X", {"a", "b"}), barRecord("y", "Y", {"b"})});
        // An id that names no command is skipped and does not stop the removal of b.
        library.remove({"b", "unknown"});
        QCOMPARE(config.root.value("commands").toArray().size(), 2);
        // The stored array is read directly, because library.buttons skips deleted ids and would
        // hide a reference to b that was left in the bar.
        QCOMPARE(texts(library.bar("x").value("buttons").toArray()), QStringList({"a"}));
        // A bar that loses its last button stays as an empty bar.
        QCOMPARE(library.bar("y").value("buttons").toArray().size(), 0);
        QCOMPARE(config.root.value("buttonBars").toArray().size(), 2);
    }

    void activeBarFollowsSessionThenGlobal_data()
    {
        QTest::addColumn<QJsonArray>("bars");
        QTest::addColumn<QJsonValue>("global");  // undefined: no "buttonBar" in global
        QTest::addColumn<QJsonValue>("session");
        QTest::addColumn<QString>("expected");
        const QJsonArray two{barRecord("default", "Default"), barRecord("b2", "Other")};
        const QJsonValue none(QJsonValue::Undefined);
        // With no choice stored anywhere, the bar with the id default is meant.
        QTest::newRow("nothing chosen means the default bar") << two << none << none << "default";
        QTest::newRow("global chooses") << two << QJsonValue("b2") << none << "b2";
        QTest::newRow("session wins") << two << QJsonValue("default") << QJsonValue("b2") << "b2";
        // An empty string in the session means that it follows the global choice, while none in
        // the next row is a choice of its own: show no bar.
        QTest::newRow("session empty follows global") << two << QJsonValue("b2") << QJsonValue("") << "b2";
        QTest::newRow("session none") << two << QJsonValue("b2") << QJsonValue("none") << "none";
        // The word none counts in lower case alone. None is taken as the id of a bar that does not
        // exist, which leads to the first bar.
        QTest::newRow("None is a missing id") << two << none << QJsonValue("None") << "default";
        // The bars are in reverse order here, so the first bar and the one called default are told
        // apart: an empty global choice gives b2.
        QTest::newRow("empty global means the first bar")
            << QJsonArray{barRecord("b2", "Other"), barRecord("default", "Default")} << QJsonValue("") << none
            << "b2";
        QTest::newRow("deleted bar means the first bar") << two << QJsonValue("gone") << none << "default";
        // A global value that is not text counts as not set and gives default, even though b2
        // comes first.
        QTest::newRow("global not text means default")
            << QJsonArray{barRecord("b2", "Other"), barRecord("default", "Default")} << QJsonValue(7) << none
            << "default";
        // Without bars the answer is none, whatever the global setting names.
        QTest::newRow("no bars at all") << QJsonArray() << QJsonValue("b2") << none << "none";
    }

    void activeBarFollowsSessionThenGlobal()
    {
        QFETCH(QJsonArray, bars);
        QFETCH(QJsonValue, global);
        QFETCH(QJsonValue, session);
        QFETCH(QString, expected);
        useDocument(bars);
        // Undefined stands for a missing key, so nothing is stored. An empty string would be a
        // different case with a different result.
        if (!global.isUndefined())
            config.setGlobal("buttonBar", global);
        QJsonObject record;
        if (!session.isUndefined())
            record.insert("buttonBar", session);
        QCOMPARE(library.activeBar(record), expected);
    }

    void barNamesAreUniqueWithoutRegardToCase()
    {
        useDocument({barRecord("t", "tools", {"a", "b"})});
        QString error;
        // The name is trimmed and compared without regard to case, so it collides with tools. A
        // refusal returns an empty id.
        QCOMPARE(library.createBar("  Tools ", "t", error), QString());
        QCOMPARE(error, QString("A button bar with this name already exists."));
        QCOMPARE(library.createBar(" \t", "", error), QString());
        QCOMPARE(error, QString("A button bar needs a name."));

        // The second argument names the bar whose buttons are copied. The new bar gets its own id
        // and the trimmed name.
        const QString copied = library.createBar(" Tools2 ", "t", error);
        QCOMPARE(copied.size(), 36);
        QCOMPARE(library.bar(copied).value("name").toString(), QString("Tools2"));
        QCOMPARE(library.buttons(copied), QStringList({"a", "b"}));
        // An unknown bar to copy from is no error; the new bar just starts without buttons.
        const QString empty = library.createBar("Tools3", "no such bar", error);
        QCOMPARE(library.bar(empty).value("buttons").toArray(), QJsonArray());

        // A bar does not collide with itself, so changing the case of its own name is allowed.
        // TOOLS2 below collides with a different bar and is refused.
        QVERIFY(library.renameBar("t", "Tools", error));
        QCOMPARE(library.bar("t").value("name").toString(), QString("Tools"));
        QVERIFY(!library.renameBar("t", "TOOLS2", error));
        QCOMPARE(error, QString("A button bar with this name already exists."));
        QVERIFY(!library.renameBar("gone", "Fresh", error));
        QCOMPARE(error, QString("The selected button bar no longer exists."));
    }

    void setButtonsChecksCommandsThenTheBar()
    {
        useDocument({barRecord("x", "X", {"c"})});
        QString error;
        // Here the repeated a is dropped when the list is stored, so the raw array already holds
        // a, b.
        QVERIFY(library.setButtons("x", {"a", "b", "a"}, error));
        QCOMPARE(texts(library.bar("x").value("buttons").toArray()), QStringList({"a", "b"}));
        // Both the bar and the command are missing. The command is checked first, so its message
        // is the one reported.
        QVERIFY(!library.setButtons("gone", {"nope"}, error));
        QCOMPARE(error, QString("The selected command no longer exists."));
        QVERIFY(!library.setButtons("gone", {"a"}, error));
        QCOMPARE(error, QString("The selected button bar no longer exists."));
        // An empty list is valid and clears the bar.
        QVERIFY(library.setButtons("x", {}, error));
        QCOMPARE(library.bar("x").value("buttons").toArray().size(), 0);
    }

    void removingTheDefaultBarMovesEverySelection()
    {
        useDocument({barRecord("default", "Default"), barRecord("b2", "Other")});
        QJsonObject defaults = config.root.value("defaults").toObject();
        defaults.insert("buttonBar", "default");
        // The document is loaded a second time with sessions added. Session 1 and the defaults
        // name the bar to be removed, session 2 names the other bar, and session 3 has no choice.
        QVERIFY(loadProfileDocument(
            config, {{"commands", config.root.value("commands")},
                     {"buttonBars", config.root.value("buttonBars")},
                     {"defaults", defaults},
                     {"sessions", QJsonArray{QJsonObject{{"id", "1"}, {"name", "one"}, {"buttonBar", "default"}},
                                             QJsonObject{{"id", "2"}, {"name", "two"}, {"buttonBar", "b2"}},
                                             QJsonObject{{"id", "3"}, {"name", "three"}}}}}));
        // The global choice is still implicit at this point, so the removal below has to write a
        // key that was not there.
        QVERIFY(!config.root.value("global").toObject().contains("buttonBar"));

        library.removeBar("default");
        // The global choice moves on to the first bar left. Defaults and sessions get an empty
        // string instead, which makes them follow the global choice and so lead to b2 as well.
        QCOMPARE(config.root.value("global").toObject().value("buttonBar").toString(), QString("b2"));
        QCOMPARE(config.root.value("defaults").toObject().value("buttonBar").toString(), QString(""));
        const QJsonArray sessions = config.root.value("sessions").toArray();
        QCOMPARE(sessions.at(0).toObject().value("buttonBar").toString(), QString(""));
        QCOMPARE(sessions.at(1).toObject().value("buttonBar").toString(), QString("b2"));
        // A session that never chose a bar is left as it is and does not gain the key.
        QVERIFY(!sessions.at(2).toObject().contains("buttonBar"));

        library.removeBar("b2");
        // With no bar left there is nothing to move to, so the global choice becomes none.
        QCOMPARE(config.root.value("global").toObject().value("buttonBar").toString(), QString("none"));
        // sessions is a copy taken before the second removal and still says b2. The array must be
        // read again from config.root to see the change, as the next check does.
        QCOMPARE(sessions.at(1).toObject().value("buttonBar").toString(), QString("b2"));
        QCOMPARE(config.root.value("sessions").toArray().at(1).toObject().value("buttonBar").toString(), QString(""));
        // The key stays with an empty list. migrate takes a present list as already migrated, so a
        // removed default bar does not come back.
        QVERIFY(config.root.contains("buttonBars"));
        QCOMPARE(library.activeBar(QJsonObject()), QString("none"));
    }

    void migrationMakesTheDefaultBarOnlyOnce()
    {
        // A profile from before button bars: commands marked as buttons, no bar list.
        QJsonArray commands{sendCommand("a", "A"), sendCommand("b", "B")};
        // at() returns a copy, so a changed command has to be put back with replace. Its place in
        // the array does not change, and the buttons of the new bar follow that order.
        for (int i : {1, 0}) {
            QJsonObject command = commands.at(i).toObject();
            command.insert("button", true);
            commands.replace(i, command);
        }
        QVERIFY(loadProfileDocument(config, {{"commands", commands}}));
        library.migrate();
        QCOMPARE(library.bar("default").value("name").toString(), QString("Default"));
        QCOMPARE(library.buttons("default"), QStringList({"a", "b"}));
        // An empty list is a valid state that comes from removing the last bar. The marked
        // commands are still there, yet the second migrate must not build a bar from them.
        config.setButtonBars(QJsonArray());
        library.migrate();
        QCOMPARE(config.root.value("buttonBars").toArray().size(), 0);
    }

    void barRowOffersTheBarsOfTheMoment()
    {
        useDocument({barRecord("default", "Default"), barRecord("i-d", "N")});
        const QList<Field> input = {f("one", "One", "string", "G", "x"), f("two", "Two", "int", "G", 2)};
        // The new row is added after the fields passed in, which keep their order and defaults.
        // false asks for the session form of the row, true for the global one.
        const QList<Field> session = fieldsWithBars(input, config, false);
        QCOMPARE(session.size(), 3);
        QCOMPARE(session.at(0).key, QString("one"));
        QCOMPARE(session.at(1).defaultValue, QJsonValue(2));
        const Field &row = session.last();
        QCOMPARE(row.key, QString("buttonBar"));
        QCOMPARE(row.label, QString("Button bar"));
        QCOMPARE(row.type, QString("enum"));
        QCOMPARE(row.group, QString("Terminal/Buttons"));
        QCOMPARE(row.defaultValue, QJsonValue(""));
        QCOMPARE(row.choices, QStringList({"Use global selection", "No button bar", "Default", "N"}));
        // choices and choiceValues are parallel lists: the label at an index belongs to the value
        // at the same index. The bar named N is thus stored as i-d, and a later rename does not
        // break the choice.
        QCOMPARE(row.choiceValues, QStringList({"", "none", "default", "i-d"}));
        QCOMPARE(row.maximum, 1000000);

        // The global form has nothing above it to follow, so the entry with the empty value is
        // missing and the default is the bar default.
        const Field global = fieldsWithBars({}, config, true).last();
        QCOMPARE(global.defaultValue, QJsonValue("default"));
        QCOMPARE(global.choices, QStringList({"No button bar", "Default", "N"}));
        QCOMPARE(global.choiceValues, QStringList({"none", "default", "i-d"}));

        QString error;
        (void)library.createBar("Later", "", error);
        // A row is a snapshot: the one built earlier keeps its 4 choices, and a new call finds the
        // added bar and gives 2 fixed choices + 3 bars = 5.
        QCOMPARE(row.choices.size(), 4);
        QCOMPARE(fieldsWithBars({}, config, false).last().choices.size(), 5);

        // A list element that is no object reads as one without a name or id. It still gets an
        // entry, with both texts empty, so the two lists keep the same length.
        config.setButtonBars(QJsonArray{5});
        const Field odd = fieldsWithBars({}, config, true).last();
        QCOMPARE(odd.choices, QStringList({"No button bar", ""}));
        QCOMPARE(odd.choiceValues, QStringList({"none", ""}));
    }
};

QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_commands.moc"
