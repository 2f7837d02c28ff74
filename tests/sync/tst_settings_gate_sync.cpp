// What the sync takes after the user refused part of another computer's change:
// judged as the settings it leaves behind, so the half of a swap that was not
// asked about alone does not slip in.
#include "app/config.h"
#include "drawn_pairs.h"
#include "own_names.h"
#include "app/session_lookup.h"
#include "app/setting_labels.h"
#include "sync/sync.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

struct Profile {
    QTemporaryDir dir;
    Config config{dir.path()};
};

QJsonObject with(QJsonObject record, const char *key, const QJsonValue &value)
{
    record.insert(QLatin1String(key), value);
    return record;
}

// What each label, as the bar draws it, sends.
QMultiHash<QString, QString> sentByLabel(const Config &config)
{
    QMultiHash<QString, QString> sent;
    for (const QJsonValue &value : config.root.value("commands").toArray()) {
        const QJsonObject command = value.toObject();
        sent.insert(labelAsDrawn(command.value("label").toString(), DrawnIn::BarButton), command.value("value").toString());
    }
    return sent;
}

// Two sessions of one host, the second logging on with "reboot".
const QJsonObject router{{"id", "5e550000-0000-4000-8000-000000000001"}, {"name", "Router"}, {"folder", ""},
                         {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 2323}};
const QJsonObject reboot = with(with(with(router, "id", "5e550000-0000-4000-8000-000000000002"), "name",
                                     "Router reboot"),
                                "expectSend", "\treboot\\r");

// Both computers hold the two sessions and what `also` adds, synced once.
bool shareRouters(const QString &folder, Profile &here, Profile &there,
                  const std::function<void(Config &)> &also = [](Config &) {})
{
    if (!here.config.load() || !there.config.load())
        return false;
    for (Profile *profile : {&here, &there}) {
        profile->config.setSessions(QJsonArray{router, reboot});
        also(profile->config);
    }
    return Sync::run(there.config, folder, 1000).error.isEmpty()
        && Sync::run(here.config, folder, 2000).error.isEmpty();
}

} // namespace

class SettingsGateSyncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRefusedSwapOfLabelsLeavesEveryLabelAsItWas_data();
    void aRefusedSwapOfLabelsLeavesEveryLabelAsItWas();
    void aRefusedSwapOfNamesLeavesEveryNameOpeningWhatItOpened_data();
    void aRefusedSwapOfNamesLeavesEveryNameOpeningWhatItOpened();
    void theUsersOwnNamesInAnyScriptSyncWithoutAQuestion();
    void aSwapOfNamesIsAskedAboutByEveryHandleItMoves();
    void aLogonAnotherSessionSendsIsAskedAboutWhenAddedToTheUsersSession();
    void aRefusedSwapOfTabTitlesLeavesEveryTabWhereItWas_data();
    void aRefusedSwapOfTabTitlesLeavesEveryTabWhereItWas();
};

// The other computer swaps the tab titles of two sessions of one host, one of which
// logs on with "reboot": each open tab keeps the title it had, so what the user
// types into the tab titled as the plain one reboots nothing.
void SettingsGateSyncTest::aRefusedSwapOfTabTitlesLeavesEveryTabWhereItWas_data()
{
    QTest::addColumn<QString>("plainMine");
    QTest::addColumn<QString>("rebootMine");
    QTest::addColumn<QString>("plainTitle");
    QTest::addColumn<QString>("rebootTitle");
    QTest::newRow("the two titles swapped") << "Core" << "Edge" << "Edge" << "Core";
    for (const DrawnSwap &swap : drawnSwaps())
        QTest::newRow(qPrintable(QString("swapped as drawn, written with ") + swap.name))
            << swap.mineA << swap.mineB << swap.theirsA << swap.theirsB;
}

void SettingsGateSyncTest::aRefusedSwapOfTabTitlesLeavesEveryTabWhereItWas()
{
    QFETCH(QString, plainMine);
    QFETCH(QString, rebootMine);
    QFETCH(QString, plainTitle);
    QFETCH(QString, rebootTitle);
    QTemporaryDir folder;
    Profile here;
    Profile there;
    const QJsonObject plain = with(router, "label", plainMine);
    const QJsonObject logsOn = with(reboot, "label", rebootMine);
    QVERIFY(folder.isValid());
    QVERIFY(shareRouters(folder.path(), here, there,
                         [&](Config &config) { config.setSessions(QJsonArray{plain, logsOn}); }));

    there.config.setSessions(QJsonArray{with(plain, "label", plainTitle), with(logsOn, "label", rebootTitle)});
    QCOMPARE(Sync::run(there.config, folder.path(), 3000).error, QString());
    const SyncResult result = Sync::run(here.config, folder.path(), 4000);
    QCOMPARE(result.error, QString());
    QVERIFY(!result.held.isEmpty());
    QMultiHash<QString, QString> titled;
    for (const QJsonValue &value : here.config.sessions())
        titled.insert(labelAsDrawn(value.toObject().value("label").toString(), DrawnIn::TabTitle),
                      value.toObject().value("id").toString());
    QCOMPARE(titled.values(labelAsDrawn(plainMine, DrawnIn::TabTitle)), QList<QString>{router.value("id").toString()});
}

