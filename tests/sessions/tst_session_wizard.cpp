// The new-session wizard, driven through its widgets' object names.
#include "app/config.h"
#include "sessions/session_wizard.h"
#include "window/window.h"

#include "../common/session_tree_helpers.h"
#include "modal_driver.h"
#include "profile_file.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWizard>
#include <QtTest>

namespace {

// Gives null when the modal is some other dialog, such as a message box; the callers use the
// result unchecked.
QWizard *asWizard(QWidget *modal)
{
    return qobject_cast<QWizard *>(modal);
}

template <typename Editor>
Editor *editor(QWidget *wizard, const char *name)
{
    // Both the object name and the widget class must match, otherwise the result is null and the
    // calling step crashes.
    return wizard->findChild<Editor *>(QLatin1String(name));
}

// Walks to the last page and presses Finish, as a user would.
void finish(QWidget *modal)
{
    QWizard *wizard = asWizard(modal);
    // next() stays on a page that fails its validation, and this loop would then never end, so a
    // step must fill in whatever the earlier pages insist on. The page with the highest id is
    // taken as the last one.
    while (wizard->currentId() != wizard->pageIds().last())
        wizard->next();
    // Clicking goes through the button's enabled state, which a direct accept() would bypass.
    wizard->button(QWizard::FinishButton)->click();
}

} // namespace

// The wizard is modal, so each test first sets up a ModalDriver with one step per expected dialog
// and only then opens the wizard. Steps copy what they see into local variables, and the checks
// run after the dialogs have closed. Those variables are captured by reference and must outlive
// the driver's work.
class SessionWizardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aProtocolChangeForcesItsPortAndShowsItsRows_data();
    void aProtocolChangeForcesItsPortAndShowsItsRows();
    void anEmptyHostShowsSessionDetailsAndKeepsTheEntries();
    void theBbsVariantOffersFourProtocolsAndStampsThePreset();

private:
    // Shared by all tests of the run; only settings.json is cleared between them.
    QTemporaryDir temp;
};

// Runs before each data row too, so every row starts without stored settings.
void SessionWizardTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void SessionWizardTest::aProtocolChangeForcesItsPortAndShowsItsRows_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("Telnet") << "Telnet" << 23 << QStringList{"wizardHost", "wizardPort"};
    QTest::newRow("RLogin") << "RLogin" << 513 << QStringList{"wizardHost", "wizardPort", "wizardUsername"};
    QTest::newRow("RDP") << "RDP" << 3389
                         << QStringList{"wizardHost", "wizardPort", "wizardUsername", "wizardDomain"};
    // The last three rows expect 22 although the test types 2200 before it switches, so these
    // protocols do not keep a typed port either.
    QTest::newRow("Raw TCP") << "Raw TCP" << 22 << QStringList{"wizardHost", "wizardPort"};
    QTest::newRow("Local Shell") << "Local Shell" << 22 << QStringList{"wizardShell"};
    QTest::newRow("Serial") << "Serial" << 22 << QStringList{"wizardDevice"};
}

void SessionWizardTest::aProtocolChangeForcesItsPortAndShowsItsRows()
{
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(QStringList, shown);
    // The visible rows are collected in this order and compared as a list, so the "shown" column
    // must name them in the same order.
    const QStringList rows{"wizardHost", "wizardPort", "wizardUsername", "wizardDomain", "wizardDevice",
                           "wizardShell"};
    QString startProtocol;
    int startPort = 0;
    int portAfter = 0;
    QStringList visible;
    QString device;
    bool portsLoaded = false;

    ModalDriver steps({[&](QWidget *modal) {
        startProtocol = editor<QComboBox>(modal, "wizardProtocol")->currentText();
        startPort = editor<QSpinBox>(modal, "wizardPort")->value();
        // 2200 differs from every expected port, so a port that the protocol change failed to
        // replace would show up.
        editor<QSpinBox>(modal, "wizardPort")->setValue(2200);
        editor<QComboBox>(modal, "wizardProtocol")->setCurrentText(protocol);
        portAfter = editor<QSpinBox>(modal, "wizardPort")->value();
        for (const QString &row : rows) {
            // isHidden() asks whether the row itself was hidden. isVisible() would also be false
            // for a row that merely sits on a wizard page not on display.
            if (!modal->findChild<QWidget *>(row)->isHidden())
                visible << row;
        }
        device = editor<QComboBox>(modal, "wizardDevice")->currentText();
        portsLoaded = editor<QComboBox>(modal, "wizardDevice")->property("portsLoaded").toBool();
        // Rejecting leaves the wizard without creating anything, which the "created" flag confirms
        // later.
        asWizard(modal)->reject();
        return true;
    }});
    Config config(temp.path());
    QJsonObject record = config.effective({});
    // An invented device, so that it can only come from the record and not from the system's own
    // list.
    record.insert("device", "/dev/ttyTEST9");
    bool created = false;
    sessionWizard(record, nullptr, false, [&](const QJsonObject &) { created = true; });
    // Both waits are needed before the captured values are read: the step must have run and the
    // wizard must be closed.
    QTRY_VERIFY(steps.steps.isEmpty());
    QTRY_VERIFY(!QApplication::activeModalWidget());

    QVERIFY(!created);
    QCOMPARE(steps.seen(), QStringList{"New session"});
    QCOMPARE(startProtocol, QString("SSH2"));
    QCOMPARE(startPort, 22);
    QCOMPARE(portAfter, port);
    QCOMPARE(visible, shown);
    // The device list is read only for a serial line; a device the system does
    // not list is still offered.
    QCOMPARE(portsLoaded, protocol == "Serial");
    // For the other protocols the box stays empty even though the record holds a device.
    QCOMPARE(device, protocol == "Serial" ? QString("/dev/ttyTEST9") : QString());
}

