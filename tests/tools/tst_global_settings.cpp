// The global settings dialog: stored, applied at once, and left alone on Cancel.
#include "answered.h"
#include "modal_driver.h"
#include "sessions/field_editor.h"
#include "tools_fixture.h"
#include "profile_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Driver = ModalDriver;

// An empty `edit` stands for pressing OK on the form as it opened; globalForm({}) is used that
// way.
Driver::Step globalForm(std::function<void(FieldEditor &)> edit)
{
    return Driver::fill<FieldEditor>([edit](FieldEditor &form) {
        // Calling an empty std::function throws std::bad_function_call, hence the test before the
        // call.
        if (edit)
            edit(form);
        return true;
    });
}

// The menu action carries the theme in its object name: "Light" is looked up as themeChoice_Light.
QAction *themeChoice(MainWindow &window, const QString &name)
{
    return window.findChild<QAction *>("themeChoice_" + name);
}

// Settings that are put into the configuration before the form opens and must come out of OK
// unchanged. One is a number, so a value turned into text on the way would be noticed as well.
const QJsonObject kept{{"lastScript", "/tmp/x.lua"},
                       {"lastScriptArguments", "-v"},
                       {"lastUpdateCheck", 1700000000},
                       {"skippedVersion", "9.9.9"}};

} // namespace

// Each test has its own profile folder and opens the form through the Options menu. Results are
// read from the saved settings, from the configuration in memory and from the widgets, since a
// setting has to be both stored and applied.
class GlobalSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void themeAndTabPositionApplyAtOnceAndAreStored();
    void okWithoutChangesStillSavesAndKeepsTheHiddenKeys();
    void noButtonBarIsStoredAsNone();
    void cancelChangesNothing();
    void whatIsStoredWhileTheFormIsOpenStays_data();
    void whatIsStoredWhileTheFormIsOpenStays();

private:
    std::unique_ptr<QTemporaryDir> profile;
};

void GlobalSettingsTest::init()
{
    profile = std::make_unique<QTemporaryDir>();
}

void GlobalSettingsTest::themeAndTabPositionApplyAtOnceAndAreStored()
{
    MainWindow window(profile->path(), false);
    // Splitting gives a second tab group, so the test can tell a setting applied to all groups
    // from one applied to the first alone. The group pointers are used again after both dialogs.
    window.split(Qt::Horizontal);
    const QList<QTabWidget *> groups = window.tabGroups();
    QCOMPARE(groups.size(), 2);
    Driver driver({globalForm([](FieldEditor &form) {
        form.findChild<QComboBox *>("theme")->setCurrentText("Light");
        form.findChild<QCheckBox *>("tabsBottom")->setChecked(true);
    })});
    QVERIFY(triggerMenuEntry(window, "Options", "Global settings…"));
    QVERIFY(allAnswered(driver));

    for (QTabWidget *group : groups)
        QCOMPARE(group->tabPosition(), QTabWidget::South);
    // The theme can also be chosen in the menu, and its check mark has to follow what the form
    // set.
    QVERIFY(themeChoice(window, "Light")->isChecked());
    QVERIFY(!themeChoice(window, "Dark")->isChecked());
    // The light palette: a window background brighter than its text.
    const QPalette palette = QApplication::palette();
    QVERIFY(palette.color(QPalette::Window).lightness() > palette.color(QPalette::WindowText).lightness());
    const QJsonObject global = savedSettings(profile->path()).value("global").toObject();
    QCOMPARE(global.value("theme").toString(), QString("Light"));
    QCOMPARE(global.value("tabsBottom"), QJsonValue(true));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Global settings saved. Theme applied."));

    // The second round turns both settings back. Whatever the window started with, at least one of
    // the two rounds has to change something.
    Driver back({globalForm([](FieldEditor &form) {
        form.findChild<QComboBox *>("theme")->setCurrentText("Dark");
        form.findChild<QCheckBox *>("tabsBottom")->setChecked(false);
    })});
    QVERIFY(triggerMenuEntry(window, "Options", "Global settings…"));
    QVERIFY(allAnswered(back));
    for (QTabWidget *group : groups)
        QCOMPARE(group->tabPosition(), QTabWidget::North);
    QVERIFY(themeChoice(window, "Dark")->isChecked());
    // The dark palette is the reverse: the window background is darker than its text.
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness()
            < QApplication::palette().color(QPalette::WindowText).lightness());
}

