// What the sync takes after the user refused part of another computer's change:
// judged as the settings it leaves behind, so the half of a swap that was not
// asked about alone does not slip in.
#include "app/config.h"
#include "app/session_lookup.h"
#include "app/setting_labels.h"
#include "app/sync.h"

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
        sent.insert(labelAsDrawn(command.value("label").toString()), command.value("value").toString());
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
    void aRefusedSwapOfNamesLeavesEveryNameOpeningWhatItOpened();
    void aSwapOfNamesIsAskedAboutByEveryHandleItMoves();
    void aLogonAnotherSessionSendsIsAskedAboutWhenAddedToTheUsersSession();
};

void SettingsGateSyncTest::aRefusedSwapOfLabelsLeavesEveryLabelAsItWas_data()
{
    QTest::addColumn<QString>("listLabel");    // what the other computer labels the "List" command
    QTest::addColumn<QString>("rebootLabel");  // and the "Reboot" one
    QTest::newRow("the two labels swapped") << "Reboot" << "List";
    QTest::newRow("swapped as the bar draws them") << "Reb&oot" << "L\u0456st…";
    QTest::newRow("the reboot relabelled like the list") << "List" << "List";
}

void SettingsGateSyncTest::aRefusedSwapOfLabelsLeavesEveryLabelAsItWas()
{
    QFETCH(QString, listLabel);
    QFETCH(QString, rebootLabel);
    QTemporaryDir folder;
    Profile here;
    Profile there;
    QVERIFY(folder.isValid() && here.config.load() && there.config.load());
    const QJsonObject list{{"id", "c-ls"}, {"label", "List"}, {"type", "Send String"}, {"value", "ls\\r"}};
    const QJsonObject reboot{{"id", "c-rb"}, {"label", "Reboot"}, {"type", "Send String"}, {"value", "reboot\\r"}};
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
}

// The other computer swaps the names of two sessions of one host, one of which
// logs on with "reboot": the name the user types opens what it did.
void SettingsGateSyncTest::aRefusedSwapOfNamesLeavesEveryNameOpeningWhatItOpened()
{
    QTemporaryDir folder;
    Profile here;
    Profile there;
    QVERIFY(folder.isValid() && shareRouters(folder.path(), here, there));

    there.config.setSessions(QJsonArray{with(router, "name", "Router reboot"), with(reboot, "name", "Router")});
    QCOMPARE(Sync::run(there.config, folder.path(), 3000).error, QString());
    const SyncResult result = Sync::run(here.config, folder.path(), 4000);
    QCOMPARE(result.error, QString());
    QVERIFY(!result.held.isEmpty());
    QString error;
    QCOMPARE(resolveSavedSession(here.config, "Router", error).value("id"), router.value("id"));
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

QTEST_GUILESS_MAIN(SettingsGateSyncTest)
#include "tst_settings_gate_sync.moc"