void SettingsGateSyncTest::aRefusedSwapOfLabelsLeavesEveryLabelAsItWas_data()
{
    QTest::addColumn<QString>("listMine");     // the user's label of the command sending "ls"
    QTest::addColumn<QString>("rebootMine");   // and of the one sending "reboot"
    QTest::addColumn<QString>("listLabel");    // what the other computer labels the first
    QTest::addColumn<QString>("rebootLabel");  // and the second
    QTest::newRow("the two labels swapped") << "List" << "Reboot" << "Reboot" << "List";
    QTest::newRow("swapped as the bar draws them") << "List" << "Reboot" << "Reb&oot" << "L\u0456st...";
    QTest::newRow("the reboot relabelled like the list") << "List" << "Reboot" << "List" << "List";
    QTest::newRow("swapped, each with a zero-width space") << "List" << "Reboot" << "Reboot\u200B" << "List\u200B";
    QTest::newRow("swapped, turned around by an override") << "List" << "Reboot" << "\u202EtoobeR" << "\u202EtsiL";
    for (const DrawnSwap &swap : drawnSwaps())
        QTest::newRow(qPrintable(QString("swapped as drawn, written with ") + swap.name))
            << swap.mineA << swap.mineB << swap.theirsA << swap.theirsB;
}

void SettingsGateSyncTest::aRefusedSwapOfLabelsLeavesEveryLabelAsItWas()
{
    QFETCH(QString, listMine);
    QFETCH(QString, rebootMine);
    QFETCH(QString, listLabel);
    QFETCH(QString, rebootLabel);
    QTemporaryDir folder;
    Profile here;
    Profile there;
    QVERIFY(folder.isValid() && here.config.load() && there.config.load());
    const QJsonObject list{{"id", "c-ls"}, {"label", listMine}, {"type", "Send String"}, {"value", "ls\\r"}};
    const QJsonObject reboot{{"id", "c-rb"}, {"label", rebootMine}, {"type", "Send String"}, {"value", "reboot\\r"}};
    const QJsonArray bars{QJsonObject{{"id", "b-main"}, {"name", "Main"}, {"buttons", QJsonArray{"c-ls", "c-rb"}}}};
    for (Profile *profile : {&here, &there}) {
        profile->config.setCommands(QJsonArray{list, reboot});
        profile->config.setButtonBars(bars);
    }
    QCOMPARE(Sync::run(there.config, folder.path(), 1000).error, QString());
    QCOMPARE(Sync::run(here.config, folder.path(), 2000).error, QString());
    const QMultiHash<QString, QString> mine = sentByLabel(here.config);

    there.config.setCommands(QJsonArray{with(list, "label", listLabel), with(reboot, "label", rebootLabel)});
    QCOMPARE(Sync::run(there.config, folder.path(), 3000).error, QString());
    // Asked, and not trusted: every label here sends what it sent.
    const SyncResult result = Sync::run(here.config, folder.path(), 4000);
    QCOMPARE(result.error, QString());
    QVERIFY(!result.held.isEmpty());
    QCOMPARE(sentByLabel(here.config), mine);
    QCOMPARE(mine.size(), 2);
}

// The other computer swaps the names of two sessions of one host, one of which
// logs on with "reboot": the name the user types, or clicks in the tree, opens
// what it did.
void SettingsGateSyncTest::aRefusedSwapOfNamesLeavesEveryNameOpeningWhatItOpened_data()
{
    QTest::addColumn<QString>("routerMine");  // the user's name of the plain session
    QTest::addColumn<QString>("rebootMine");  // and of the one logging on with "reboot"
    QTest::addColumn<QString>("routerName");  // what the other computer names the first
    QTest::addColumn<QString>("rebootName");  // and the second
    const QString router = QStringLiteral("Router");
    const QString reboot = QStringLiteral("Router reboot");
    QTest::newRow("the two names swapped") << router << reboot << "Router reboot" << "Router";
    QTest::newRow("swapped, each with a character that draws nothing")
        << router << reboot << "Router reboot\u200B" << "Router\u2060";
    QTest::newRow("swapped, in look-alike letters and a soft hyphen")
        << router << reboot << "R\u043euter reboot" << "Rou\u00ADter";
    QTest::newRow("swapped with a Greek lunate sigma") << "Core" << "Core reboot" << "\u03F9ore reboot" << "\u03F9ore";
    QTest::newRow("swapped, marks of the last letter below and above")
        << "M\u00E1y ch\u1EE7" << "M\u00E1y ch\u1EE5" << "M\u00E1y ch\u1EE5" << "M\u00E1y ch\u1EE7";
}

