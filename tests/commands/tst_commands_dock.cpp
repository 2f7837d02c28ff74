// The command editor and the Commands dock, checked in the saved settings file
// with jq: new commands on the bar in force, the folder tree, the filter,
// deleting folders, and the form's refusals.
#include "command_fixtures.h"
#include "answered.h"
#include "modal_driver.h"
#include "sessions/field_editor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

namespace {

// The tree as lines of "indent + text", one per item in pre-order.
QStringList treeLines(QTreeWidget *tree)
{
    // Two spaces per ancestor, so a command in "Net/SSH" has two folders above it and comes out as
    // "    Ping", behind four spaces.
    QStringList lines;
    // An iterator made without flags also visits collapsed and hidden items, so a folder's
    // expansion does not change the lines, and the filter has to take items out of the tree rather
    // than hide them.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        int depth = 0;
        for (QTreeWidgetItem *up = (*it)->parent(); up; up = up->parent())
            ++depth;
        lines << QString(depth * 2, QLatin1Char(' ')) + (*it)->text(0);
    }
    return lines;
}

void setText(FieldEditor &form, const QString &key, const QString &text)
{
    // Fields are found by object name, which is the setting's key. The multi-line box is tried
    // when no line edit has that name; a key that names neither changes nothing.
    if (auto *line = form.findChild<QLineEdit *>(key))
        line->setText(text);
    else if (auto *box = form.findChild<QPlainTextEdit *>(key))
        box->setPlainText(text);
}

} // namespace

class CommandsDockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aNewCommandLandsAtTheEndOfTheDefaultBar();
    void aNewCommandReachesNoBarWhenTheBarInForceIsNone();
    void editingKeepsThePlaceAndUntickingRemovesTheButton();
    void aBlankLabelIsNamedAndTheFormStaysOpen();
    void anEditLaysOnlyTheUsersChangesOntoTheCommandAsItIsNow_data();
    void anEditLaysOnlyTheUsersChangesOntoTheCommandAsItIsNow();
    void anInvalidColourIsRefused();
    void foldersAreShownByTheirNonEmptyLevels_data();
    void foldersAreShownByTheirNonEmptyLevels();
    void nestedFoldersKeepTheLibraryOrder();
    void theFilterKeepsMatchingLabelsAndTheirFolders_data();
    void theFilterKeepsMatchingLabelsAndTheirFolders();
    void aRebuildKeepsSelectionAndCurrentItem();
    void deletingAFolderRemovesItsCommandsFromEveryBarButNotItsPrefixSibling();
    void addToButtonBarAppendsOnlyMissingCommands();

private:
    // One folder for the whole run, removed together with the test object; init() clears what the
    // tests leave in it.
    QTemporaryDir temp;
};

void CommandsDockTest::init()
{
    // Qt Test calls init() before every test and every data row. Without this, commands saved by
    // one test could turn up in the next, and aBlankLabelIsNamedAndTheFormStaysOpen counts on
    // ending with exactly one. A missing file is no error here.
    QFile::remove(temp.filePath("settings.json"));
}

void CommandsDockTest::aNewCommandLandsAtTheEndOfTheDefaultBar()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    // With one command and one button in place, the new ones must get index 1 in both lists, which
    // is where the jq paths below look.
    window.config.setCommands(QJsonArray{command("old", "Old", "")});
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"old"})});
    QStringList shown;
    // The lambda runs once the form is open, after this statement, so `shown` must outlive the
    // driver's work. It records the form's defaults before any field is overwritten.
    ModalDriver answers({ModalDriver::fill<FieldEditor>([&shown](FieldEditor &form) {
        shown << form.windowTitle() << form.findChild<QLineEdit *>("label")->text()
              << form.findChild<QComboBox *>("type")->currentText() << form.findChild<QLineEdit *>("color")->text()
              << (form.findChild<QCheckBox *>("button")->isChecked() ? "ticked" : "unticked");
        // The blanks around the label are expected to be saved as typed, although a label made of
        // blanks alone is refused.
        setText(form, "label", " Deploy ");
        setText(form, "folder", "Ops/Release");
        // The C++ literal holds a backslash and an "r", not a carriage return. JSON doubles the
        // backslash in jq's output, and the expected literal doubles it once more, hence four of
        // them below.
        setText(form, "value", "make deploy\\r");
        return true;
    })});
    window.editCommand(false, QString(), QString());
    // The form is answered after editCommand() has returned, so the file must not be read before
    // this wait has succeeded.
    QVERIFY(allAnswered(answers));
    QCOMPARE(shown, (QStringList{"New command", "New command", "Send String", "#ffbf69", "ticked"}));
    QCOMPARE(jq(temp.path(), "[.commands[] | .label]"), QStringLiteral("[\"Old\",\" Deploy \"]"));
    QCOMPARE(jq(temp.path(), ".commands[1] | [.folder, .value, .color, .button, .type]"),
             QStringLiteral("[\"Ops/Release\",\"make deploy\\\\r\",\"#ffbf69\",true,\"Send String\"]"));
    // The id is made by the program and unknown to the test, so it is compared with the bar's
    // second button. The length check after it rules out a second copy.
    QCOMPARE(jq(temp.path(), "(.commands[1].id) == (.buttonBars[0].buttons[1])"), QStringLiteral("true"));
    QCOMPARE(jq(temp.path(), ".buttonBars[0].buttons | length"), QStringLiteral("2"));
    // Folder items carry the key "folder:" plus their path. The test never calls
    // refreshCommands(), so this also shows that saving the form rebuilt the tree.
    QVERIFY(treeItemByKey(window.commandTree, "folder:Ops/Release"));
}

