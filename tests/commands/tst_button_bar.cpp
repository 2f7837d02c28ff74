// The button bar and its manager: what the bar shows for the bar in force, the
// selector's choice for a tab or globally, and the manager's bar rules, checked
// in the saved settings file with jq.
#include "command_fixtures.h"
#include "commands/button_bar_manager.h"
#include "app/commands.h"
#include "answered.h"
#include "sessions/field_editor.h"
#include "sync/sync.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace {

// A record for a tab that is opened but never connected; "" leaves the bar choice out.
QJsonObject tabRecord(const QString &name, const QString &barChoice)
{
    QJsonObject record{{"name", name}, {"protocol", "Raw TCP"}, {"host", "127.0.0.1"}, {"port", 9}};
    if (!barChoice.isEmpty())
        record.insert("buttonBar", barChoice);
    return record;
}

// The saved session "s1", which chose the bar, stored in the library; empty when
// the library refused it.
QJsonObject savedSession(MainWindow &window, const QString &barChoice)
{
    QJsonObject saved = tabRecord(QStringLiteral("Saved"), barChoice);
    saved.insert("id", "s1");
    return window.config.putSession(saved) ? saved : QJsonObject();
}

// The toolbar's items after the selector: button texts, "+ Add button" marked
// "(off)" while disabled.
QStringList barItems(const MainWindow &window)
{
    QStringList items;
    for (QAction *action : window.buttonBar->actions()) {
        if (action->text().isEmpty() && !action->data().isValid())
            continue;  // the selector's widget action
        items << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    return items;
}

QComboBox *selector(const MainWindow &window)
{
    return window.buttonBar->findChild<QComboBox *>(QStringLiteral("buttonBarSelector"));
}

QStringList selectorTexts(const MainWindow &window)
{
    QStringList texts;
    QComboBox *combo = selector(window);
    for (int i = 0; combo && i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

void choose(MainWindow &window, const QString &text)
{
    QComboBox *combo = selector(window);
    const int index = combo->findText(text);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the signal is emitted by hand. The text has to be in the list: findText() gives -1 for an
    // unknown one, and that would be passed on.
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

// Presses the manager's push buttons in order and leaves it open: a question a press
// asks comes up over it and is the driver's next step; ModalDriver::cancel() closes it.
ModalDriver::Step manage(const QStringList &presses, const QString &managed = QString())
{
    return ModalDriver::leaveOpen<ButtonBarManager>([presses, managed](ButtonBarManager &dialog) {
        // The bar is picked before the presses because the buttons act on the bar the manager
        // shows. An empty name leaves the manager's own choice.
        if (!managed.isEmpty()) {
            auto *bars = dialog.findChild<QComboBox *>(QStringLiteral("managedBar"));
            bars->setCurrentIndex(bars->findText(managed));
        }
        for (const QString &text : presses) {
            // Just the first button with the text is pressed, and the loop ends there because a
            // click may change the dialog's children while the list of them is being walked. A
            // text that no button has is passed over without an error.
            for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
                if (button->text() == text) {
                    button->click();
                    break;
                }
            }
        }
    });
}

QStringList barNames(const MainWindow &window)
{
    QStringList names;
    for (const QJsonValue &value : window.config.root.value("buttonBars").toArray())
        names << value.toObject().value("name").toString();
    return names;
}

} // namespace

// Every test builds its own window over the one profile directory in temp. Where a dialog is
// involved, the test first sets up a ModalDriver with the answers, then calls manageButtonBars(),
// and in most cases has allAnswered() confirm the steps before it looks at the result.
class ButtonBarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void theBarShowsEachExistingCommandOnce();
    void theBarInForceNoneShowsOnlyTheFixedItems();
    void withoutATabTheSelectorWritesTheGlobalChoice();
    void aSavedSessionsTabStoresItsChoiceInTheSession();
    void theBarFollowsTheCurrentTab();
    void deletingABarResetsTabsAndMovesTheGlobalChoice();
    void barNamesAreCheckedByTheLibrary();
    void aCopiedBarKeepsItsStoredButtonsAndCanBeUsedGlobally();
    void buttonsMoveAndAreRemovedInTheManager();
    void aMoveActsOnTheButtonsTheListShows();
    void aBarRemovedWhileItsQuestionIsOpenStaysRemoved_data();
    void aBarRemovedWhileItsQuestionIsOpenStaysRemoved();
    void closingTheManagerWithItsQuestionOpenDoesNothing();
    void aButtonOfARefusedCommandStaysThroughEveryEdit_data();
    void aButtonOfARefusedCommandStaysThroughEveryEdit();

private:
    void fill(MainWindow &window);
    QTemporaryDir temp;
};

void ButtonBarTest::init()
{
    // Qt Test calls this before each test function and each data row. The directory is shared, so
    // without the removal a window could load the bars and the global choice that the one before
    // had saved.
    QFile::remove(temp.filePath("settings.json"));
}

void ButtonBarTest::fill(MainWindow &window)
{
    QJsonObject red = command("1", "Red", "", "Send String", "r");
    red.insert("color", "red");
    red.insert("description", "The red one");
    window.config.setCommands(QJsonArray{red, command("2", "Plain", ""), command("3", "Third", "")});
    // The Default bar holds "2" twice and an id that no command has, so tests can tell what is
    // stored from what is shown: 2, gone, 1, 2 is shown as Plain, Red. Ops is a second bar to
    // switch to. This method does not ask for a new toolbar; callers do that with
    // rebuildButtonBar() or updateSessions().
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"2", "gone", "1", "2"}),
                                           bar("ops", "Ops", {"3"})});
}