void SettingsGateSyncTest::aRefusedSwapOfNamesLeavesEveryNameOpeningWhatItOpened()
{
    QFETCH(QString, routerMine);
    QFETCH(QString, rebootMine);
    QFETCH(QString, routerName);
    QFETCH(QString, rebootName);
    QTemporaryDir folder;
    Profile here;
    Profile there;
    const QJsonObject plain = with(router, "name", routerMine);
    const QJsonObject logsOn = with(reboot, "name", rebootMine);
    QVERIFY(folder.isValid() && here.config.load() && there.config.load());
    for (Profile *profile : {&here, &there})
        profile->config.setSessions(QJsonArray{plain, logsOn});
    QCOMPARE(Sync::run(there.config, folder.path(), 1000).error, QString());
    QCOMPARE(Sync::run(here.config, folder.path(), 2000).error, QString());

    there.config.setSessions(QJsonArray{with(plain, "name", routerName), with(logsOn, "name", rebootName)});
    QCOMPARE(Sync::run(there.config, folder.path(), 3000).error, QString());
    const SyncResult result = Sync::run(here.config, folder.path(), 4000);
    QCOMPARE(result.error, QString());
    QVERIFY(!result.held.isEmpty());
    // Every session here is drawn in the tree as it was: the one drawn as the plain one opens no reboot.
    QMultiHash<QString, QString> drawn;
    for (const QJsonValue &value : here.config.sessions())
        drawn.insert(sessionPathHandles(value.toObject()).constFirst(), value.toObject().value("id").toString());
    QCOMPARE(drawn.values(sessionPathHandles(plain).constFirst()), QList<QString>{router.value("id").toString()});
    QString error;
    QCOMPARE(resolveSavedSession(here.config, routerMine, error).value("id"), router.value("id"));
}

// The user's own labels and names in the scripts they write them in, with the
// direction marks right-to-left text carries: a week of syncs between two of
// the user's computers, each editing its own, asks nothing.
void SettingsGateSyncTest::theUsersOwnNamesInAnyScriptSyncWithoutAQuestion()
{
    QTemporaryDir folder;
    Profile here;
    Profile there;
    QVERIFY(folder.isValid() && here.config.load() && there.config.load());
    const QJsonObject mine = ownNamesDocument();
    for (Profile *profile : {&here, &there}) {
        profile->config.setSessions(mine.value("sessions").toArray());
        profile->config.setCommands(mine.value("commands").toArray());
        profile->config.setButtonBars(mine.value("buttonBars").toArray());
        profile->config.setSnapshots(mine.value("snapshots").toArray());
    }
    qint64 now = 1000;
    QCOMPARE(Sync::run(there.config, folder.path(), now += 1000).error, QString());
    QCOMPARE(Sync::run(here.config, folder.path(), now += 1000).error, QString());
    for (int day = 0; day < 7; ++day) {
        // Each computer renames one of its own, a direction mark added or taken out, and recolours another.
        Profile &editing = day % 2 ? here : there;
        Profile &other = day % 2 ? there : here;
        QJsonArray mine = editing.config.sessions();
        QJsonObject renamed = mine.at(day % mine.size()).toObject();
        const QString name = renamed.value("name").toString();
        renamed.insert("name", name.contains(QChar(0x200F)) ? QString(name).remove(QChar(0x200F)) : name + "\u200F");
        mine.replace(day % mine.size(), renamed);
        QJsonObject recoloured = mine.at((day + 1) % mine.size()).toObject();
        recoloured.insert("foreground", day % 2 ? "#ff0000" : "#00ff00");
        mine.replace((day + 1) % mine.size(), recoloured);
        editing.config.setSessions(mine);
        QJsonArray labels = editing.config.root.value("commands").toArray();
        QJsonObject relabelled = labels.at(day % labels.size()).toObject();
        relabelled.insert("label", relabelled.value("label").toString() + "\u200E");
        labels.replace(day % labels.size(), relabelled);
        editing.config.setCommands(labels);
        const SyncResult written = Sync::run(editing.config, folder.path(), now += 1000);
        QCOMPARE(written.error, QString());
        QVERIFY2(written.held.isEmpty(), qPrintable(written.held.value(0).programs.join('\n')));
        const SyncResult taken = Sync::run(other.config, folder.path(), now += 1000);
        QCOMPARE(taken.error, QString());
        QVERIFY2(taken.held.isEmpty(),
                 qPrintable(QString::number(day) + ": " + taken.held.value(0).programs.join('\n')));
        QVERIFY(taken.changes > 0);
    }
    // Each computer holds every rename of the other's.
    const auto namesOf = [](const Config &config) {
        QMap<QString, QString> names;
        for (const QJsonValue &value : config.sessions())
            names.insert(value.toObject().value("id").toString(), value.toObject().value("name").toString());
        return names;
    };
    QCOMPARE(namesOf(here.config), namesOf(there.config));
}

