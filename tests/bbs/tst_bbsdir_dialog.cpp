// The BBS directory dialog: its tree, search and buttons, the entry form and the
// list editor, driven as a user would with every modal answered by the driver.
#include "directory_view.h"
#include "modal_driver.h"
#include "window/window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Works the BBS directory dialog through its own widgets and checks the table, the buttons, the
// forms and the saved file. init gives a test a fresh folder, a window and a loaded dialog; a test
// puts entries into the dialog's directory, calls refresh, selects a row and clicks. The
// ModalDriver that answers a form or message box is built before the click that opens it, and its
// steps are used in order. Saving happens on a worker, so waitSaved comes before a second
// BbsDirectory reads the file. The tests on loading and on the main window throw away the dialog
// from init and open another.
const QString builtInId = QStringLiteral("quillowen-retro-bbs");
// What the status line of a fresh directory has to say, word for word.
const QString hint = QStringLiteral("Press Update lists to download the Synchronet BBS List and the Telnet BBS Guide.");

// The id also makes the address, so "owl" is at owl.example.org. The source decides the kind of
// board: "manual", "builtin" or the name of a list. The ampersand in the description gives the
// tests something to search for and something that has to be escaped in rich text.
QJsonObject listed(const QString &id, const QString &name, const QString &source)
{
    return QJsonObject{{"id", id},          {"name", name},     {"protocol", "SSH2"},
                       {"host", id + ".example.org"}, {"port", 22}, {"source", source},
                       {"description", name + " & friends"}};
}

// Fills the table of the list editor with rows of name and address.
void fillTable(QTableWidget *table, const QList<QStringList> &rows)
{
    // The editor opens with the lists already stored; they go first, so that the table holds
    // exactly the given rows and their numbers match those in the test data.
    table->setRowCount(0);
    for (const QStringList &row : rows) {
        const int at = table->rowCount();
        table->insertRow(at);
        // The table takes ownership of the items. value gives an empty text where a row is shorter
        // than two cells.
        table->setItem(at, 0, new QTableWidgetItem(row.value(0)));
        table->setItem(at, 1, new QTableWidgetItem(row.value(1)));
    }
}

// Qt shows a tooltip in a top-level label of its own under this object name. A hidden one may
// linger, so visibility is checked as well; null means that no tooltip is up.
QLabel *shownTooltip()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
            return qobject_cast<QLabel *>(widget);
    }
    return nullptr;
}

// Reads the first column from top to bottom. Each row needs an item there, as item gives null for
// a cell that was never set.
QStringList tableNames(const QTableWidget *table)
{
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        names << table->item(row, 0)->text();
    return names;
}

} // namespace

class BbsDirDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void aNewDirectoryShowsTheBuiltInEntryAndTheHint();
    void theTreeGroupsMarksAndSearches();
    void aListsDescriptionShowsAsPlainTextInItsTooltip();
    void theButtonsFollowTheSelectedEntry_data();
    void theButtonsFollowTheSelectedEntry();
    void theFormAddsASelectedTelnetEntryAndRefusesABlankName();
    void aQuestionOpenWhenTheWindowClosesGoesWithIt_data();
    void aQuestionOpenWhenTheWindowClosesGoesWithIt();
    void theFormsPortFollowsTheTypeUnlessTyped();
    void anEditTakesOnlyWhatTheUserChangedOntoTheBoardAsItIsNow_data();
    void anEditTakesOnlyWhatTheUserChangedOntoTheBoardAsItIsNow();
    void addEntryGivesThePortOfItsProtocol_data();
    void addEntryGivesThePortOfItsProtocol();
    void copyAndEditMakesAManualEntryFromTheEffectiveValues();
    void removingAManualEntryAsksAndAListEntryLeavesRecent();
    void theListEditorRefusesBadRows_data();
    void theListEditorRefusesBadRows();
    void theListEditorRestoresRenamesAndEmpties();
    void theMainWindowShowsOneDialogThatCloseOnlyHides();
    void aBigDirectoryShowsThatItLoadsThenEveryBoard();
    void aSearchTypedWhileTheDirectoryLoadsNarrowsItsBoards();

private:
    void makeDialog();
    QJsonArray writeBigDirectory(int boards);

    // Outlives the window, which is declared after it and so destroyed before it.
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<MainWindow> window;
    // Created on the window and deleted with it. Tests that delete either one themselves set this
    // to null first or right after.
    BbsDirectoryDialog *dialog = nullptr;
};

void BbsDirDialogTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
    window = std::make_unique<MainWindow>(temp->path(), true);
    makeDialog();
}

// Waits for the worker to deliver the directory, because the tests change entries directly and
// look at the table at once.
void BbsDirDialogTest::makeDialog()
{
    dialog = new BbsDirectoryDialog(window.get());
    QVERIFY(waitLoaded(dialog));
}

// The window may be gone already, as after aQuestionOpenWhenTheWindowClosesGoesWithIt; reset on an
// empty pointer does nothing.
void BbsDirDialogTest::cleanup()
{
    window.reset();
    temp.reset();
}