void ButtonBarTest::theBarShowsEachExistingCommandOnce()
{
    MainWindow window(temp.path(), true);
    fill(window);
    window.rebuildButtonBar();
    QCOMPARE(window.buttonBar->property("barId").toString(), QStringLiteral("default"));
    QCOMPARE(barItems(window), (QStringList{"Plain", "Red", "+ Add button", "Manage bars…"}));
    QCOMPARE(selectorTexts(window), (QStringList{"No button bar", "Default", "Ops"}));
    QCOMPARE(selector(window)->currentText(), QStringLiteral("Default"));
    for (QAction *action : window.buttonBar->actions()) {
        if (action->text() != QLatin1String("Red"))
            continue;
        QCOMPARE(action->toolTip(), QStringLiteral("The red one"));
        QCOMPARE(action->data().toString(), QStringLiteral("1"));
        QCOMPARE(action->icon().pixmap(14, 14).toImage().pixelColor(7, 7), QColor(Qt::red));
    }
}

void ButtonBarTest::theBarInForceNoneShowsOnlyTheFixedItems()
{
    MainWindow window(temp.path(), true);
    fill(window);
    // The id "none" stands for no bar at all. There is then nothing to add a button to, so the add
    // item stays but is disabled.
    window.config.setGlobalButtonBar("none");
    window.rebuildButtonBar();
    QCOMPARE(barItems(window), (QStringList{"+ Add button (off)", "Manage bars…"}));
    QCOMPARE(selector(window)->currentText(), QStringLiteral("No button bar"));
}

void ButtonBarTest::withoutATabTheSelectorWritesTheGlobalChoice()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    // The second argument is false in the tests that read settings.json with jq and true in the
    // others.
    MainWindow window(temp.path(), false);
    fill(window);
    window.rebuildButtonBar();
    choose(window, "Ops");
    // The wait lets the event loop run, as the bar may be rebuilt after the signal has returned.
    // Once it shows the new id the file is expected to be written, so jq reads it without a wait.
    QTRY_COMPARE_WITH_TIMEOUT(window.buttonBar->property("barId").toString(), QStringLiteral("ops"), 5000);
    QCOMPARE(jq(temp.path(), ".global.buttonBar"), QStringLiteral("\"ops\""));
    QTRY_COMPARE_WITH_TIMEOUT(barItems(window), (QStringList{"Third", "+ Add button", "Manage bars…"}), 5000);
    choose(window, "No button bar");
    QTRY_COMPARE_WITH_TIMEOUT(jq(temp.path(), ".global.buttonBar"), QStringLiteral("\"none\""), 5000);
}