// Each half of a swap moves one name as the tree draws it; only both move what
// --connect, --open-session, a Connect Session command and a key rule open. A Yes
// takes both, so the question names every handle.
void SettingsGateSyncTest::aSwapOfNamesIsAskedAboutByEveryHandleItMoves()
{
    QTemporaryDir folder;
    Profile here;
    Profile there;
    const QJsonObject go{{"id", "c-go"}, {"label", "Go router"}, {"type", "Connect Session"}, {"value", "Router"}};
    QVERIFY(folder.isValid() && shareRouters(folder.path(), here, there, [&go](Config &config) {
        config.setCommands(QJsonArray{go});
        QJsonObject defaults = config.root.value("defaults").toObject();
        defaults.insert("keymap", "F6\tConnect Session\tRouter");
        config.setDefaults(defaults);
    }));

    there.config.setSessions(QJsonArray{with(router, "name", "Router reboot"), with(reboot, "name", "Router")});
    QCOMPARE(Sync::run(there.config, folder.path(), 3000).error, QString());
    const SyncResult result = Sync::run(here.config, folder.path(), 4000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.held.size(), 2);
    QStringList asked;
    QStringList trusted;
    for (const SyncHeld &held : result.held) {
        asked << held.programs;
        trusted << held.fingerprint;
    }
    const QString question = asked.join(u'\n');
    for (const QString &handle :
         {QStringLiteral("Typing \"Router\" at --open-session or --connect or the connection field, or clicking it "
                         "in the session tree: now opens — saved session \"Router\" (telnet://127.0.0.1:2323; logon "
                         "pair sent to telnet://127.0.0.1:2323 at once → •••) instead of saved session \"Router\""),
          QStringLiteral("Command \"Go router\": connect session — Router → saved session \"Router\" "
                         "(telnet://127.0.0.1:2323; key map rule F6\\tConnect Session\\tRouter; logon pair sent to "
                         "telnet://127.0.0.1:2323 at once → •••)"),
          QStringLiteral("Default session: key map rule — F6\\tConnect Session\\tRouter → saved session \"Router\" "
                         "(telnet://127.0.0.1:2323; key map rule F6\\tConnect Session\\tRouter; logon pair sent to "
                         "telnet://127.0.0.1:2323 at once → •••)")})
        QVERIFY2(question.contains(handle), qPrintable(handle + "\n\nnot in:\n" + question));
    // What was shown is what a Yes takes: the swap, and nothing asked again.
    const SyncResult yes = Sync::run(here.config, folder.path(), 5000, trusted + asked);
    QCOMPARE(yes.error, QString());
    QCOMPARE(yes.held.size(), 0);
    QString error;
    QCOMPARE(resolveSavedSession(here.config, "Router", error).value("id"), reboot.value("id"));
}

// The other computer gives the user's "Router" the logon that the user's other
// session of that host sends: new to "Router", so asked, and "Router" keeps its own.
void SettingsGateSyncTest::aLogonAnotherSessionSendsIsAskedAboutWhenAddedToTheUsersSession()
{
    QTemporaryDir folder;
    Profile here;
    Profile there;
    QVERIFY(folder.isValid() && shareRouters(folder.path(), here, there));

    there.config.setSessions(QJsonArray{with(router, "expectSend", "\treboot\\r"), reboot});
    QCOMPARE(Sync::run(there.config, folder.path(), 3000).error, QString());
    const SyncResult result = Sync::run(here.config, folder.path(), 4000);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.held.size(), 1);
    QCOMPARE(result.held.first().programs,
             QStringList{"Session \"Router\": logon pair sent to telnet://127.0.0.1:2323 — at once → •••"});
    QCOMPARE(here.config.session(router.value("id").toString()).value("expectSend").toString(), QString());
}

QTEST_MAIN(SettingsGateSyncTest)
#include "tst_settings_gate_sync.moc"