void BbsDirDialogTest::aNewDirectoryShowsTheBuiltInEntryAndTheHint()
{
    QCOMPARE(dialog->objectName(), QString("bbsDirectory"));
    QCOMPARE(dialog->windowTitle(), QString("BBS Directory"));
    // One heading and one board: the built-in entry stands under Recent although nothing has been
    // connected yet.
    QCOMPARE(treeLines(dialog).size(), 2);
    QCOMPARE(treeLines(dialog).at(0), QString("Recent  (1)"));
    QVERIFY(treeLines(dialog).at(1).startsWith("  Quillowen Retro BBS|"));
    QCOMPARE(statusLine(dialog), hint);

    // A group row cannot be selected, so nothing is.
    const QModelIndex group = directoryTree(dialog)->model()->index(0, 0);
    QVERIFY(!(group.flags() & Qt::ItemIsSelectable));
    // The heading may become the current row, but it cannot be selected, and the buttons must go
    // by the selection.
    directoryTree(dialog)->setCurrentIndex(group);
    QVERIFY(!dialogButton(dialog, {"Connect"})->isEnabled());
}

void BbsDirDialogTest::theTreeGroupsMarksAndSearches()
{
    QJsonObject chosen = listed("owl", "Night Owl", "Telnet BBS Guide");
    // The user's login choice. The table must show these effective values, Telnet and 2323, in
    // place of the listed SSH2 and 22.
    chosen.insert("override", QJsonObject{{"protocol", "Telnet"}, {"port", 2323}});
    QJsonObject moved = listed("dusk", "Dusk Board", "Telnet BBS Guide");
    // The address the list gives now, kept beside the old one until the user accepts it. The angle
    // brackets check that it is escaped in the details and left plain in the table.
    moved.insert("newer", QJsonObject{{"protocol", "Telnet"}, {"host", "new.<dusk>.org"}, {"port", 23}});
    dialog->directory.put(chosen);
    dialog->directory.put(moved);
    // "ssh" stands in the address of this Telnet board, while the two listed boards have SSH2 only
    // as their type; the search for SSH below relies on that difference.
    dialog->directory.put(QJsonObject{{"id", "mine"}, {"name", "My Board"}, {"protocol", "Telnet"},
                                      {"host", "ssh-free.example"}, {"port", 23}, {"source", "manual"}});
    dialog->refresh();
    // Recent comes first, then the user's own boards, then the list, whose boards are ordered by
    // name although owl was put in before dusk.
    QCOMPARE(treeLines(dialog), QStringList({
                                    "Recent  (1)",
                                    "  Quillowen Retro BBS|bbs.corvaso.net|23|Telnet",
                                    "Your BBS systems  (1)",
                                    "  My Board|ssh-free.example|23|Telnet",
                                    "Telnet BBS Guide  (2)",
                                    "  Dusk Board|dusk.example.org  (new address in list)|22|SSH2",
                                    "  Night Owl|owl.example.org  (your choice: Telnet)|2323|Telnet",
                                }));

    QVERIFY(selectEntry(dialog, "dusk"));
    QVERIFY(dialogButton(dialog, {"Use new address"})->isVisibleTo(dialog));
    QVERIFY(dialog->findChild<QLabel *>()->text().contains(
        "The list now gives new.&lt;dusk&gt;.org port 23 (Telnet). Press Use new address to switch."));

    // Name, address or description, in any case, the search trimmed; the selection survives.
    auto *search = dialog->findChild<QLineEdit *>("bbsSearch");
    // Only the descriptions of the two listed boards hold this text, which leaves their heading
    // and two rows. Groups without a hit vanish with their heading.
    search->setText("& FRIENDS");
    QCOMPARE(treeLines(dialog).first(), QString("Telnet BBS Guide  (2)"));
    QCOMPARE(treeLines(dialog).size(), 3);
    QCOMPARE(dialog->selectedId(), QString("dusk"));
    // Trimmed, this finds the address ssh-free.example. The type column is not searched, so Dusk
    // Board drops out although it is SSH2, and the selection goes with it.
    search->setText("  SSH ");
    QCOMPARE(treeLines(dialog), QStringList({"Your BBS systems  (1)", "  My Board|ssh-free.example|23|Telnet"}));
    QVERIFY(dialog->selectedId().isEmpty());
    search->setText("nothing like it");
    QVERIFY(treeLines(dialog).isEmpty());
    QVERIFY(dialog->selectedId().isEmpty());
    QVERIFY(!dialogButton(dialog, {"Connect"})->isEnabled());
    QVERIFY(!dialogButton(dialog, {"Use new address"})->isVisibleTo(dialog));
    search->clear();
    // Three headings and four boards again. The lost selection does not come back by itself, hence
    // the new selectEntry below.
    QCOMPARE(treeLines(dialog).size(), 7);

    QVERIFY(selectEntry(dialog, "dusk"));
    dialogButton(dialog, {"Use new address"})->click();
    // The new address has replaced the old one and the mark behind it is gone.
    QVERIFY(treeLines(dialog).contains("  Dusk Board|new.<dusk>.org|23|Telnet"));
    QVERIFY(waitSaved(dialog));
    BbsDirectory onDisk(temp->path());
    QVERIFY(onDisk.load());
    QCOMPARE(onDisk.entry("dusk").value("host").toString(), QString("new.<dusk>.org"));
}