void CommandsDockTest::aNewCommandReachesNoBarWhenTheBarInForceIsNone()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    window.config.setGlobalButtonBar("none");
    ModalDriver answers({ModalDriver::fill<FieldEditor>([](FieldEditor &form) {
        setText(form, "label", "Quiet");
        return true;
    })});
    window.editCommand(false, QString(), QString());
    QVERIFY(allAnswered(answers));
    QCOMPARE(jq(temp.path(), "[.commands[].label]"), QStringLiteral("[\"Quiet\"]"));
    // The buttons of all bars are flattened into one list, so a button that landed on any bar
    // would show, not just one on the first.
    QCOMPARE(jq(temp.path(), "[.buttonBars[].buttons[]]"), QStringLiteral("[]"));
}

void CommandsDockTest::editingKeepsThePlaceAndUntickingRemovesTheButton()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    // "b" stands in the middle so that an edit that removed and re-appended it would show as a, c,
    // b.
    window.config.setCommands(QJsonArray{command("a", "A", ""), command("b", "B", "Net"), command("c", "C", "")});
    // "b" is on the bar twice: unticking has to remove both buttons and leave just "c".
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"b", "c", "b"})});
    window.refreshCommands();
    // editCommand() gets an empty id below, so it takes the command from the tree's current item.
    // The refresh before this puts the items there to be found.
    window.commandTree->setCurrentItem(treeItemByKey(window.commandTree, "b"));
    bool ticked = false;
    ModalDriver answers({ModalDriver::fill<FieldEditor>([&ticked](FieldEditor &form) {
        // Read before it is cleared, to prove that the form opened with the box ticked.
        ticked = form.findChild<QCheckBox *>("button")->isChecked();
        form.findChild<QCheckBox *>("button")->setChecked(false);
        setText(form, "label", "B2");
        return true;
    })});
    window.editCommand(true, QString(), QString());
    QVERIFY(allAnswered(answers));
    QVERIFY(ticked);
    QCOMPARE(jq(temp.path(), "[.commands[] | .id + \":\" + .label]"), QStringLiteral("[\"a:A\",\"b:B2\",\"c:C\"]"));
    QCOMPARE(jq(temp.path(), ".commands[1].button"), QStringLiteral("false"));
    QCOMPARE(jq(temp.path(), ".buttonBars[0].buttons"), QStringLiteral("[\"c\"]"));

    // A folder item has no command to edit: no form.
    window.commandTree->setCurrentItem(treeItemByKey(window.commandTree, "folder:Net"));
    ModalDriver none;
    window.editCommand(true, QString(), QString());
    QCOMPARE(none.seen(), QStringList());
}

void CommandsDockTest::anEditLaysOnlyTheUsersChangesOntoTheCommandAsItIsNow_data()
{
    QTest::addColumn<bool>("removed");  // else another computer's edit of its text arrives
    QTest::newRow("changed meanwhile") << false;
    QTest::newRow("removed meanwhile") << true;
}

