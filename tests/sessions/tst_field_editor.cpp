// The generic settings form: navigation, editors, values() and changes(),
// stored enum values, the colour check and the default-port rule.
#include "app/fields.h"
#include "sessions/field_editor.h"
#include "modal_driver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

namespace {

QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &text)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

QAbstractButton *okButton(FieldEditor &form)
{
    return form.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

QList<Field> sampleRows()
{
    return {f("host", "Hostname", "string", "Connection", "localhost"),
            f("user", "User", "string", "Connection/SSH2", ""),
            f("keepAlive", "Keep alive", "bool", "Connection/SSH2", true),
            f("rows", "Rows", "int", "Terminal/Input", 24, {}, 2, 500),
            f("notes", "Notes", "multiline", "File Transfer", ""),
            f("mode", "Mode", "enum", "File Transfer", "Binary", {"Text", "Binary"}),
            f("ink", "Ink", "color", "Terminal/Input", "#ffffff")};
}

Field barRow()
{
    Field row = f("buttonBar", "Button bar", "enum", "Terminal/Buttons", "");
    row.choices = QStringList{"Use global selection", "No button bar", "Tools"};
    row.choiceValues = QStringList{"", "none", "bar-1"};
    return row;
}

} // namespace

class FieldEditorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theTreeFollowsGroupPathsAndAParentWithoutRowsHasNoPage();
    void aSessionFormStartsOnTheSessionPageWithNameFolderDescription();
    void editorsAreNamedByKeyAndStartFromValueOrDefault();
    void changesAreEmptyWithoutEditsAndHoldOnlyTheEditedKey();
    void keysWithoutARowPassThroughValues();
    void aMissingBarIsKeptAsUnavailable();
    void anUnknownPlainChoiceIsShownAndKept();
    void aNumberOutsideTheRangeIsShownAndKept_data();
    void aNumberOutsideTheRangeIsShownAndKept();
    void aTerminalTypeTakesAnyTerminalName();
    void anInvalidOrEmptyColourKeepsTheDialogOpen();
    void theProtocolMovesOnlyADefaultPort_data();
    void theProtocolMovesOnlyADefaultPort();
    void theRealSessionRowsBuildTheirTree();
};

void FieldEditorTest::theTreeFollowsGroupPathsAndAParentWithoutRowsHasNoPage()
{
    FieldEditor form("Sample", sampleRows(), {}, nullptr, false);
    QStringList top;
    for (int i = 0; i < form.tree->topLevelItemCount(); ++i)
        top << form.tree->topLevelItem(i)->text(0);
    QCOMPARE(top, (QStringList{"Connection", "Terminal", "File Transfer"}));
    QCOMPARE(form.pages->count(), 4);

    QTreeWidgetItem *ssh = findItem(form.tree, "SSH2");
    QVERIFY(ssh);
    QCOMPARE(ssh->parent()->text(0), QString("Connection"));
    QTreeWidgetItem *terminal = findItem(form.tree, "Terminal");
    QVERIFY(!terminal->data(0, Qt::UserRole).isValid());
    QVERIFY(terminal->isExpanded());

    QCOMPARE(form.tree->currentItem()->text(0), QString("Connection"));
    QCOMPARE(form.pages->currentIndex(), 0);
    form.tree->setCurrentItem(ssh);
    QCOMPARE(form.pages->currentIndex(), 1);
    form.tree->setCurrentItem(terminal);
    QCOMPARE(form.pages->currentIndex(), 1);
    form.tree->setCurrentItem(findItem(form.tree, "Input"));
    QCOMPARE(form.pages->currentIndex(), 2);
}

void FieldEditorTest::aSessionFormStartsOnTheSessionPageWithNameFolderDescription()
{
    FieldEditor form("New", sampleRows(), QJsonObject{{"folder", "Lab"}}, nullptr, true);
    QCOMPARE(form.fields.at(0).key, QString("name"));
    QCOMPARE(form.fields.at(1).key, QString("folder"));
    QCOMPARE(form.fields.at(2).key, QString("description"));
    QCOMPARE(form.tree->currentItem()->text(0), QString("Session"));
    QCOMPARE(form.findChild<QLineEdit *>("name")->text(), QString("New session"));
    QCOMPARE(form.findChild<QLineEdit *>("folder")->text(), QString("Lab"));
    QVERIFY(form.findChild<QPlainTextEdit *>("description"));
    QCOMPARE(form.values().value("name").toString(), QString("New session"));
}