void SessionWizardTest::anEmptyHostShowsSessionDetailsAndKeepsTheEntries()
{
    QVERIFY(writeProfileFile(temp.path(), {{"folders", QJsonArray{"Lab"}}}));
    MainWindow window(temp.path(), false);
    window.sessionTree->setCurrentItem(treeItemByKey(window.sessionTree, "folder:Lab"));

    QString keptName;
    QString keptFolder;
    // Three dialogs are expected in turn: the wizard with a blank host, the message about it, and
    // the wizard again. A dialog too many or too few shows up in seen().
    ModalDriver steps({[](QWidget *modal) {
        editor<QComboBox>(modal, "wizardProtocol")->setCurrentText("Telnet");
        // A host of blanks counts as empty, but it does not stop the walk through the pages; the
        // message comes only after Finish.
        editor<QLineEdit>(modal, "wizardHost")->setText("   ");
        editor<QLineEdit>(modal, "wizardName")->setText("  Board  ");
        editor<QLineEdit>(modal, "wizardFolder")->setText(" Lab/bbs ");
        editor<QLineEdit>(modal, "wizardShell")->setText(" /bin/sh ");
        finish(modal);
        return true;
    }, ModalDriver::press(QMessageBox::Ok), [&](QWidget *modal) {
        // Read before anything is edited, to show that the second wizard holds the entries exactly
        // as typed, outer spaces included.
        keptName = editor<QLineEdit>(modal, "wizardName")->text();
        keptFolder = editor<QLineEdit>(modal, "wizardFolder")->text();
        // Only the host is corrected here, so the protocol, name, folder and shell that are stored
        // must come from the first round.
        editor<QLineEdit>(modal, "wizardHost")->setText(" bbs.example ");
        finish(modal);
        return true;
    }});
    window.newSession(false);
    QTRY_VERIFY(steps.steps.isEmpty());
    QTRY_COMPARE(window.config.sessions().size(), 1);

    QCOMPARE(steps.seen(),
             (QStringList{"New session", "Session details|Enter a valid hostname or IP address.", "New session"}));
    QCOMPARE(keptName, QString("  Board  "));
    QCOMPARE(keptFolder, QString(" Lab/bbs "));
    const QJsonArray stored = window.config.sessions();
    QCOMPARE(stored.size(), 1);
    const QJsonObject session = stored.at(0).toObject();
    QCOMPARE(session.value("protocol").toString(), QString("Telnet"));
    // The test never sets a port; 23 comes from choosing Telnet.
    QCOMPARE(session.value("port").toInt(), 23);
    QCOMPARE(session.value("host").toString(), QString("bbs.example"));
    QCOMPARE(session.value("name").toString(), QString("Board"));
    QCOMPARE(session.value("folder").toString(), QString("Lab/bbs"));
    // Host, name and folder were stored without their outer spaces, but the shell command keeps
    // its own.
    QCOMPARE(session.value("shell").toString(), QString(" /bin/sh "));
    // The new session must already be in the tree under its stored id, without a refresh by the
    // test.
    QVERIFY(treeItemByKey(window.sessionTree, session.value("id").toString()));
}

void SessionWizardTest::theBbsVariantOffersFourProtocolsAndStampsThePreset()
{
    // Both defaults differ from the preset's values, so the checks below can tell which of the two
    // wins.
    QVERIFY(writeProfileFile(temp.path(), {{"defaults", QJsonObject{{"encoding", "UTF-8"}, {"rows", 40}}}}));
    MainWindow window(temp.path(), true);

    QStringList protocols;
    int port = 0;
    ModalDriver steps({[&](QWidget *modal) {
        auto *choice = editor<QComboBox>(modal, "wizardProtocol");
        for (int i = 0; i < choice->count(); ++i)
            protocols << choice->itemText(i);
        // Read before any protocol is chosen, so this is the port the BBS wizard opens with.
        port = editor<QSpinBox>(modal, "wizardPort")->value();
        editor<QLineEdit>(modal, "wizardHost")->setText("bbs.example");
        finish(modal);
        return true;
    }});
    window.newSession(true);
    QTRY_COMPARE(window.config.sessions().size(), 1);

    QCOMPARE(steps.seen(), QStringList{"New BBS session"});
    // The list comparison also fixes the order of the entries, with Telnet first.
    QCOMPARE(protocols, (QStringList{"Telnet", "RLogin", "SSH2", "Raw TCP"}));
    QCOMPARE(port, 23);
    QCOMPARE(window.config.sessions().size(), 1);
    const QJsonObject session = window.config.sessions().at(0).toObject();
    // No name was entered, so the session is stored under the wizard's own title.
    QCOMPARE(session.value("name").toString(), QString("New BBS session"));
    QCOMPARE(session.value("protocol").toString(), QString("Telnet"));
    // The preset overrides the user's defaults: CP437 replaces UTF-8, and 25 rows replace 40.
    QCOMPARE(session.value("encoding").toString(), QString("CP437"));
    QCOMPARE(session.value("rows").toInt(), 25);
    QCOMPARE(session.value("terminal").toString(), QString("ansi-bbs"));
    QCOMPARE(session.value("resizeMode").toString(), QString("Scale font"));
}

QTEST_MAIN(SessionWizardTest)
#include "tst_session_wizard.moc"