// While Edit command is open, the command is changed or deleted elsewhere and the
// change brought in: OK keeps that change, and does not bring a deleted one back.
void CommandsDockTest::anEditLaysOnlyTheUsersChangesOntoTheCommandAsItIsNow()
{
    QFETCH(bool, removed);
    MainWindow window(temp.path(), true);
    window.config.setCommands(QJsonArray{command("a", "A", "", "Send String", "pwd"),
                                         command("b", "B", "Net", "Send String", "ls")});
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"b"})});
    // The outside change is made inside the form's step, when the form has already been filled
    // from the old command. It still holds "ls", so writing back every field on OK would overwrite
    // "synced text".
    QList<ModalDriver::Step> steps{ModalDriver::fill<FieldEditor>([&window, removed](FieldEditor &form) {
        QJsonArray commands = window.config.root.value("commands").toArray();
        QJsonObject other = commands.at(1).toObject();
        other.insert("value", "synced text");
        if (removed)
            commands.removeAt(1);
        else
            commands.replace(1, other);
        window.config.setCommands(commands);
        setText(form, "label", "B2");
        return true;
    })};
    // The notice is expected just for the deleted command. A step queued in the other row would
    // never be taken, and allAnswered() would run into its time limit.
    if (removed)
        steps << ModalDriver::press(QMessageBox::Ok);
    ModalDriver answers(steps);
    // Named by id, the command needs neither a refreshed tree nor a current item.
    window.editCommand(true, "b", QString());
    QVERIFY(allAnswered(answers));
    const QJsonArray commands = window.config.root.value("commands").toArray();
    if (removed) {
        QCOMPARE(answers.seen("QMessageBox"),
                 QStringList{"Command|This command was deleted while it was being edited, so the changes were not "
                             "saved."});
        QCOMPARE(commands.size(), 1);
        QCOMPARE(commands.at(0).toObject().value("id").toString(), QString("a"));
        return;
    }
    const QJsonObject edited = commands.at(1).toObject();
    // Three sources meet in the result: the label comes from the form, the value from the outside
    // change, and the folder from the command as it first was.
    QCOMPARE(edited.value("label").toString(), QString("B2"));
    QCOMPARE(edited.value("value").toString(), QString("synced text"));
    QCOMPARE(edited.value("folder").toString(), QString("Net"));
}

void CommandsDockTest::aBlankLabelIsNamedAndTheFormStaysOpen()
{
    MainWindow window(temp.path(), true);
    QStringList labelAfterWarning;
    ModalDriver answers({ModalDriver::fill<FieldEditor>([](FieldEditor &form) {
                             setText(form, "label", "   ");
                             return true;
                         }),
                         ModalDriver::press(QMessageBox::Ok),
                         ModalDriver::fill<FieldEditor>([&labelAfterWarning](FieldEditor &form) {
                             // The three blanks must still be there: the user returns to what was
                             // typed, not to a form filled afresh.
                             labelAfterWarning << form.findChild<QLineEdit *>("label")->text();
                             setText(form, "label", "Named");
                             return true;
                         })});
    window.editCommand(false, QString(), QString());
    QVERIFY(allAnswered(answers));
    // Dialogs are listed in the order they were answered, message boxes as "title|text". The form
    // appears twice because it is answered again after the warning.
    QCOMPARE(answers.seen(), (QStringList{"New command", "Command|Label must not be empty.", "New command"}));
    QCOMPARE(labelAfterWarning, QStringList{"   "});
    const QJsonArray commands = window.config.root.value("commands").toArray();
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().toObject().value("label").toString(), QStringLiteral("Named"));
}

void CommandsDockTest::anInvalidColourIsRefused()
{
    MainWindow window(temp.path(), true);
    // The label keeps its default "New command", so the colour is the one thing to refuse. The
    // final cancel is needed because the form stays open after the warning, and allAnswered()
    // waits until no dialog is left.
    ModalDriver answers({ModalDriver::fill<FieldEditor>([](FieldEditor &form) {
                             setText(form, "color", "not-a-colour");
                             return true;
                         }),
                         ModalDriver::press(QMessageBox::Ok), ModalDriver::cancel()});
    window.editCommand(false, QString(), QString());
    QVERIFY(allAnswered(answers));
    QCOMPARE(answers.seen(),
             (QStringList{"New command", "Invalid colour|Icon colour must be a valid colour.", "New command"}));
    QVERIFY(window.config.root.value("commands").toArray().isEmpty());
}

