// What the sync takes after the user refused part of another computer's change:
// judged as the settings it leaves behind, so the half of a swap that was not
// asked about alone does not slip in.
#include "app/config.h"
#include "app/session_lookup.h"
#include "app/setting_labels.h"
#include "sync/sync.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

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

} // namespace

class SettingsGateSyncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRefusedSwapOfLabelsLeavesEveryLabelAsItWas_data();
    void aRefusedSwapOfLabelsLeavesEveryLabelAsItWas();
    void aRefusedSwapOfNamesLeavesEveryNameOpeningWhatItOpened();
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
    QVERIFY(folder.isValid() && here.config.load() && there.config.load());
    const QJsonObject router{{"id", "5e550000-0000-4000-8000-000000000001"}, {"name", "Router"}, {"folder", ""},
                             {"protocol", "Telnet"}, {"host", "127.0.0.1"}, {"port", 2323}};
    const QJsonObject reboot = with(with(with(router, "id", "5e550000-0000-4000-8000-000000000002"), "name",
                                         "Router reboot"),
                                    "expectSend", "\treboot\\r");
    for (Profile *profile : {&here, &there})
        profile->config.setSessions(QJsonArray{router, reboot});
    QCOMPARE(Sync::run(there.config, folder.path(), 1000).error, QString());
    QCOMPARE(Sync::run(here.config, folder.path(), 2000).error, QString());

    there.config.setSessions(QJsonArray{with(router, "name", "Router reboot"), with(reboot, "name", "Router")});
    QCOMPARE(Sync::run(there.config, folder.path(), 3000).error, QString());
    const SyncResult result = Sync::run(here.config, folder.path(), 4000);
    QCOMPARE(result.error, QString());
    QVERIFY(!result.held.isEmpty());
    QString error;
    QCOMPARE(resolveSavedSession(here.config, "Router", error).value("id"), router.value("id"));
}

QTEST_GUILESS_MAIN(SettingsGateSyncTest)
#include "tst_settings_gate_sync.moc"