void FieldEditorTest::editorsAreNamedByKeyAndStartFromValueOrDefault()
{
    const QJsonObject values{{"host", "example.org"}, {"rows", 40}, {"keepAlive", false}, {"notes", 12}};
    FieldEditor form("Sample", sampleRows(), values, nullptr, false);
    QCOMPARE(form.findChild<QLineEdit *>("host")->text(), QString("example.org"));
    QCOMPARE(form.findChild<QSpinBox *>("rows")->value(), 40);
    QCOMPARE(form.findChild<QSpinBox *>("rows")->maximum(), 500);
    auto *keepAlive = form.findChild<QCheckBox *>("keepAlive");
    QVERIFY(!keepAlive->isChecked());
    QCOMPARE(keepAlive->text(), QString("Keep alive"));
    QCOMPARE(keepAlive->accessibleName(), QString("Keep alive"));
    QCOMPARE(form.findChild<QComboBox *>("mode")->currentText(), QString("Binary"));
    // A value of the wrong type shows empty, is noted as kept and comes back unchanged.
    QCOMPARE(form.findChild<QPlainTextEdit *>("notes")->toPlainText(), QString());
    const auto *note = form.findChild<QLabel *>("notesKept");
    QVERIFY(note);
    QCOMPARE(note->text(), QString("kept: 12"));
    QCOMPARE(form.values().value("notes"), QJsonValue(12));
    QCOMPARE(form.changes(), QJsonObject());
    QCOMPARE(form.findChild<QLineEdit *>("ink")->text(), QString("#ffffff"));
    QVERIFY(form.findChild<QPushButton *>("inkPicker"));
    QCOMPARE(form.values().value("rows"), QJsonValue(40));
}

void FieldEditorTest::changesAreEmptyWithoutEditsAndHoldOnlyTheEditedKey()
{
    const QList<Field> rows = sessionFields();
    QJsonObject values;
    for (const Field &row : rows) {
        if (row.key != QLatin1String("host"))
            values.insert(row.key, row.defaultValue);
    }
    FieldEditor form("Props", rows, values, nullptr, true);
    ModalDriver driver({ModalDriver::on<FieldEditor>([](FieldEditor &shown) { okButton(shown)->click(); })});
    QCOMPARE(form.exec(), int(QDialog::Accepted));
    QCOMPARE(form.changes(), QJsonObject());

    form.findChild<QSpinBox *>("port")->setValue(2222);
    QCOMPARE(form.changes(), (QJsonObject{{"port", 2222}}));
    form.findChild<QLineEdit *>("host")->setText("box");
    QCOMPARE(form.changes().keys(), (QStringList{"host", "port"}));
}

void FieldEditorTest::keysWithoutARowPassThroughValues()
{
    const QJsonObject values{{"id", "abc"}, {"extra", QJsonArray{1, 2}}, {"host", "h"}};
    FieldEditor form("Sample", sampleRows(), values, nullptr, false);
    form.findChild<QLineEdit *>("host")->setText("other");
    const QJsonObject result = form.values();
    QCOMPARE(result.value("id").toString(), QString("abc"));
    QCOMPARE(result.value("extra"), QJsonValue(QJsonArray{1, 2}));
    QCOMPARE(form.changes(), (QJsonObject{{"host", "other"}}));
}

void FieldEditorTest::aMissingBarIsKeptAsUnavailable()
{
    FieldEditor form("Bars", {barRow()}, QJsonObject{{"buttonBar", "bar-gone"}}, nullptr, false);
    auto *combo = form.findChild<QComboBox *>("buttonBar");
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->currentText(), QString("Unavailable bar (keep selection)"));
    QCOMPARE(form.values().value("buttonBar").toString(), QString("bar-gone"));
    QCOMPARE(form.changes(), QJsonObject());

    combo->setCurrentIndex(1);
    QCOMPARE(form.changes(), (QJsonObject{{"buttonBar", "none"}}));

    FieldEditor known("Bars", {barRow()}, QJsonObject{{"buttonBar", "bar-1"}}, nullptr, false);
    QCOMPARE(known.findChild<QComboBox *>("buttonBar")->currentText(), QString("Tools"));
    QCOMPARE(known.findChild<QComboBox *>("buttonBar")->count(), 3);
}

void FieldEditorTest::anUnknownPlainChoiceIsShownAndKept()
{
    FieldEditor form("Sample", sampleRows(), QJsonObject{{"mode", "binary"}}, nullptr, false);
    auto *mode = form.findChild<QComboBox *>("mode");
    QCOMPARE(mode->currentText(), QString("binary"));
    QCOMPARE(form.changes(), QJsonObject());
    QCOMPARE(form.values().value("mode"), QJsonValue("binary"));
    mode->setCurrentText("Text");
    QCOMPARE(form.changes(), (QJsonObject{{"mode", "Text"}}));
}

// A number outside the row's range shows as stored; the user's first step brings it in.
void FieldEditorTest::aNumberOutsideTheRangeIsShownAndKept_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("stepped");
    QTest::newRow("above") << 600 << 500;
    QTest::newRow("below") << 1 << 2;
}