void BbsDirDialogTest::aListsDescriptionShowsAsPlainTextInItsTooltip()
{
    // Shown as rich text, this would turn bold, try to load an image and lose its tags. The test
    // wants the tags themselves to be readable.
    const QString markup = QStringLiteral("<b>x</b><img src=\"file:///etc/hostname\"> & more\nsecond line");
    QJsonObject entry = listed("marked", "Marked Board", "Telnet BBS Guide");
    entry.insert("description", markup);
    dialog->directory.put(entry);
    dialog->refresh();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    // Hover the row as a user would and read the tooltip that comes up.
    QTableView *tree = directoryTree(dialog);
    const QModelIndex row = entryRow(dialog, "marked");
    // The row has to be in view first, or the point computed from its rectangle could lie outside
    // the viewport.
    tree->scrollTo(row);
    const QPoint at = tree->visualRect(row).center();
    QHelpEvent hover(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    // The viewport gets the event because item views handle tooltips there, with the position in
    // the viewport's own coordinates.
    QCoreApplication::sendEvent(tree->viewport(), &hover);
    QTRY_VERIFY_WITH_TIMEOUT(shownTooltip(), 10000);
    const QLabel *tip = shownTooltip();
    // What the label paints: its text as plain text, or the plain text of its rich text.
    QString shown = tip->text();
    // A label set to AutoText decides by the look of its text, so it counts as rich text when Qt
    // would take it for that.
    if (tip->textFormat() == Qt::RichText || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(shown))) {
        QTextDocument document;
        document.setHtml(shown);
        shown = document.toPlainText();
    }
    // Spaces and line breaks are evened out on both sides, because passing through HTML may lay
    // them out differently.
    QCOMPARE(shown.simplified(), markup.simplified());
}

void BbsDirDialogTest::theButtonsFollowTheSelectedEntry_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("editText");
    QTest::addColumn<QString>("removeText");
    QTest::addColumn<bool>("removable");
    QJsonObject connectedBuiltIn = listed(builtInId, "Quillowen Retro BBS", "builtin");
    // A connected list board can be removed from Recent; the date is set here to show that the
    // built-in one still cannot.
    connectedBuiltIn.insert("lastConnected", "2026-12-01T10:00:00.000Z");
    QJsonObject connectedListed = listed("used", "Used Board", "Telnet BBS Guide");
    connectedListed.insert("lastConnected", "2026-12-01T10:00:00.000Z");
    QTest::newRow("built-in, connected") << connectedBuiltIn << "Copy and edit…" << "Remove from Recent" << false;
    QTest::newRow("manual") << listed("mine", "Mine", "manual") << "Edit…" << "Remove" << true;
    // The button reads the same as for a connected board but is disabled, since there is no
    // connection to forget.
    QTest::newRow("list, never connected") << listed("new", "New Board", "Telnet BBS Guide") << "Copy and edit…"
                                           << "Remove from Recent" << false;
    QTest::newRow("list, connected") << connectedListed << "Copy and edit…" << "Remove from Recent" << true;
}

void BbsDirDialogTest::theButtonsFollowTheSelectedEntry()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QString, editText);
    QFETCH(QString, removeText);
    QFETCH(bool, removable);
    dialog->directory.put(entry);
    dialog->refresh();
    QVERIFY(selectEntry(dialog, entry.value("id").toString()));
    QVERIFY(dialogButton(dialog, {"Connect"})->isEnabled());
    QVERIFY(dialogButton(dialog, {"Save as session"})->isEnabled());
    // One button whose text changes with the selection, so it is looked up by either text and then
    // checked for the right one.
    QPushButton *edit = dialogButton(dialog, {"Edit…", "Copy and edit…"});
    QPushButton *remove = dialogButton(dialog, {"Remove", "Remove from Recent"});
    QCOMPARE(edit->text(), editText);
    QVERIFY(edit->isEnabled());
    QCOMPARE(remove->text(), removeText);
    QCOMPARE(remove->isEnabled(), removable);
    // The first label holds the details as rich text, so "Mine & friends" has to arrive there as
    // "Mine &amp; friends".
    QCOMPARE(dialog->findChild<QLabel *>()->text(), entry.value("description").toString().toHtmlEscaped());
}

void BbsDirDialogTest::theFormAddsASelectedTelnetEntryAndRefusesABlankName()
{
    // A name of spaces counts as blank, so the form is refused, the message box follows and the
    // form comes up again. The second round fills in just the name; the address found on disk at
    // the end shows that the form kept what was typed before.
    ModalDriver driver({
        ModalDriver::fill<QDialog>([](QDialog &form) {
            form.findChild<QLineEdit *>("bbsEditName")->setText("   ");
            form.findChild<QLineEdit *>("bbsEditHost")->setText("owl.example.org");
            return true;
        }),
        ModalDriver::press(QMessageBox::Ok),
        ModalDriver::fill<QDialog>([](QDialog &form) {
            form.findChild<QLineEdit *>("bbsEditName")->setText(" Night Owl ");
            return true;
        }),
    });
    dialogButton(dialog, {"Add…"})->click();
    QTRY_COMPARE(driver.shown.size(), 3);
    QCOMPARE(driver.seen("QMessageBox"), QStringList({"Add a BBS|A BBS needs a name and an address."}));
    // A board added through the form is selected afterwards, which is how its new id is found
    // here.
    const QString id = dialog->selectedId();
    const QJsonObject entry = dialog->directory.entry(id);
    QCOMPARE(entry.value("name").toString(), QString("Night Owl"));
    // Type and port were not touched in the form, so these are its starting values.
    QCOMPARE(entry.value("protocol").toString(), QString("Telnet"));
    QCOMPARE(entry.value("port").toInt(), 23);
    QCOMPARE(entry.value("source").toString(), QString("manual"));
    QVERIFY(treeLines(dialog).contains("Your BBS systems  (1)"));
    QVERIFY(waitSaved(dialog));
    BbsDirectory onDisk(temp->path());
    QVERIFY(onDisk.load());
    QCOMPARE(onDisk.entry(id).value("host").toString(), QString("owl.example.org"));
}