void GlobalSettingsTest::okWithoutChangesStillSavesAndKeepsTheHiddenKeys()
{
    MainWindow window(profile->path(), false);
    for (auto it = kept.begin(); it != kept.end(); ++it)
        window.config.setGlobal(it.key(), it.value());
    // setGlobal() alone writes no file, so what is read from settings.json below was saved by OK.
    QVERIFY(!QFile::exists(profile->path() + "/settings.json"));
    Driver driver({globalForm({})});
    QVERIFY(triggerMenuEntry(window, "Options", "Global settings…"));
    QVERIFY(allAnswered(driver));
    const QJsonObject saved = savedSettings(profile->path()).value("global").toObject();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        QCOMPARE(saved.value(it.key()), it.value());
    QCOMPARE(window.statusBar()->currentMessage(), QString("Global settings saved. Theme applied."));
}

void GlobalSettingsTest::noButtonBarIsStoredAsNone()
{
    // The only bar has the name "Main" and no buttons; it has to be offered all the same.
    QVERIFY(writeProfileFile(profile->path(),
                                 QJsonObject{{"buttonBars", QJsonArray{QJsonObject{{"id", "default"}, {"name", "Main"},
                                                                                   {"buttons", QJsonArray{}}}}}}));
    MainWindow window(profile->path(), false);
    QStringList choices;
    Driver driver({globalForm([&](FieldEditor &form) {
        auto *bars = form.findChild<QComboBox *>("buttonBar");
        // The entries are collected before one is chosen, which also fixes their order: "No button
        // bar" comes ahead of the real bars.
        for (int i = 0; i < bars->count(); ++i)
            choices << bars->itemText(i);
        bars->setCurrentText("No button bar");
    })});
    QVERIFY(triggerMenuEntry(window, "Options", "Global settings…"));
    QVERIFY(allAnswered(driver));
    QCOMPARE(choices, (QStringList{"No button bar", "Main"}));
    // Having no bar is a choice of its own, stored as the word "none"; a missing or empty value
    // fails here.
    QCOMPARE(savedSettings(profile->path()).value("global").toObject().value("buttonBar").toString(),
             QString("none"));
}

void GlobalSettingsTest::cancelChangesNothing()
{
    MainWindow window(profile->path(), false);
    // QJsonObject has value semantics, so this copy stays as it is whatever the dialog does to the
    // configuration.
    const QJsonObject before = window.config.root;
    Driver driver({Driver::on<FieldEditor>([](FieldEditor &form) {
        // The box is ticked before the form is rejected, so there is a change for Cancel to throw
        // away.
        form.findChild<QCheckBox *>("tabsBottom")->setChecked(true);
        form.reject();
    })});
    QVERIFY(triggerMenuEntry(window, "Options", "Global settings…"));
    QVERIFY(allAnswered(driver));
    QCOMPARE(window.config.root, before);
    QCOMPARE(window.tabGroups().at(0)->tabPosition(), QTabWidget::North);
    QVERIFY(!QFile::exists(profile->path() + "/settings.json"));
}

void GlobalSettingsTest::whatIsStoredWhileTheFormIsOpenStays_data()
{
    QTest::addColumn<bool>("userChangesAField");
    QTest::newRow("OK without a change") << false;
    QTest::newRow("OK with another field changed") << true;
}

// A script run while the form is open stores itself as the last script; OK keeps it.
void GlobalSettingsTest::whatIsStoredWhileTheFormIsOpenStays()
{
    QFETCH(bool, userChangesAField);
    MainWindow window(profile->path(), false);
    window.config.setGlobal("lastScript", "/tmp/before.lua");
    Driver driver({globalForm([&window, userChangesAField](FieldEditor &form) {
        // This runs with the form already open and holding what it read before. Had OK written
        // back everything it read, "/tmp/before.lua" would return.
        window.config.setGlobal("lastScript", "/tmp/meanwhile.lua");
        if (userChangesAField)
            form.findChild<QCheckBox *>("tabsBottom")->setChecked(true);
    })});
    QVERIFY(triggerMenuEntry(window, "Options", "Global settings…"));
    QVERIFY(allAnswered(driver));
    const QJsonObject saved = savedSettings(profile->path()).value("global").toObject();
    QCOMPARE(saved.value("lastScript").toString(), QString("/tmp/meanwhile.lua"));
    // In the row without a change the key may be missing altogether: toBool() then gives false,
    // which is what the row expects.
    QCOMPARE(saved.value("tabsBottom").toBool(), userChangesAField);
}

QTEST_MAIN(GlobalSettingsTest)
#include "tst_global_settings.moc"