void FieldEditorTest::aNumberOutsideTheRangeIsShownAndKept()
{
    QFETCH(int, stored);
    QFETCH(int, stepped);
    FieldEditor form("Sample", sampleRows(), QJsonObject{{"rows", stored}}, nullptr, false);
    auto *rows = form.findChild<QSpinBox *>("rows");
    QCOMPARE(rows->value(), stored);
    QCOMPARE(form.changes(), QJsonObject());
    QCOMPARE(form.values().value("rows"), QJsonValue(stored));
    rows->stepBy(stored > 500 ? -1 : 1);
    QCOMPARE(rows->value(), stepped);
    QCOMPARE(rows->minimum(), 2);
    QCOMPARE(rows->maximum(), 500);
    QCOMPARE(form.changes(), (QJsonObject{{"rows", stepped}}));
}

// A terminal type is any terminal name: typed text is taken, text that is none is refused.
void FieldEditorTest::aTerminalTypeTakesAnyTerminalName()
{
    const QList<Field> rows = sessionFields();
    FieldEditor form("Props", rows, QJsonObject{{"terminal", "tmux-256color"}}, nullptr, false);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *terminal = form.findChild<QComboBox *>("terminal");
    QVERIFY(terminal->isEditable());
    QCOMPARE(terminal->currentText(), QString("tmux-256color"));
    QCOMPARE(form.changes(), QJsonObject());

    terminal->setEditText("vt 340");
    ModalDriver driver({ModalDriver::press(QMessageBox::Ok)});
    okButton(form)->click();
    QTRY_COMPARE(driver.seen("QMessageBox").size(), 1);
    QVERIFY2(driver.seen("QMessageBox").at(0).startsWith("Invalid value|Terminal type: \"terminal\" cannot be \"vt 340\""),
             qPrintable(driver.seen("QMessageBox").at(0)));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(form.isVisible());

    terminal->setEditText("vt340");
    okButton(form)->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(form.changes(), (QJsonObject{{"terminal", "vt340"}}));
}

void FieldEditorTest::anInvalidOrEmptyColourKeepsTheDialogOpen()
{
    FieldEditor form("Sample", sampleRows(), {}, nullptr, false);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *ink = form.findChild<QLineEdit *>("ink");

    for (const QString &bad : {QString(), QStringLiteral("notacolour")}) {
        ink->setText(bad);
        ModalDriver driver({ModalDriver::press(QMessageBox::Ok)});
        okButton(form)->click();
        QTRY_COMPARE(driver.seen("QMessageBox"), QStringList{"Invalid colour|Ink must be a valid colour."});
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }

    ink->setText("#8090a0");
    okButton(form)->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QVERIFY(!form.isVisible());
    QCOMPARE(form.values().value("ink").toString(), QString("#8090a0"));
}

void FieldEditorTest::theProtocolMovesOnlyADefaultPort_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("expected");
    QTest::newRow("ssh 22 to telnet") << "SSH2" << 22 << "Telnet" << 23;
    QTest::newRow("ssh 2200 to telnet kept") << "SSH2" << 2200 << "Telnet" << 2200;
    QTest::newRow("telnet 23 to rdp") << "Telnet" << 23 << "RDP" << 3389;
    QTest::newRow("ssh 22 to raw tcp kept") << "SSH2" << 22 << "Raw TCP" << 22;
    QTest::newRow("rdp 3389 to rlogin") << "RDP" << 3389 << "RLogin" << 513;
}

void FieldEditorTest::theProtocolMovesOnlyADefaultPort()
{
    QFETCH(QString, from);
    QFETCH(int, port);
    QFETCH(QString, to);
    QFETCH(int, expected);
    FieldEditor form("Props", sessionFields(), QJsonObject{{"protocol", from}, {"port", port}}, nullptr, true);
    auto *protocol = form.findChild<QComboBox *>("protocol");
    auto *spin = form.findChild<QSpinBox *>("port");
    QCOMPARE(protocol->currentText(), from);
    QCOMPARE(spin->value(), port);
    protocol->setCurrentText(to);
    QCOMPARE(protocol->currentText(), to);
    QCOMPARE(spin->value(), expected);
}

void FieldEditorTest::theRealSessionRowsBuildTheirTree()
{
    FieldEditor form("Props", sessionFields(), {}, nullptr, true);
    QStringList top;
    for (int i = 0; i < form.tree->topLevelItemCount(); ++i)
        top << form.tree->topLevelItem(i)->text(0);
    QVERIFY2(top.mid(0, 2) == (QStringList{"Session", "Connection"}), qPrintable(top.join(",")));
    QVERIFY(top.contains("Terminal"));
    QVERIFY(top.contains("File Transfer"));
    QTreeWidgetItem *terminal = findItem(form.tree, "Terminal");
    QVERIFY(!terminal->data(0, Qt::UserRole).isValid());
    QVERIFY(terminal->childCount() > 1);
    QCOMPARE(findItem(form.tree, "SSH2")->parent()->text(0), QString("Connection"));
    for (const Field &row : sessionFields())
        QVERIFY2(form.editors.value(row.key) && form.editors.value(row.key)->objectName() == row.key,
                 qPrintable(row.key));
}

QTEST_MAIN(FieldEditorTest)
#include "tst_field_editor.moc"