void ButtonBarTest::aSavedSessionsTabStoresItsChoiceInTheSession()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    fill(window);
    const QJsonObject saved = savedSession(window, "ops");
    QVERIFY(!saved.isEmpty());
    SessionPage *page = window.open(window.config.effective(saved), false, nullptr);
    window.updateSessions();
    QCOMPARE(window.buttonBar->property("barId").toString(), QStringLiteral("ops"));
    // With a tab open the selector has one more entry at the front than in a window without tabs:
    // the tab can hand the choice back to the global setting.
    QCOMPARE(selectorTexts(window), (QStringList{"Use global bar", "No button bar", "Default", "Ops"}));
    QCOMPARE(selector(window)->currentText(), QStringLiteral("Ops"));
    choose(window, "Use global bar");
    QTRY_COMPARE_WITH_TIMEOUT(window.buttonBar->property("barId").toString(), QStringLiteral("default"), 5000);
    QCOMPARE(page->profile.value("buttonBar").toString(), QString());
    // jq would print null for a missing key; the two quotes show that the choice is stored as an
    // empty text, which means the global bar.
    QCOMPARE(jq(temp.path(), ".sessions[0].buttonBar"), QStringLiteral("\"\""));
    QTRY_COMPARE_WITH_TIMEOUT(selector(window)->currentText(), QStringLiteral("Use global bar"), 5000);
}

void ButtonBarTest::theBarFollowsTheCurrentTab()
{
    MainWindow window(temp.path(), true);
    fill(window);
    setGlobalSetting(window, "reuseTabs", false);
    window.open(window.config.effective(tabRecord("first", "ops")), false, nullptr);
    window.open(window.config.effective(tabRecord("second", "")), false, nullptr);
    window.updateSessions();
    // The tab opened last is current and has no choice of its own, so the global bar applies. At
    // index 0 the first tab's "ops" takes over.
    QCOMPARE(window.buttonBar->property("barId").toString(), QStringLiteral("default"));
    window.tabGroups().first()->setCurrentIndex(0);
    window.updateSessions();
    QCOMPARE(window.buttonBar->property("barId").toString(), QStringLiteral("ops"));
    QCOMPARE(barItems(window), (QStringList{"Third", "+ Add button", "Manage bars…"}));
}