void BbsDirDialogTest::aQuestionOpenWhenTheWindowClosesGoesWithIt_data()
{
    // The button that opens a modal dialog, and the title by which that dialog is known.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::newRow("the form") << QStringLiteral("Add…") << "Add a BBS";
    QTest::newRow("the question") << "Remove" << "BBS Directory";
    QTest::newRow("the list editor") << QStringLiteral("Lists…") << "BBS lists";
}

void BbsDirDialogTest::aQuestionOpenWhenTheWindowClosesGoesWithIt()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    // Remove asks its question just for a board of the user's own, so one is put in and selected
    // for every row.
    dialog->directory.put(listed("mine", "Mine", "manual"));
    dialog->refresh();
    QVERIFY(selectEntry(dialog, "mine"));
    QString shown;
    // Registered as a dialog to leave open: the step answers nothing and instead destroys the
    // window underneath the open question.
    ModalDriver driver({}, {ModalDriver::leaveOpen<QDialog>([&](QDialog &asked) {
                           // Guards against a second call, when the window is already gone and the
                           // title has been noted.
                           if (!shown.isEmpty())
                               return;
                           shown = asked.windowTitle();
                           // Cleared before the window goes, since the dialog is destroyed
                           // together with it.
                           dialog = nullptr;
                           window.reset();
                       })});
    dialogButton(dialog, {button})->click();
    QTRY_VERIFY(!window);
    QCOMPARE(shown, title);
    // The question must disappear with its window and not stay behind as a dialog without one.
    QTRY_COMPARE(dialogsLeft(), 0);
}

void BbsDirDialogTest::anEditTakesOnlyWhatTheUserChangedOntoTheBoardAsItIsNow_data()
{
    QTest::addColumn<bool>("removed");  // else a script changes its description meanwhile
    QTest::newRow("changed meanwhile") << false;
    QTest::newRow("removed meanwhile") << true;
}

// While Edit BBS is open a script changes or removes the board; OK then lays the
// user's own change onto the board as it is, and brings a removed one back nowhere.
void BbsDirDialogTest::anEditTakesOnlyWhatTheUserChangedOntoTheBoardAsItIsNow()
{
    QFETCH(bool, removed);
    dialog->directory.put(listed("mine", "Mine", "manual"));
    dialog->refresh();
    QVERIFY(selectEntry(dialog, "mine"));
    // The step runs while the form is open, so the form was filled from the board as it was before
    // the script's change.
    QList<ModalDriver::Step> steps{ModalDriver::fill<QDialog>([this, removed](QDialog &form) {
        if (removed) {
            (void)dialog->removeEntry("mine");
        } else {
            QJsonObject now = dialog->directory.entry("mine");
            now.insert("description", "Changed by a script");
            dialog->directory.put(now);
        }
        // The one field the user changes. What the form holds in the other fields is by now older
        // than the directory.
        form.findChild<QLineEdit *>("bbsEditHost")->setText("new.example.org");
        return true;
    })};
    // The message box comes up just for the removed board; in the other row a second step would
    // stay unused and the wait below would never end.
    if (removed)
        steps << ModalDriver::press(QMessageBox::Ok);
    ModalDriver driver(steps);
    dialogButton(dialog, {"Edit…"})->click();
    // Steps used up and no modal dialog left means that the form has been accepted and closed, so
    // its result can be read.
    QTRY_VERIFY(driver.steps.isEmpty() && !QApplication::activeModalWidget());
    const QJsonObject entry = dialog->directory.entry("mine");
    if (removed) {
        QCOMPARE(driver.seen("QMessageBox"),
                 QStringList({"Edit BBS|Mine was removed from the directory while it was being edited, so the "
                              "changes were not saved."}));
        QVERIFY(entry.isEmpty());
        return;
    }
    // The address comes from the user and the description from the script, although the form still
    // held the old description when OK was pressed.
    QCOMPARE(entry.value("host").toString(), QString("new.example.org"));
    QCOMPARE(entry.value("description").toString(), QString("Changed by a script"));
    QCOMPARE(entry.value("name").toString(), QString("Mine"));
}