void CommandsDockTest::foldersAreShownByTheirNonEmptyLevels_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("lines");
    // The key of the item directly above "Ping"; empty when the command sits at the top level.
    QTest::addColumn<QString>("parentKey");
    QTest::newRow("top level") << "" << QStringList{"Ping"} << "";
    QTest::newRow("one level") << "Net" << QStringList{"Net", "  Ping"} << "folder:Net";
    QTest::newRow("two levels") << "Net/SSH" << QStringList{"Net", "  SSH", "    Ping"} << "folder:Net/SSH";
    // Split at the slashes this gives "", "Net", "", "SSH", "". Dropping the empty levels leaves
    // the same tree and the same key as "Net/SSH".
    QTest::newRow("empty levels") << "/Net//SSH/" << QStringList{"Net", "  SSH", "    Ping"} << "folder:Net/SSH";
    QTest::newRow("only slashes") << "//" << QStringList{"Ping"} << "";
}

void CommandsDockTest::foldersAreShownByTheirNonEmptyLevels()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, lines);
    QFETCH(QString, parentKey);
    MainWindow window(temp.path(), true);
    window.config.setCommands(QJsonArray{command("p", "Ping", folder)});
    window.refreshCommands();
    QCOMPARE(treeLines(window.commandTree), lines);
    const QTreeWidgetItem *item = treeItemByKey(window.commandTree, "p");
    QVERIFY(item);
    QCOMPARE(item->parent() ? item->parent()->data(0, Qt::UserRole).toString() : QString(), parentKey);
}

void CommandsDockTest::nestedFoldersKeepTheLibraryOrder()
{
    MainWindow window(temp.path(), true);
    // "Net" and "net" must stay two folders. Command 5 joins the "Net" that command 2 created, and
    // so comes after "SSH", which command 3 had already put there.
    window.config.setCommands(QJsonArray{command("1", "Top", ""), command("2", "In Net", "Net"),
                                         command("3", "In SSH", "Net/SSH"), command("4", "Lower", "net"),
                                         command("5", "Again Net", "Net")});
    QJsonObject coloured = command("6", "Red", "");
    coloured.insert("color", "red");
    coloured.insert("description", "A red one");
    QJsonArray commands = window.config.root.value("commands").toArray();
    commands.append(coloured);
    window.config.setCommands(commands);
    window.refreshCommands();
    QCOMPARE(treeLines(window.commandTree),
             (QStringList{"Top", "Net", "  In Net", "  SSH", "    In SSH", "  Again Net", "net", "  Lower", "Red"}));
    const QTreeWidgetItem *red = treeItemByKey(window.commandTree, "6");
    QCOMPARE(red->foreground(0).color(), QColor(Qt::red));
    QCOMPARE(red->toolTip(0), QStringLiteral("A red one"));
}

void CommandsDockTest::theFilterKeepsMatchingLabelsAndTheirFolders_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("case-insensitive") << "PING" << QStringList{"Net", "  ping host", "Ping"};
    // A blank is searched for like any other character and matches just "ping host". Were it
    // trimmed away, the filter would be empty and "Ping" would show too.
    QTest::newRow("one blank") << " " << QStringList{"Net", "  ping host"};
    QTest::newRow("nothing matches") << "zzz" << QStringList();
    // "Net" is a folder's name but part of no label, so even that folder goes.
    QTest::newRow("only labels are searched") << "Net" << QStringList();
}

void CommandsDockTest::theFilterKeepsMatchingLabelsAndTheirFolders()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, lines);
    MainWindow window(temp.path(), true);
    window.config.setCommands(QJsonArray{command("1", "ping host", "Net"), command("2", "Ping", ""),
                                         command("3", "Uptime", "Servers")});
    window.commandFilter->setText(filter);  // every keystroke rebuilds
    QCOMPARE(treeLines(window.commandTree), lines);
}

void CommandsDockTest::aRebuildKeepsSelectionAndCurrentItem()
{
    MainWindow window(temp.path(), true);
    window.config.setCommands(QJsonArray{command("1", "One", "A"), command("2", "Two", "A/B"),
                                         command("3", "Three", "")});
    window.refreshCommands();
    QTreeWidget *tree = window.commandTree;
    // The collapse is not meant to survive: after the rebuild the folder is expected to be open.
    treeItemByKey(tree, "folder:A/B")->setExpanded(false);
    tree->setCurrentItem(treeItemByKey(tree, "2"));
    // Added to the selection without moving the current item, so the two are checked apart:
    // current is "2", selected are "2" and "3".
    treeItemByKey(tree, "3")->setSelected(true);
    window.refreshCommands();
    QCOMPARE(tree->currentItem()->data(0, Qt::UserRole).toString(), QStringLiteral("2"));
    QStringList selected;
    for (QTreeWidgetItem *item : tree->selectedItems())
        selected << item->data(0, Qt::UserRole).toString();
    // selectedItems() promises no order, so the keys are sorted before they are compared.
    selected.sort();
    QCOMPARE(selected, (QStringList{"2", "3"}));
    QVERIFY(treeItemByKey(tree, "folder:A/B")->isExpanded());
}