void ButtonBarTest::deletingABarResetsTabsAndMovesTheGlobalChoice()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    fill(window);
    // The bar to be deleted is in use in three places: the global choice, a saved session with its
    // tab, and an unsaved tab. The third tab uses the other bar and must keep it.
    window.config.setGlobalButtonBar("ops");
    setGlobalSetting(window, "reuseTabs", false);
    const QJsonObject saved = savedSession(window, "ops");
    QVERIFY(!saved.isEmpty());
    SessionPage *savedTab = window.open(window.config.effective(saved), false, nullptr);
    SessionPage *unsavedTab = window.open(window.config.effective(tabRecord("Unsaved", "ops")), false, nullptr);
    SessionPage *otherTab = window.open(window.config.effective(tabRecord("Other", "default")), false, nullptr);

    // The steps are taken in turn: pick Ops and press delete, say Yes, then close the manager,
    // which is still open after the question. The driver has to exist before manageButtonBars()
    // opens a dialog.
    ModalDriver answers({manage({"Delete bar…"}, "Ops"), ModalDriver::press(QMessageBox::Yes), ModalDriver::cancel()});
    window.manageButtonBars();
    QVERIFY(allAnswered(answers));
    QCOMPARE(answers.seen("QMessageBox"),
             QStringList{"Delete button bar|Delete this bar? Saved commands remain available; sessions using it "
                         "return to the global selection."});
    QCOMPARE(jq(temp.path(), "[.buttonBars[].id]"), QStringLiteral("[\"default\"]"));
    // The global choice moves to the bar that is left, while sessions and tabs get an empty choice
    // and so follow it.
    QCOMPARE(jq(temp.path(), ".global.buttonBar"), QStringLiteral("\"default\""));
    QCOMPARE(jq(temp.path(), ".sessions[0].buttonBar"), QStringLiteral("\"\""));
    QCOMPARE(savedTab->profile.value("buttonBar").toString(), QString());
    QCOMPARE(unsavedTab->profile.value("buttonBar").toString(), QString());
    QCOMPARE(otherTab->profile.value("buttonBar").toString(), QStringLiteral("default"));

    // The last bar: the global choice becomes "none" and the bar is empty.
    ModalDriver last({manage({"Delete bar…"}), ModalDriver::press(QMessageBox::Yes), ModalDriver::cancel()});
    window.manageButtonBars();
    QVERIFY(allAnswered(last));
    QCOMPARE(jq(temp.path(), "[.buttonBars, .global.buttonBar]"), QStringLiteral("[[],\"none\"]"));
    // No bar is left, so whichever tab is current ends at the global "none".
    window.updateSessions();
    QCOMPARE(window.buttonBar->property("barId").toString(), QStringLiteral("none"));
}

void ButtonBarTest::barNamesAreCheckedByTheLibrary()
{
    MainWindow window(temp.path(), true);
    fill(window);
    // Four names are tried: three spaces count as no name; "OPS" clashes with Ops because case is
    // ignored; "default" is allowed, as the bar being renamed does not clash with itself; "Lab" is
    // free. Just the first two bring up a box, which the OK presses close.
    ModalDriver answers({manage({"New bar…"}), ModalDriver::type("   "), ModalDriver::press(QMessageBox::Ok),
                         manage({"New bar…"}), ModalDriver::type("OPS"), ModalDriver::press(QMessageBox::Ok),
                         manage({"Rename…"}), ModalDriver::type("default"), manage({"New bar…"}),
                         ModalDriver::type("Lab"), ModalDriver::cancel()});
    window.manageButtonBars();
    QVERIFY(allAnswered(answers));
    QCOMPARE(answers.seen("QMessageBox"), (QStringList{"Button bar|A button bar needs a name.",
                                                       "Button bar|A button bar with this name already exists."}));
    QCOMPARE(answers.seen("QInputDialog").first(), QStringLiteral("New button bar|Name|"));
    QCOMPARE(answers.seen("QInputDialog").at(2), QStringLiteral("Rename button bar|Name|Default"));
    QCOMPARE(barNames(window), (QStringList{"default", "Ops", "Lab"}));
}

void ButtonBarTest::aCopiedBarKeepsItsStoredButtonsAndCanBeUsedGlobally()
{
    MainWindow window(temp.path(), true);
    fill(window);
    // The name is typed with spaces around it and stored as "Copy". "Use globally" then acts on
    // the copy without the test picking it, so the manager has to show a new bar once it is made.
    ModalDriver answers({manage({"Copy bar…"}, "Default"), ModalDriver::type(" Copy "), manage({"Use globally"}),
                         ModalDriver::cancel()});
    window.manageButtonBars();
    QVERIFY(allAnswered(answers));
    const QJsonArray bars = window.config.root.value("buttonBars").toArray();
    QCOMPARE(bars.size(), 3);
    const QJsonObject copy = bars.at(2).toObject();
    QCOMPARE(copy.value("name").toString(), QStringLiteral("Copy"));
    // The stored ids are copied as they are, with the unknown one and the repeat; just the shown
    // items leave them out.
    QCOMPARE(copy.value("buttons").toArray(), (QJsonArray{"2", "gone", "1", "2"}));
    QCOMPARE(window.config.globals().value("buttonBar").toString(), copy.value("id").toString());
    QCOMPARE(window.buttonBar->property("barId").toString(), copy.value("id").toString());
    QCOMPARE(barItems(window), (QStringList{"Plain", "Red", "+ Add button", "Manage bars…"}));
}