void BbsDirDialogTest::theFormsPortFollowsTheTypeUnlessTyped()
{
    QList<int> ports;
    QJsonObject entry{{"name", "Owl"}, {"protocol", "Telnet"}, {"host", "owl"}, {"port", 23}, {"id", "kept"}};
    // SSH2 brings 22 and RLogin 513, since the port still stood at the default of the type before.
    // After 2323 is typed, the change back to Telnet leaves it alone.
    ModalDriver driver({ModalDriver::fill<QDialog>([&ports](QDialog &form) {
        auto *type = form.findChild<QComboBox *>();
        auto *port = form.findChild<QSpinBox *>();
        type->setCurrentText("SSH2");
        ports << port->value();
        type->setCurrentText("RLogin");
        ports << port->value();
        port->setValue(2323);
        type->setCurrentText("Telnet");
        ports << port->value();
        return true;
    })});
    bool saved = false;
    // The result comes through the callback once the form is accepted; the call itself may return
    // earlier, hence the flag and the wait.
    dialog->editDialog(entry, "Edit BBS", [&](const QJsonObject &edited) {
        entry = edited;
        saved = true;
    });
    QTRY_VERIFY(saved);
    QCOMPARE(ports, QList<int>({22, 513, 2323}));
    QCOMPARE(entry.value("port").toInt(), 2323);
    QCOMPARE(entry.value("protocol").toString(), QString("Telnet"));
    // The form has no field for the id, so it must be carried over from the entry given.
    QCOMPARE(entry.value("id").toString(), QString("kept"));
    // The entry came without a description. The form gives it back as an empty text, which is not
    // the same as a missing key.
    QCOMPARE(entry.value("description"), QJsonValue(QString()));
}

void BbsDirDialogTest::addEntryGivesThePortOfItsProtocol_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<int>("port");
    QTest::newRow("RLogin without port") << QJsonObject{{"protocol", "RLogin"}} << 513;
    QTest::newRow("SSH2 without port") << QJsonObject{{"protocol", "SSH2"}} << 22;
    // A port given as text is not taken for a number, so the protocol's own port steps in.
    QTest::newRow("port as text") << QJsonObject{{"protocol", "RLogin"}, {"port", "2323"}} << 513;
    // Zero is a number and stays as given: the default is for a missing port and not for a bad
    // one.
    QTest::newRow("port 0 kept") << QJsonObject{{"protocol", "Telnet"}, {"port", 0}} << 0;
    // Without a protocol the port is 23, but no protocol is filled in: the board added in
    // aBigDirectoryShowsThatItLoadsThenEveryBoard shows port 23 and an empty type.
    QTest::newRow("nothing at all") << QJsonObject{} << 23;
}

void BbsDirDialogTest::addEntryGivesThePortOfItsProtocol()
{
    QFETCH(QJsonObject, fields);
    QFETCH(int, port);
    // Neither key may be taken from the caller: the entry gets an id of its own and starts out as
    // not yet connected.
    fields.insert("id", "ignored");
    fields.insert("lastConnected", "2026-12-01T10:00:00.000Z");
    const QString id = dialog->addEntry(fields);
    const QJsonObject entry = dialog->directory.entry(id);
    // Compared as a JSON value, so a port stored as text would fail even with the right digits.
    QCOMPARE(entry.value("port"), QJsonValue(port));
    QVERIFY(id != "ignored");
    QVERIFY(!entry.contains("lastConnected"));
    QCOMPARE(entry.value("source").toString(), QString("manual"));
}

void BbsDirDialogTest::copyAndEditMakesAManualEntryFromTheEffectiveValues()
{
    QJsonObject chosen = listed("owl", "Night Owl", "Telnet BBS Guide");
    chosen.insert("override", QJsonObject{{"protocol", "Telnet"}, {"port", 2323}});
    chosen.insert("lastConnected", "2026-12-01T10:00:00.000Z");
    dialog->directory.put(chosen);
    dialog->refresh();
    QVERIFY(selectEntry(dialog, "owl"));
    QString shownType;
    int shownPort = 0;
    ModalDriver driver({ModalDriver::fill<QDialog>([&](QDialog &form) {
        // The form has to open with the values in effect, Telnet and 2323, not with the listed
        // SSH2 and 22.
        shownType = form.findChild<QComboBox *>()->currentText();
        shownPort = form.findChild<QSpinBox *>()->value();
        return true;
    })});
    dialogButton(dialog, {"Copy and edit…"})->click();
    QTRY_COMPARE(driver.seen(), QStringList({"Copy to your BBS systems"}));
    QCOMPARE(shownType, QString("Telnet"));
    QCOMPARE(shownPort, 2323);
    // The whole record is compared: copying must not touch the listed board, its override or its
    // connection date.
    QCOMPARE(dialog->directory.entry("owl"), chosen);
    // A new entry goes to the end of the directory, which is where the copy's id is found.
    const QString copyId = dialog->directory.entries.at(dialog->directory.entries.size() - 1).value("id").toString();
    const QJsonObject copy = dialog->directory.entry(copyId);
    QVERIFY(copyId != "owl");
    QCOMPARE(copy.value("source").toString(), QString("manual"));
    QCOMPARE(copy.value("protocol").toString(), QString("Telnet"));
    // The chosen values have become the copy's own, so no override is left to lay over them, and
    // the copy has not been connected yet.
    QVERIFY(!copy.contains("override"));
    QVERIFY(!copy.contains("lastConnected"));
    // The selection stays on the board copied from, unlike after Add, which selects the new one.
    QCOMPARE(dialog->selectedId(), QString("owl"));
}

