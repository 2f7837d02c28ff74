// Which session the SSH tool windows act on, and how the menus open them.
#include "menu_entry.h"
#include "modal_driver.h"

#include "session/session.h"
#include "sshtools/agent_window.h"
#include "sshtools/copy_key_dialog.h"
#include "sshtools/sftp_browser.h"
#include "window/window.h"

#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The refusal text the tests expect word for word. It is compared together with the box title, so
// a change of wording in the program has to be made here too.
const QString selectFirst = QStringLiteral("Select an SSH2 session first (the current tab, or right-click a saved session).");

// The name is built from the protocol: "SSH2" gives "SSH2 box", the text a later test looks up in
// the tree. The helper also builds the Telnet sessions that stand for a wrong target.
QJsonObject sshSession(const QString &protocol)
{
    // A closed port: the windows open and report their failed login themselves.
    return QJsonObject{{"name", protocol + " box"}, {"protocol", protocol}, {"host", "127.0.0.1"}, {"port", 1},
                       {"username", "nobody"}};
}

// These windows carry no meta-object of their own, so they are told apart by their C++ type.
template <class Window> QList<Window *> shown(MainWindow &window)
{
    QList<Window *> found;
    // The search goes through all descendants of the main window, so a tool window is found only
    // while the main window is among its ancestors. Hidden ones are left out of the count.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (auto *one = dynamic_cast<Window *>(widget); one && one->isVisible())
            found << one;
    }
    return found;
}

} // namespace

class ToolWindowsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each test function and around each data row, so no
    // tab or tool window carries over from one row to the next.
    void init();
    void cleanup();
    void withoutAnSshTargetTheOpenersRefuse_data();
    void withoutAnSshTargetTheOpenersRefuse();
    void anSftpTabOpensTheBrowserButNotTheKeyCopy();
    void anSsh2TabOpensBoth();
    void theTreesTargetIsTheSavedSessionMadeComplete();
    void aFolderInTheTreeIsNoTarget();
    void eachAgentRequestOpensItsOwnWindow();

private:
    QTemporaryDir temp;
    // Declared after the directory and therefore destroyed before it.
    std::unique_ptr<MainWindow> window;
};

void ToolWindowsTest::init()
{
    // The directory lives as long as the test object, so sessions saved by one test would
    // otherwise still be on disk for the next. On the first run there is nothing to remove, and
    // the result is ignored.
    QFile::remove(temp.filePath("settings.json"));
    window = std::make_unique<MainWindow>(temp.path(), true);
}

void ToolWindowsTest::cleanup()
{
    window.reset();
}

void ToolWindowsTest::withoutAnSshTargetTheOpenersRefuse_data()
{
    QTest::addColumn<QString>("protocol");  // of the current tab; empty: no tab
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("box");
    QTest::newRow("browser, no tab") << "" << "Transfer" << "SFTP Browser…" << "SFTP Browser";
    QTest::newRow("key copy, no tab") << "" << "Tools" << "Copy Public Key to Server…" << "Copy Public Key";
    QTest::newRow("browser, telnet tab") << "Telnet" << "Transfer" << "SFTP Browser…" << "SFTP Browser";
    QTest::newRow("key copy, sftp tab") << "SFTP" << "Tools" << "Copy Public Key to Server…" << "Copy Public Key";
}