void ButtonBarTest::buttonsMoveAndAreRemovedInTheManager()
{
    MainWindow window(temp.path(), true);
    fill(window);
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"1", "2", "3"})});
    QStringList rows;
    auto listed = [&rows](ButtonBarManager &dialog) {
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("barButtons"));
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        rows << texts.join(',') + '@' + QString::number(list->currentRow());
    };
    ModalDriver answers({ModalDriver::on<ButtonBarManager>([&listed](ButtonBarManager &dialog) {
        auto *list = dialog.findChild<QListWidget *>(QStringLiteral("barButtons"));
        auto press = [&dialog](const QString &text) {
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                if (button->text() == text)
                    button->click();
        };
        // The list starts as Red, Plain, Third with no current row. Up on row 0 does nothing, down
        // moves Red to row 1 and the current row goes with it. Removing rows 0 and 2 then takes
        // Plain and Third and leaves Red at row 0.
        listed(dialog);
        list->setCurrentRow(0);
        press("Move up");  // the first row stays
        press("Move down");
        listed(dialog);
        // Any selection left from the move is dropped first, so that just rows 0 and 2 go.
        list->clearSelection();
        list->item(0)->setSelected(true);
        list->item(2)->setSelected(true);
        press("Remove buttons");
        listed(dialog);
        dialog.reject();
    })});
    window.manageButtonBars();
    QVERIFY(allAnswered(answers));
    QCOMPARE(rows, (QStringList{"Red,Plain,Third@-1", "Plain,Red,Third@1", "Red@0"}));
    QCOMPARE(CommandLibrary{&window.config}.buttons("default"), QStringList{"1"});
    QCOMPARE(window.config.root.value("commands").toArray().size(), 3);
}

// The sync adds a button at the front while the manager shows the bar; moving the
// second button shown up moves that button, not the one now in its row.
void ButtonBarTest::aMoveActsOnTheButtonsTheListShows()
{
    MainWindow window(temp.path(), true);
    fill(window);
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"1", "2"})});
    ModalDriver answers({ModalDriver::on<ButtonBarManager>([&window](ButtonBarManager &dialog) {
        // The list still shows 1, 2 while 3, 1, 2 is stored. Row 1 is Plain, id 2, and moving it
        // above Red gives 3, 2, 1. Going by the stored row 1 would move id 1 and give 1, 3, 2.
        window.config.setButtonBars(QJsonArray{bar("default", "Default", {"3", "1", "2"})});
        dialog.findChild<QListWidget *>(QStringLiteral("barButtons"))->setCurrentRow(1);  // Plain
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            if (button->text() == "Move up")
                button->click();
        dialog.reject();
    })});
    window.manageButtonBars();
    QVERIFY(allAnswered(answers));
    QCOMPARE(CommandLibrary{&window.config}.buttons("default"), (QStringList{"3", "2", "1"}));
}

void ButtonBarTest::aBarRemovedWhileItsQuestionIsOpenStaysRemoved_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("typed");  // a name is asked, else Yes or No
    QTest::newRow("rename") << "Rename…" << true;
    QTest::newRow("copy") << "Copy bar…" << true;
    QTest::newRow("delete") << "Delete bar…" << false;
}