void BbsDirDialogTest::removingAManualEntryAsksAndAListEntryLeavesRecent()
{
    dialog->directory.put(listed("mine", "Mine", "manual"));
    QJsonObject used = listed("used", "Used Board", "Telnet BBS Guide");
    used.insert("lastConnected", "2026-12-01T10:00:00.000Z");
    // The record carries everything a list board can gather in use, to show below which parts go
    // with the connection and which stay.
    used.insert("connections", 3);
    used.insert("override", QJsonObject{{"username", "pat"}});
    used.insert("newer", QJsonObject{{"protocol", "Telnet"}, {"host", "x"}, {"port", 23}});
    dialog->directory.put(used);
    dialog->refresh();

    QVERIFY(selectEntry(dialog, "mine"));
    {
        // A driver lives just for its own click, so the answer No cannot reach into the next
        // question.
        ModalDriver driver({ModalDriver::press(QMessageBox::No)});
        dialogButton(dialog, {"Remove"})->click();
        QTRY_COMPARE(driver.seen(), QStringList({"BBS Directory|Remove Mine?"}));
    }
    QVERIFY(!dialog->directory.entry("mine").isEmpty());
    {
        ModalDriver driver({ModalDriver::press(QMessageBox::Yes)});
        dialogButton(dialog, {"Remove"})->click();
        QTRY_COMPARE(driver.shown.size(), 1);
    }
    QVERIFY(dialog->directory.entry("mine").isEmpty());

    QVERIFY(selectEntry(dialog, "used"));
    ModalDriver none;  // a question here would be rejected and recorded
    dialogButton(dialog, {"Remove from Recent"})->click();
    QVERIFY(none.shown.isEmpty());
    const QJsonObject kept = dialog->directory.entry("used");
    // Leaving Recent drops the connection data and the waiting new address. The user's login
    // choice stays, so a later connection need not ask again.
    QVERIFY(!kept.contains("lastConnected") && !kept.contains("connections") && !kept.contains("newer"));
    QCOMPARE(kept.value("override").toObject().value("username").toString(), QString("pat"));
    // With no connection left there is nothing to remove, so a second call gives false, as do the
    // built-in board and an unknown id.
    QVERIFY(!dialog->removeEntry("used"));
    QVERIFY(!dialog->removeEntry(builtInId));
    QVERIFY(!dialog->removeEntry("no such id"));
    QVERIFY(waitSaved(dialog));
    BbsDirectory onDisk(temp->path());
    QVERIFY(onDisk.load());
    QVERIFY(onDisk.entry("mine").isEmpty());
    QVERIFY(!onDisk.entry("used").contains("lastConnected"));
}

void BbsDirDialogTest::theListEditorRefusesBadRows_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    // Counted from one, as the message shows it to the user.
    QTest::addColumn<int>("badRow");
    const QStringList good{"Good", "https://lists.example.org/good.lst"};
    // A board's source holds either the name of its list or one of the words "manual" and
    // "builtin", so a list with such a name could not be told from the user's own boards or the
    // built-in one.
    QTest::newRow("named manual") << QList<QStringList>{good, {"manual", "http://x.example/a.lst"}} << 2;
    QTest::newRow("named builtin") << QList<QStringList>{{"builtin", "http://x.example/a.lst"}} << 1;
    // Names are compared without regard to case, and the later of the two rows is the one
    // reported.
    QTest::newRow("names alike but for case") << QList<QStringList>{good, {"GOOD", "http://x.example/b.lst"}} << 2;
    QTest::newRow("ftp address") << QList<QStringList>{good, {"Other", "ftp://x.example/a.lst"}} << 2;
    // The scheme is right but no host follows it. Here the bad row stands first, so the message
    // has to say 1.
    QTest::newRow("no host") << QList<QStringList>{{"Empty", "http://"}, good} << 1;
    QTest::newRow("no name") << QList<QStringList>{good, {"  ", "http://x.example/a.lst"}} << 2;
}

void BbsDirDialogTest::theListEditorRefusesBadRows()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, badRow);
    // Kept for the last check: after a refusal and a cancel the stored lists must be exactly as
    // before.
    const QJsonArray before = dialog->directory.lists;
    // OK on the bad table, the message box, then the editor again, which is cancelled. Without the
    // third step the editor would stay open.
    ModalDriver driver({
        ModalDriver::fill<QDialog>([&rows](QDialog &editor) {
            fillTable(editor.findChild<QTableWidget *>(), rows);
            return true;
        }),
        ModalDriver::press(QMessageBox::Ok),
        ModalDriver::cancel(),
    });
    dialogButton(dialog, {"Lists…"})->click();
    QTRY_COMPARE(driver.shown.size(), 3);
    QCOMPARE(driver.seen("QMessageBox"),
             QStringList({QString("BBS lists|Row %1: each list needs its own name and an http:// or https:// address.")
                              .arg(badRow)}));
    QCOMPARE(driver.seen().size(), 3);  // the editor stayed open for the cancel
    QCOMPARE(dialog->directory.lists, before);
}