void CommandsDockTest::deletingAFolderRemovesItsCommandsFromEveryBarButNotItsPrefixSibling()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    // Folder "ab" begins with the letters of "a" but is not inside it, while "a/b" is. Matching by
    // bare prefix would delete "ab1" as well.
    window.config.setCommands(QJsonArray{command("a1", "Alpha", "a"), command("ab1", "Alphabet", "ab"),
                                         command("deep", "Deep", "a/b"), command("top", "Top", "")});
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"a1", "ab1", "top"}),
                                           bar("x", "Other", {"deep", "ab1", "a1"})});
    // The filter hides "Deep", which still goes with its folder.
    window.commandFilter->setText("Alpha");
    QCOMPARE(treeLines(window.commandTree), (QStringList{"a", "  Alpha", "ab", "  Alphabet"}));
    treeItemByKey(window.commandTree, "folder:a")->setSelected(true);
    // Selecting a folder stands for every command below it in the library, including those the
    // filter has taken out of the tree, in library order.
    QCOMPARE(window.selectedCommandIds(), (QStringList{"a1", "deep"}));
    ModalDriver answers({ModalDriver::press(QMessageBox::Yes)});
    window.commandDelete();
    QVERIFY(allAnswered(answers));
    QCOMPARE(answers.seen(), QStringList{"Corvaso Terminal|Delete the selected commands and remove their buttons from "
                                         "every bar?"});
    QCOMPARE(jq(temp.path(), "[.commands[].id]"), QStringLiteral("[\"ab1\",\"top\"]"));
    QCOMPARE(jq(temp.path(), "[.buttonBars[].buttons]"), QStringLiteral("[[\"ab1\",\"top\"],[\"ab1\"]]"));
    // The filter is still "Alpha", so "Top" is missing here although it is still in the library.
    QCOMPARE(treeLines(window.commandTree), (QStringList{"ab", "  Alphabet"}));
}

void CommandsDockTest::addToButtonBarAppendsOnlyMissingCommands()
{
    if (!haveJq())
        QSKIP("jq is not installed");
    MainWindow window(temp.path(), false);
    window.config.setCommands(QJsonArray{command("1", "One", "F"), command("2", "Two", "F"),
                                         command("3", "Three", "")});
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"2"})});
    window.refreshCommands();
    // "3" is selected before the folder, yet "1" is expected ahead of it on the bar: the order
    // comes from the library, not from the clicks. Of 1, 2 and 3, "2" is already there, which
    // gives 2, 1, 3.
    treeItemByKey(window.commandTree, "3")->setSelected(true);
    treeItemByKey(window.commandTree, "folder:F")->setSelected(true);
    QMenu *shown = nullptr;
    // Armed before the menu is opened, so that it fires even if commandTreeMenu() does not return
    // until the menu closes. Afterwards `shown` is just tested for null, never dereferenced, as
    // the menu may be gone by then.
    QTimer::singleShot(50, &window, [&shown] {
        shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!shown)
            return;
        for (QAction *entry : shown->actions()) {
            if (entry->text() == QLatin1String("Add to button bar")) {
                // The submenu's first entry is the one for the first bar, here "default".
                // Triggering it directly spares opening the submenu.
                entry->menu()->actions().first()->trigger();
                break;
            }
        }
        // Closed whether or not the entry was found, so that an open menu cannot hold up the test.
        shown->close();
    });
    window.commandTreeMenu(QPoint(1, 1));
    QTRY_VERIFY2(shown, "no context menu came up");
    QCOMPARE(jq(temp.path(), ".buttonBars[0].buttons"), QStringLiteral("[\"2\",\"1\",\"3\"]"));
}

// Creates the application object before the test object, as widgets require. The .moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CommandsDockTest)
#include "tst_commands_dock.moc"