// Another computer's deletion of the bar arrives through the sync while the user is
// asked about it: the answer neither brings it back nor copies what is gone.
void ButtonBarTest::aBarRemovedWhileItsQuestionIsOpenStaysRemoved()
{
    QFETCH(QString, press);
    QFETCH(bool, typed);
    MainWindow window(temp.path(), true);
    fill(window);
    const auto removeOps = [&window] {
        window.config.setButtonBars(QJsonArray{window.config.root.value("buttonBars").toArray().at(0)});
    };
    ModalDriver::Step answer = typed ? ModalDriver::on<QInputDialog>([removeOps](QInputDialog &input) {
        // The bar goes first and the answer comes after, so the manager meets a bar that has
        // vanished since it asked.
        removeOps();
        input.setTextValue(QStringLiteral("Renamed"));
        input.accept();
    })
                                     : ModalDriver::on<QMessageBox>([removeOps](QMessageBox &box) {
                                           removeOps();
                                           box.button(QMessageBox::Yes)->click();
                                       });
    ModalDriver answers({manage({press}, "Ops"), answer, ModalDriver::press(QMessageBox::Ok), ModalDriver::cancel()});
    window.manageButtonBars();
    QVERIFY(allAnswered(answers));
    // In the delete row the question is a message box too, so the notice is the last of two; in
    // the others it is the only one.
    QCOMPARE(answers.seen("QMessageBox").last(), QStringLiteral("Button bar|The button bar \"Ops\" was removed meanwhile."));
    QCOMPARE(barNames(window), QStringList{"Default"});
}

// The manager closed while its question is open takes the question with it, and
// nothing is changed.
void ButtonBarTest::closingTheManagerWithItsQuestionOpenDoesNothing()
{
    MainWindow window(temp.path(), true);
    fill(window);
    // QPointer turns null when the dialog is destroyed, so the wait for !manager below is a wait
    // for its deletion and does not touch a dangling pointer.
    QPointer<ButtonBarManager> manager;
    ModalDriver answers({manage({"Delete bar…"}, "Ops")}, {ModalDriver::leaveOpen<QMessageBox>([&](QMessageBox &) {
                            manager = window.findChild<ButtonBarManager *>();
                        })});
    window.manageButtonBars();
    // The pointer is set by the step that meets the question, so once it is set both dialogs are
    // open.
    QTRY_VERIFY_WITH_TIMEOUT(manager, 15000);
    manager->close();
    QTRY_VERIFY_WITH_TIMEOUT(!manager, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(dialogsLeft<QMessageBox>(), 0, 15000);
    QCOMPARE(barNames(window), (QStringList{"Default", "Ops"}));
}

void ButtonBarTest::aButtonOfARefusedCommandStaysThroughEveryEdit_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("row");  // the row of the manager's list chosen first
    QTest::newRow("Move up") << "Move up" << 1;
    QTest::newRow("Remove buttons") << "Remove buttons" << 0;
    QTest::newRow("Add command with the box ticked") << "Add command…" << -1;
    QTest::newRow("Paste commands") << "Paste commands" << -1;
}