void BbsDirDialogTest::theListEditorRestoresRenamesAndEmpties()
{
    QJsonObject guide = BbsDirectory::defaultLists().at(1).toObject();
    // Cache data of a list already downloaded. It marks the record, so the checks below can tell a
    // kept list from a newly made one.
    guide.insert("etag", "\"kept\"");
    dialog->directory.lists = QJsonArray{BbsDirectory::defaultLists().at(0), guide};
    QJsonObject used = listed("used", "Used Board", "Telnet BBS Guide");
    used.insert("lastConnected", "2026-12-01T10:00:00.000Z");
    dialog->directory.put(used);
    dialog->directory.put(listed("fresh", "Fresh Board", "Telnet BBS Guide"));
    dialog->directory.put(listed("sync", "Sync Board", "Synchronet BBS List"));

    // The first standard list deleted and restored: it comes back at the end; the other keeps its cache fields.
    QStringList restored;
    ModalDriver restoreDriver({ModalDriver::fill<QDialog>([&restored](QDialog &editor) {
        auto *table = editor.findChild<QTableWidget *>();
        table->setCurrentCell(0, 0);
        dialogButton(&editor, {"Remove"})->click();
        dialogButton(&editor, {"Restore the two standard lists"})->click();
        // Pressed twice on purpose: the second press finds both standard lists there and must add
        // nothing.
        dialogButton(&editor, {"Restore the two standard lists"})->click();
        restored = tableNames(table);
        return true;
    })});
    dialog->editLists();
    QTRY_COMPARE(restoreDriver.shown.size(), 1);
    QCOMPARE(restored, QStringList({"Telnet BBS Guide", "Synchronet BBS List"}));
    // The guide has moved from second to first place and still has its etag, so cache data follows
    // the list and not the row.
    QCOMPARE(dialog->directory.lists.at(0).toObject().value("etag").toString(), QString("\"kept\""));
    QCOMPARE(dialog->directory.lists.at(1), BbsDirectory::defaultLists().at(0));

    // Renamed: its unconnected entries go, its connected one stays under Recent.
    ModalDriver renameDriver({ModalDriver::fill<QDialog>([](QDialog &editor) {
        // Row 0 is the Telnet BBS Guide after the reordering above.
        editor.findChild<QTableWidget *>()->item(0, 0)->setText("The Guide");
        return true;
    })});
    dialog->editLists();
    QTRY_COMPARE(renameDriver.shown.size(), 1);
    // fresh and used both belong to the renamed list, but used has been connected. sync stays
    // because its own list kept its name.
    QVERIFY(dialog->directory.entry("fresh").isEmpty());
    QVERIFY(!dialog->directory.entry("used").isEmpty());
    QVERIFY(!dialog->directory.entry("sync").isEmpty());
    // Under its new name the list has to be downloaded in full. With the old etag the host could
    // answer that nothing has changed, and the boards just dropped would not come back.
    QVERIFY(!dialog->directory.lists.at(0).toObject().contains("etag"));
    QVERIFY(treeLines(dialog).contains("  Used Board|used.example.org|22|SSH2"));

    ModalDriver emptyDriver({ModalDriver::fill<QDialog>([](QDialog &editor) {
        editor.findChild<QTableWidget *>()->setRowCount(0);
        return true;
    })});
    dialog->editLists();
    QTRY_COMPARE(emptyDriver.shown.size(), 1);
    // An emptied editor is accepted. sync goes with its list, while used stays because of its
    // connection.
    QVERIFY(dialog->directory.lists.isEmpty());
    QVERIFY(dialog->directory.entry("sync").isEmpty());
    QVERIFY(!dialog->directory.entry("used").isEmpty());
    QVERIFY(waitSaved(dialog));
    BbsDirectory onDisk(temp->path());
    QVERIFY(onDisk.load());
    // No lists is a choice that survives saving and loading; the two standard ones do not come
    // back by themselves.
    QVERIFY(onDisk.lists.isEmpty());
}

void BbsDirDialogTest::theMainWindowShowsOneDialogThatCloseOnlyHides()
{
    // The dialog from init would otherwise be found by findChild and counted next to the one the
    // window opens.
    delete dialog;
    dialog = nullptr;
    // As a user opens it: the toolbar button, then the Tools menu entry.
    window->findChild<QAction *>("bbsDirectoryAction")->trigger();
    auto *shown = window->findChild<BbsDirectoryDialog *>("bbsDirectory");
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    // Turns null if Close deletes the dialog, so it has to be checked before `shown` is used
    // again.
    const QPointer<BbsDirectoryDialog> guard(shown);
    dialogButton(shown, {"Close"})->click();
    QVERIFY(guard);
    QVERIFY(!shown->isVisible());
    QAction *menuEntry = nullptr;
    for (QAction *entry : window->findChildren<QAction *>())
        if (entry->text() == QStringLiteral("BBS Directory…"))
            menuEntry = entry;
    QVERIFY(menuEntry);
    menuEntry->trigger();
    // Opening from the menu must bring back the hidden dialog and not make a second one.
    QCOMPARE(window->findChildren<BbsDirectoryDialog *>().size(), 1);
    QVERIFY(shown->isVisible());
}

