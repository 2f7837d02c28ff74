// What a form writes of a list the user edited: the items the user added, removed or
// changed, laid onto the list as it is when OK comes, whoever changed it meanwhile.
#include "app/fields.h"
#include "app/list_edits.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Joins the three tab-separated fields of a key map line, so rule("F1", "a") gives F1, Send String
// and a. Two calls with the same key and different text stand for one rule that was changed.
QString rule(const QString &key, const QString &text)
{
    return key + QStringLiteral("\tSend String\t") + text;
}

// No newline follows the last item, so a list of one item equals the bare item. The rows rely on
// this when they give f1 alone as a whole list.
QString lines(const QStringList &items)
{
    return items.join(QLatin1Char('\n'));
}

} // namespace

class ListEditsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is a three-way merge. The difference between shown and edited is what the user did,
    // and the difference between shown and now is what happened meanwhile. The expected text is
    // compared exactly, so the order of items counts too.
    void theUsersItemChangesLandOnTheListAsItIsNow_data()
    {
        QTest::addColumn<QString>("key");  // the session field; "buttons" is a bar's array
        QTest::addColumn<QJsonValue>("shown");
        QTest::addColumn<QJsonValue>("edited");
        QTest::addColumn<QJsonValue>("now");
        QTest::addColumn<QJsonValue>("expected");

        const QString f1 = rule("F1", "a"), f2 = rule("F2", "b"), f3 = rule("F3", "c");
        QTest::newRow("key map: a rule added meanwhile stays beside the user's")
            << "keymap" << QJsonValue(f1) << QJsonValue(lines({f1, f2})) << QJsonValue(lines({f1, f3}))
            << QJsonValue(lines({f1, f2, f3}));
        // F3 stands in both shown and edited, so the user did not add it and its absence from now
        // holds. Only F2 is new.
        QTest::newRow("key map: a rule removed meanwhile does not come back")
            << "keymap" << QJsonValue(lines({f1, f3})) << QJsonValue(lines({f1, f3, f2})) << QJsonValue(f1)
            << QJsonValue(lines({f1, f2}));
        // The user left F2 as shown, so its b is no edit and the x found now wins.
        QTest::newRow("key map: the user's removal beside a change made meanwhile")
            << "keymap" << QJsonValue(lines({f1, f2})) << QJsonValue(f2)
            << QJsonValue(lines({f1, rule("F2", "x")})) << QJsonValue(rule("F2", "x"));
        // Added rules are matched by key, not by whole line; otherwise F2 would stand twice, with
        // b and with z.
        QTest::newRow("key map: the same key added on both sides is the user's")
            << "keymap" << QJsonValue(f1) << QJsonValue(lines({f1, f2})) << QJsonValue(lines({f1, rule("F2", "z")}))
            << QJsonValue(lines({f1, f2}));
        // The order comes from edited and the text of F1 from now.
        QTest::newRow("key map: a rule the user moved keeps the change made meanwhile")
            << "keymap" << QJsonValue(lines({f1, f2})) << QJsonValue(lines({f2, f1}))
            << QJsonValue(lines({rule("F1", "x"), f2})) << QJsonValue(lines({f2, rule("F1", "x")}));
        // The key alone cannot tell two F5 rules apart. The user kept ls, the second one, so its
        // present text pwd must stay; pairing it with the first F5 would bring back date.
        QTest::newRow("key map: the first of two F5 rules removed, the second changed meanwhile")
            << "keymap" << QJsonValue(lines({rule("F5", "date"), rule("F5", "ls")})) << QJsonValue(rule("F5", "ls"))
            << QJsonValue(lines({rule("F5", "date"), rule("F5", "pwd")})) << QJsonValue(rule("F5", "pwd"));
        // The order of the remaining lines shows which of the equal ones went. Taking out the last
        // instead would leave the prompt line before the login line.
        QTest::newRow("logon pairs: the first of two alike removed, the one between changed meanwhile")
            << "expectSend" << QJsonValue(lines({"$ \tls", "login: \tbob", "$ \tls"}))
            << QJsonValue(lines({"login: \tbob", "$ \tls"})) << QJsonValue(lines({"$ \tls", "login: \talice", "$ \tls"}))
            << QJsonValue(lines({"login: \talice", "$ \tls"}));
        // Were the edit treated as a removal and an addition, both 2:h:22 and 2:h:9 would remain.
        QTest::newRow("forwards: a line changed on both sides stays one line, the user's")
            << "forwards" << QJsonValue(lines({"L|1:h:1", "L|2:h:2", "D|3"}))
            << QJsonValue(lines({"L|1:h:1", "L|2:h:22", "D|3"})) << QJsonValue(lines({"L|1:h:1", "L|2:h:9", "D|3"}))
            << QJsonValue(lines({"L|1:h:1", "L|2:h:22", "D|3"}));
        QTest::newRow("environment: the same line added on both sides is one")
            << "environment" << QJsonValue("A=1") << QJsonValue(lines({"A=1", "B=2"}))
            << QJsonValue(lines({"A=1", "B=2"})) << QJsonValue(lines({"A=1", "B=2"}));
        QTest::newRow("options: an item added to a list emptied meanwhile")
            << "sshOptions" << QJsonValue(lines({"A=1", "B=2"})) << QJsonValue(lines({"A=1", "B=2", "C=3"}))
            << QJsonValue("") << QJsonValue("C=3");
        // The same merge must work on a list parted by commas and write commas back.
        QTest::newRow("ciphers: one removed, one added meanwhile")
            << "ciphers" << QJsonValue("aes128-ctr,aes256-ctr") << QJsonValue("aes256-ctr")
            << QJsonValue("aes128-ctr,aes256-ctr,chacha20") << QJsonValue("aes256-ctr,chacha20");
        // Here the list is a JSON array, not text. The new c4 follows c2, the last button now, and
        // c3 keeps its place.
        QTest::newRow("buttons: the user's button goes after those there now")
            << "buttons" << QJsonValue(QJsonArray{"c1", "c2"}) << QJsonValue(QJsonArray{"c1", "c2", "c4"})
            << QJsonValue(QJsonArray{"c1", "c3", "c2"}) << QJsonValue(QJsonArray{"c1", "c3", "c2", "c4"});
    }

    void theUsersItemChangesLandOnTheListAsItIsNow()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, shown);
        QFETCH(QJsonValue, edited);
        QFETCH(QJsonValue, now);
        QFETCH(QJsonValue, expected);
        const QJsonObject written = editsOnto(sessionFields(), QJsonObject{{key, shown}}, QJsonObject{{key, edited}},
                                              QJsonObject{{key, now}, {"name", "kept"}});
        // The name in now was not edited, so it must not appear: the result holds the fields to
        // write, not a whole session.
        QCOMPARE(written.keys(), QStringList{key});
        QCOMPARE(written.value(key), expected);
    }

    // A list the user left alone is not written again, even where it differs from the
    // one shown; a value that is not a list is written as the user left it.
    void onlyWhatTheUserChangedIsWritten()
    {
        const QJsonObject shown{{"keymap", rule("F1", "a")}, {"host", "one"}};
        const QJsonObject now{{"keymap", lines({rule("F1", "a"), "", rule("F9", "z")})}, {"host", "two"}};
        // The edit has no keymap, so none is written. For host the user's three beats the two
        // stored meanwhile, since plain values are not merged.
        QCOMPARE(editsOnto(sessionFields(), shown, QJsonObject{{"host", "three"}}, now),
                 (QJsonObject{{"host", "three"}}));
        // Blank lines are not items, so this edit changes nothing and the value is the present
        // text as it stands, with its own blank line and the F9 rule.
        QCOMPARE(editsOnto(sessionFields(), shown, QJsonObject{{"keymap", rule("F1", "a") + "\n\n"}}, now)
                     .value("keymap"),
                 now.value("keymap"));
        // A description or a command's text of a form's own rows is one text.
        const QList<Field> own{f("description", "Description", "multiline", "Session", "")};
        // Merged line by line this would give x and c; the user's whole text must win instead.
        QCOMPARE(editsOnto(own, QJsonObject{{"description", "a\nb"}}, QJsonObject{{"description", "a\nc"}},
                           QJsonObject{{"description", "x\nb"}})
                     .value("description"),
                 QJsonValue("a\nc"));
    }
};

QTEST_GUILESS_MAIN(ListEditsTest)
#include "tst_list_edits.moc"