void ToolWindowsTest::withoutAnSshTargetTheOpenersRefuse()
{
    QFETCH(QString, protocol);
    QFETCH(QString, menu);
    QFETCH(QString, entry);
    QFETCH(QString, box);
    // An empty protocol skips the opening, which gives the rows without a tab.
    if (!protocol.isEmpty())
        QVERIFY(window->open(sshSession(protocol), false, nullptr));
    // Set up before the trigger, so the press of Ok is ready when the message box appears.
    ModalDriver driver({ModalDriver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(*window, menu, entry));
    // The first row expects the single entry "SFTP Browser|Select an SSH2 session first…". As the
    // whole list is compared, a second box would fail the test as well.
    QTRY_COMPARE(driver.seen(), QStringList{box + '|' + selectFirst});
    QVERIFY(shown<SftpBrowser>(*window).isEmpty());
    QVERIFY(shown<CopyKeyDialog>(*window).isEmpty());
}

void ToolWindowsTest::anSftpTabOpensTheBrowserButNotTheKeyCopy()
{
    QVERIFY(window->open(sshSession("SFTP"), false, nullptr));
    ModalDriver driver;
    QVERIFY(triggerMenuEntry(*window, "Transfer", "SFTP Browser…"));
    QTRY_COMPARE(shown<SftpBrowser>(*window).size(), 1);
    // The first browser is still open, so reusing it would leave the count at 1 and the wait below
    // would time out.
    QVERIFY(triggerMenuEntry(*window, "Transfer", "SFTP Browser…"));
    QTRY_COMPARE(shown<SftpBrowser>(*window).size(), 2);  // every request opens a new one
}

void ToolWindowsTest::anSsh2TabOpensBoth()
{
    QVERIFY(window->open(sshSession("SSH2"), false, nullptr));
    ModalDriver driver;
    QVERIFY(triggerMenuEntry(*window, "Tools", "Copy Public Key to Server…"));
    QTRY_COMPARE(shown<CopyKeyDialog>(*window).size(), 1);
    QVERIFY(shown<CopyKeyDialog>(*window).first()->testAttribute(Qt::WA_DeleteOnClose));
    // Being non-modal, the dialog can stay open while the next menu entry is triggered.
    QVERIFY(!shown<CopyKeyDialog>(*window).first()->isModal());
    QVERIFY(triggerMenuEntry(*window, "Transfer", "SFTP Browser…"));
    QTRY_COMPARE(shown<SftpBrowser>(*window).size(), 1);
}

// The tree's entries act on the saved record, not on the open tab of another protocol.
void ToolWindowsTest::theTreesTargetIsTheSavedSessionMadeComplete()
{
    QJsonObject saved = sshSession("SSH2");
    saved.insert("id", "0b0e8f1c-0000-4000-8000-0000000000a1");
    QVERIFY(window->config.putSession(saved));
    window->refreshTree();
    // Opened so that tab and tree disagree: only then does the result show which of the two was
    // asked.
    QVERIFY(window->open(sshSession("Telnet"), false, nullptr));
    const QList<QTreeWidgetItem *> items =
        window->sessionTree->findItems("SSH2 box", Qt::MatchExactly | Qt::MatchRecursive);
    // Has to come before first(), which needs a non-empty list; a failed QCOMPARE leaves the
    // function.
    QCOMPARE(items.size(), 1);
    window->sessionTree->setCurrentItem(items.first());

    const QJsonObject target = window->sshTarget(true);
    QCOMPARE(target.value("protocol").toString(), QStringLiteral("SSH2"));
    QCOMPARE(target.value("id").toString(), saved.value("id").toString());
    QVERIFY(target.contains("downloadDirectory"));  // made complete with the defaults
    // With false the current tab is the source, and its session comes back even though it is
    // Telnet.
    QCOMPARE(window->sshTarget(false).value("protocol").toString(), QStringLiteral("Telnet"));
}

// A folder names no session; the tree's entries then refuse rather than fall back to a tab.
void ToolWindowsTest::aFolderInTheTreeIsNoTarget()
{
    QJsonObject saved = sshSession("SSH2");
    saved.insert("id", "0b0e8f1c-0000-4000-8000-0000000000a2");
    saved.insert("folder", "Lab");
    QVERIFY(window->config.putSession(saved));
    window->refreshTree();
    // An SSH2 tab is a valid target, so a fallback to it would give a non-empty result below.
    QVERIFY(window->open(sshSession("SSH2"), false, nullptr));
    // Without Qt::MatchRecursive only top-level items are searched, so the folder must sit at the
    // root of the tree.
    const QList<QTreeWidgetItem *> folders = window->sessionTree->findItems("Lab", Qt::MatchExactly);
    QCOMPARE(folders.size(), 1);
    window->sessionTree->setCurrentItem(folders.first());
    QVERIFY(window->sshTarget(true).isEmpty());
}

void ToolWindowsTest::eachAgentRequestOpensItsOwnWindow()
{
    ModalDriver driver;
    // No session is opened or selected beforehand: the agent window needs no target.
    QVERIFY(triggerMenuEntry(*window, "Tools", "SSH Agent…"));
    QVERIFY(triggerMenuEntry(*window, "Tools", "SSH Agent…"));
    QTRY_COMPARE(shown<AgentWindow>(*window).size(), 2);
    QVERIFY(shown<AgentWindow>(*window).first()->testAttribute(Qt::WA_DeleteOnClose));
}

QTEST_MAIN(ToolWindowsTest)
#include "tst_tool_windows.moc"