// Writes a directory of `boards` list entries and the built-in one; gives its
// entries, none when it could not be written.
QJsonArray BbsDirDialogTest::writeBigDirectory(int boards)
{
    BbsDirectory written(temp->path());
    // An empty result means failure. After success the array holds at least the built-in entry, so
    // callers need only check isEmpty.
    if (!written.load())
        return {};
    written.lists = QJsonArray{QJsonObject{{"name", "Big"}, {"url", "http://lists.example.org/big.lst"}}};
    QJsonArray entries{BbsDirectory::builtInEntry()};
    for (int board = 0; board < boards; ++board) {
        QJsonObject entry = listed(QStringLiteral("b%1").arg(board), QStringLiteral("Board %1").arg(board), "Big");
        // The boards are not all alike: each fifth has a user name and each seventh a blank
        // description. Board 12345 divides by 5 but not by 7 (7 × 1763 = 12341), so it has both,
        // and its description can be checked after loading.
        entry.insert("username", board % 5 == 0 ? "sysop" : "");
        if (board % 7 == 0)
            entry.insert("description", "");
        entries.append(entry);
    }
    written.entries = entries;
    return written.save() ? entries : QJsonArray();
}

// A directory as big as a merged list makes it: the file is read away from the
// window, which shows that it loads, and then every board of the file.
void BbsDirDialogTest::aBigDirectoryShowsThatItLoadsThenEveryBoard()
{
    // The dialog from init has loaded the small directory; it goes before the big file is written
    // to the same folder.
    delete dialog;
    dialog = nullptr;
    constexpr int boards = 30000;
    const QJsonArray entries = writeBigDirectory(boards);
    QVERIFY(!entries.isEmpty());

    dialog = new BbsDirectoryDialog(window.get());
    dialog->show();
    // These checks come before waitLoaded first runs the event loop. Meanwhile no board is shown
    // and the buttons that would change the directory are off.
    QCOMPARE(statusLine(dialog), QStringLiteral("Loading the directory…"));
    QCOMPARE(shownEntries(dialog), 0);
    QVERIFY(!dialogButton(dialog, {"Add…"})->isEnabled());
    QVERIFY(!dialogButton(dialog, {"Update lists"})->isEnabled());

    QVERIFY(waitLoaded(dialog));
    QCOMPARE(statusLine(dialog), QString());
    QVERIFY(dialogButton(dialog, {"Add…"})->isEnabled());
    // Same boards in the same order as in the file; the grouping for the table must not reorder
    // the directory itself.
    QCOMPARE(dialog->directory.entries.toJson(), entries);
    QCOMPARE(shownEntries(dialog), boards + 1);
    QSet<QString> shownIds;
    for (const QModelIndex &row : treeRows(dialog))
        shownIds.insert(row.data(Qt::UserRole).toString());
    // Headings have no id and so add one empty text to the set. Without it the count is that of
    // the boards alone.
    shownIds.remove(QString());
    // As many different ids as there are entry rows, so no board is shown twice.
    QCOMPARE(shownIds.size(), boards + 1);
    for (const QJsonValue &entry : entries)
        QVERIFY(shownIds.contains(entry.toObject().value("id").toString()));
    QVERIFY(selectEntry(dialog, "b12345"));
    QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("Board 12345 &amp; friends"));

    // A change is shown once the directory has been ordered again, away from the window.
    const QString own = dialog->addEntry(QJsonObject{{"name", "Own board"}, {"host", "own.example.org"}});
    // The entry is in the directory at once, but its row appears after the worker has put the
    // boards in order again.
    QTRY_VERIFY_WITH_TIMEOUT(entryRow(dialog, own).isValid(), 20000);
    QCOMPARE(treeLines(dialog).mid(2, 2), (QStringList{"Your BBS systems  (1)", "  Own board|own.example.org|23|"}));
    // The table was rebuilt around the selected board, and the selection has to follow its id and
    // not its row number.
    QCOMPARE(dialog->selectedId(), QStringLiteral("b12345"));
    QCOMPARE(shownEntries(dialog), boards + 2);
}

// The boards are grouped for the search on the directory's thread; a search
// typed before they arrive still decides which of them are shown.
void BbsDirDialogTest::aSearchTypedWhileTheDirectoryLoadsNarrowsItsBoards()
{
    delete dialog;
    dialog = nullptr;
    QVERIFY(!writeBigDirectory(30000).isEmpty());

    dialog = new BbsDirectoryDialog(window.get());
    dialog->show();
    QVERIFY(dialog->isLoading());
    auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("bbsSearch"));
    // Typed while no board is there yet, padded and in capitals, so the late boards must go
    // through the same trimming and case rule as in a loaded table.
    search->setText(QStringLiteral("  BOARD 2999"));
    QVERIFY(waitLoaded(dialog));
    // "Board 2999" and "Board 29990" to "Board 29999".
    QCOMPARE(shownEntries(dialog), 11);
    QCOMPARE(treeLines(dialog).first(), QStringLiteral("Big  (11)"));
    search->clear();
    // Clearing the search brings back the 30000 boards and the built-in one, so the early search
    // hid boards and did not drop them.
    QCOMPARE(shownEntries(dialog), 30001);
}

QTEST_MAIN(BbsDirDialogTest)
#include "tst_bbsdir_dialog.moc"