// Another computer puts a command that runs a program on the shared bar; this
// computer holds it back (no Yes), so the bar keeps a button whose command is not
// here. Whatever the user does to the bar, that button stays, here and there.
void ButtonBarTest::aButtonOfARefusedCommandStaysThroughEveryEdit()
{
    QFETCH(QString, press);
    QFETCH(int, row);
    QTemporaryDir shared;
    QTemporaryDir otherProfile;
    QVERIFY(shared.isValid() && otherProfile.isValid());
    MainWindow window(temp.path(), true);
    window.config.setCommands(QJsonArray{command("1", "One", "", "Menu", "copy"), command("2", "Two", "", "Menu", "paste")});
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"1", "2"})});
    // This first run puts the two commands and the bar into the shared folder; the run of the
    // other profile takes them in, which gives it the bar "default" to change. The last argument
    // rises from run to run.
    QCOMPARE(Sync::run(window.config, shared.path(), 1000).error, QString());

    Config other(otherProfile.path());
    QVERIFY(other.load());
    QCOMPARE(Sync::run(other, shared.path(), 2000).error, QString());
    CommandLibrary there{&other};
    QString error;
    QVERIFY(there.put(command("held", "Deploy", "", "Launch Application", "/usr/bin/true"), error));
    // The command is stored before the bar names it, and the button goes in the middle so that
    // both neighbours can be moved or removed around it.
    QVERIFY(there.setButtons("default", {"1", "held", "2"}, error));
    const SyncResult sent = Sync::run(other, shared.path(), 3000);
    QCOMPARE(sent.error, QString());
    QCOMPARE(sent.held.size(), 0);

    const SyncResult refused = Sync::run(window.config, shared.path(), 4000);  // no Yes
    QCOMPARE(refused.error, QString());
    QCOMPARE(refused.held.size(), 1);
    QCOMPARE(refused.held.at(0).key, QStringLiteral("command:held"));
    // Reads the stored ids straight from the configuration. CommandLibrary::buttons() will not do
    // here, since it leaves out an id whose command this profile lacks.
    const auto stored = [](const Config &config) {
        return config.root.value("buttonBars").toArray().at(0).toObject().value("buttons").toArray();
    };
    QVERIFY(stored(window.config).contains(QJsonValue("held")));
    window.rebuildButtonBar();

    // Emptied first so that "Paste commands" finds just the command "2" copied on the next line.
    // The other rows do not use it.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    window.commandCopy(false, {"2"});
    QList<ModalDriver::Step> steps;
    steps << ModalDriver::leaveOpen<ButtonBarManager>([press, row](ButtonBarManager &dialog) {
            auto *list = dialog.findChild<QListWidget *>(QStringLiteral("barButtons"));
            if (row >= 0) {
                list->setCurrentRow(row);
                list->item(row)->setSelected(true);
            }
            for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
                if (button->text() == press) {
                    button->click();
                    break;
                }
            }
        });
    // This press opens a form to fill in before the manager can be closed; the other three go
    // straight to the cancel step.
    if (press == QStringLiteral("Add command…"))
        steps << ModalDriver::fill<FieldEditor>([](FieldEditor &form) {
            form.findChild<QLineEdit *>(QStringLiteral("label"))->setText(QStringLiteral("Three"));
            if (auto *value = form.findChild<QLineEdit *>(QStringLiteral("value")))
                value->setText(QStringLiteral("uptime\\r"));
            else if (auto *box = form.findChild<QPlainTextEdit *>(QStringLiteral("value")))
                box->setPlainText(QStringLiteral("uptime\\r"));
            return true;
        });
    steps << ModalDriver::cancel();
    ModalDriver answers(steps);
    window.manageButtonBars();
    QVERIFY(allAnswered(answers));

    const QJsonArray after = stored(window.config);
    QVERIFY2(after.contains(QJsonValue("held")), QJsonDocument(after).toJson(QJsonDocument::Compact).constData());
    // The user's own edit was made all the same.
    const QStringList shown = CommandLibrary{&window.config}.buttons("default");
    // The list shows 1, 2 without the held id. Moving row 1 up gives 2, 1; removing row 0 leaves
    // 2. Adding and pasting make a third button, and just the number is checked because its id is
    // not known beforehand.
    if (press == QStringLiteral("Move up"))
        QCOMPARE(shown, (QStringList{"2", "1"}));
    else if (press == QStringLiteral("Remove buttons"))
        QCOMPARE(shown, QStringList{"2"});
    else
        QCOMPARE(shown.size(), 3);
    // Nothing of it reads as a removal on the computer that has the command.
    QCOMPARE(Sync::run(window.config, shared.path(), 5000).error, QString());
    // The order matters: the window sends its edited bar first, then the other profile takes it
    // in. Run the other way round, the check below would look at a bar the edit had not reached.
    QCOMPARE(Sync::run(other, shared.path(), 6000).error, QString());
    QVERIFY2(stored(other).contains(QJsonValue("held")),
             QJsonDocument(stored(other)).toJson(QJsonDocument::Compact).constData());
    QVERIFY(CommandLibrary{&other}.buttons("default").contains("held"));
}

QTEST_MAIN(ButtonBarTest)
#include "tst_button_bar.moc"
