// Command actions: the bytes a "Send String" button puts on the wire, programs
// launched detached, menu verbs, and saved commands run from the Commands tree.
#include "app/config_import.h"
#include "app/setting_holds.h"
#include "command_fixtures.h"
#include "answered.h"
#include "modal_driver.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include <unistd.h>

namespace {

// Compares the visible label, takes the first match in bar order and returns null when there is
// none, so callers check the result before they trigger it.
QAction *buttonNamed(MainWindow &window, const QString &text)
{
    for (QAction *action : window.buttonBar->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Children of this process that have ended but were never waited for.
QStringList zombieChildren()
{
    QStringList found;
    const QString self = QString::number(getpid());
    // Directories without a readable stat file, and processes that ended after the listing was
    // made, fail at the open below and are skipped.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        // pid (name) state ppid: the name may hold blanks, so read after its ")".
        const QStringList fields = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // For "812 (my sh) Z 640 1" the fields begin "Z", "640": index 0 is the state and index 1
        // the parent's pid. The size check covers a stat that came back empty or cut short.
        if (fields.size() > 1 && fields.at(0) == QLatin1String("Z") && fields.at(1) == self)
            found << entry;
    }
    return found;
}

} // namespace

// Each test builds its own window on the one temporary profile folder, and init() clears the saved
// settings in between, so no test depends on the order they run in. A slot ending in _data fills
// the rows for the slot it is named after.
class CommandActionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void aSendStringButtonSendsItsDecodedBytesOnly_data();
    void aSendStringButtonSendsItsDecodedBytesOnly();
    void launchApplicationStartsTheProgramDetachedAndLeavesNoZombie();
    void launchApplicationKeepsAQuotedPathWithABlankAsOneWord();
    void aProgramThatCannotStartIsReported();
    void menuVerbsNeedTheirTabAndMatchInAnyCase_data();
    void menuVerbsNeedTheirTabAndMatchInAnyCase();
    void aSavedSendStringFromTheTreeGoesToTheScopeWithACarriageReturn();
    void aSavedConnectSessionFromTheTreeOpensWithoutATab();
    void theQuestionAboutASendStringShowsWhatTheTreeSends();
    void aKeyMapActionTextKeepsItsSecondTabInTheValue();

private:
    // Used as the profile folder and also for scripts and marker files, hence the different file
    // names in the tests. It is deleted with everything in it when the test object goes.
    QTemporaryDir temp;
};

// Qt Test calls this by its name before each test function and again before each data row. Only
// the settings go; other files left in the folder stay, and a missing settings file does no harm.
void CommandActionsTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void CommandActionsTest::aSendStringButtonSendsItsDecodedBytesOnly_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes");
    // In the rows the value holds the escape as the user types it: these are the four characters
    // l, s, backslash, r, and three bytes are expected.
    QTest::newRow("carriage return") << "ls\\r" << QByteArray("ls\r");
    QTest::newRow("no line end added") << "pwd" << QByteArray("pwd");
    QTest::newRow("escape, tab, line feed") << "\\e[0m\\tx\\n" << QByteArray("\x1b[0m\tx\n");
    // The value is a, two backslashes, n, b. The first backslash passes through and the second one
    // joins the n into a line feed, so five characters become four bytes; doubling a backslash
    // does not protect the letter after it.
    QTest::newRow("double backslash before n") << "a\\\\nb" << QByteArray("a\\\nb");
    // Pairs that are not recognised go out unchanged, backslash included: four characters, four
    // bytes.
    QTest::newRow("capital E stays") << "\\E\\x" << QByteArray("\\E\\x");
    // Four letters become six bytes, since ü and ß take two each.
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("grüß") << QByteArray("gr\xc3\xbc\xc3\x9f");
}

void CommandActionsTest::aSendStringButtonSendsItsDecodedBytesOnly()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, bytes);
    // Declared ahead of the window, so the listener is destroyed after it and outlives the tab's
    // connection.
    SinkPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    window.config.setCommands(QJsonArray{command("c1", "Run it", "", "Send String", value)});
    // The bar refers to the command by its id, and the toolbar is filled from both settings, so
    // they are set before rebuildButtonBar() runs.
    window.config.setButtonBars(QJsonArray{bar("default", "Default", {"c1"})});
    SessionPage *page = openSink(window, "one", peer, nullptr);
    QVERIFY(page);
    // Text waiting in the command window shows at the end whether the button took or cleared it.
    window.commandInput->setPlainText(QStringLiteral("typed"));
    window.rebuildButtonBar();
    QAction *button = buttonNamed(window, "Run it");
    QVERIFY(button);
    button->trigger();
    // A marker sent afterwards arrives right behind the button's bytes: nothing else went out.
    page->sendBytes("|end");
    // Comparing everything received is what makes this strict: for "pwd" it must be "pwd|end", and
    // an added line end would show as "pwd\r|end".
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, bytes + "|end", 10000);
    // A button leaves both the history and the command window alone, while a send from the
    // Commands tree, tested further down, changes both.
    QCOMPARE(window.history(), QStringList());
    QCOMPARE(window.commandInput->toPlainText(), QStringLiteral("typed"));
}

void CommandActionsTest::launchApplicationStartsTheProgramDetachedAndLeavesNoZombie()
{
    const QString marker = temp.filePath("launched");
    // init() leaves this file in place, and a pid from an earlier launch would satisfy the wait
    // below at once.
    QFile::remove(marker);
    MainWindow window(temp.path(), true);
    // No session page is needed to launch. The double quotes keep the shell command one argument,
    // and the shell writes its own pid through $$.
    window.executeAction(nullptr, "Launch Application",
                         QStringLiteral("/bin/sh -c \"echo $$ > '%1'\"").arg(marker), "ignored words");
    // Gives 0 while the file is missing, empty or still without its newline, so half a pid is not
    // taken for a whole one.
    const auto launched = [&marker] {
        QFile file(marker);
        const QByteArray line = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return line.endsWith('\n') ? line.trimmed().toInt() : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(launched() > 0, 10000);
    // Once the program has ended it is either gone or a zombie that nobody reaped.
    const QString process = QStringLiteral("/proc/%1/stat").arg(launched());
    // True when the stat file is gone, which means ended and reaped, or when the state after the
    // name is Z, which means ended but still held by its parent.
    const auto ended = [&process] {
        QFile stat(process);
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 10000);
    // This has to come after the wait: a child that was still running would not be in the list,
    // and the check would pass too early.
    QCOMPARE(zombieChildren(), QStringList());
}

void CommandActionsTest::launchApplicationKeepsAQuotedPathWithABlankAsOneWord()
{
    QDir(temp.path()).mkpath("my tools");
    const QString script = temp.filePath("my tools/mark.sh");
    const QString marker = temp.filePath("arguments");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The script prints each argument followed by a bar, so the output shows where one word ended
    // and the next began.
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1'\n").arg(marker).toUtf8());
    // Linux refuses to execute a file that is still open for writing, so it is closed before the
    // launch.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MainWindow window(temp.path(), true);
    // Only the path is quoted. Split at its blank, the program looked for would end in "/my" and
    // nothing would be written.
    window.executeAction(nullptr, "Launch Application", '"' + script + QStringLiteral("\" --flag"), "more");
    // "--flag|" is seven bytes. Waiting for the full size avoids reading a file the script has
    // only just created; had the last argument been passed on too, it would be "--flag|more|",
    // twelve bytes.
    QTRY_COMPARE_WITH_TIMEOUT(QFile(marker).size(), qint64(7), 5000);
    QFile written(marker);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("--flag|"));
}

void CommandActionsTest::aProgramThatCannotStartIsReported()
{
    MainWindow window(temp.path(), true);
    // The answer is queued before the call so that it is ready whenever the box comes up.
    ModalDriver answers({ModalDriver::press(QMessageBox::Ok)});
    window.executeAction(nullptr, "Launch Application", temp.filePath("no such program"), "");
    QVERIFY(allAnswered(answers));
    QCOMPARE(answers.seen(), QStringList{"Launch application|Could not launch the configured executable."});
    // Blank values start nothing and say nothing.
    window.executeAction(nullptr, "Launch Application", "   ", "");
    // Still the one box from the failed launch above.
    QCOMPARE(answers.seen().size(), 1);
}

void CommandActionsTest::menuVerbsNeedTheirTabAndMatchInAnyCase_data()
{
    QTest::addColumn<bool>("withTab");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("box");
    QTest::addColumn<int>("tabsAfter");
    // A verb that is known but needs a tab gets the same message as an unknown one.
    QTest::newRow("copy without a tab") << false << "copy" << true << 0;
    QTest::newRow("new local shell without a tab") << false << "New Local Shell" << false << 1;
    QTest::newRow("clear screen in capitals") << true << "CLEAR SCREEN" << false << 1;
    // The verb is compared without trimming, so one blank at the end makes it unknown.
    QTest::newRow("trailing blank") << true << "copy " << true << 1;
    QTest::newRow("unknown verb") << true << "reboot" << true << 1;
    // Disconnecting ends the connection but keeps the tab, so the count stays at one.
    QTest::newRow("disconnect") << true << "Disconnect" << false << 1;
}

void CommandActionsTest::menuVerbsNeedTheirTabAndMatchInAnyCase()
{
    QFETCH(bool, withTab);
    QFETCH(QString, verb);
    QFETCH(bool, box);
    QFETCH(int, tabsAfter);
    SinkPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    SessionPage *page = withTab ? openSink(window, "one", peer, nullptr) : nullptr;
    QVERIFY(!withTab || page);
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Ok)});
    window.executeAction(page, "Menu", verb, "");
    // Waits until the box has been seen and is closed again, so that the checks below do not run
    // while it is still up.
    if (box)
        QTRY_VERIFY(!answers.shown.isEmpty() && !QApplication::activeModalWidget());
    const QStringList expected{
        "Menu action|Supported menu actions: clear screen, clear scrollback, copy, paste, disconnect, reconnect, "
        "new local shell."};
    QCOMPARE(answers.seen(), box ? expected : QStringList());
    QCOMPARE(window.sessions().size(), tabsAfter);
    if (verb == QLatin1String("Disconnect"))
        QTRY_COMPARE_WITH_TIMEOUT(page->statusText, QStringLiteral("Disconnected"), 5000);
    if (!withTab && tabsAfter == 1) {
        const SessionPage *shell = window.sessions().first();
        QCOMPARE(shell->profile.value("protocol").toString(), QStringLiteral("Local Shell"));
        // The shell's profile has an id, but the saved sessions hold nothing under it: the tab was
        // opened without adding to the user's library.
        QVERIFY(window.config.session(shell->profile.value("id").toString()).isEmpty());
    }
}

void CommandActionsTest::aSavedSendStringFromTheTreeGoesToTheScopeWithACarriageReturn()
{
    SinkPeer first, second;
    // Both listeners must be up before their tabs connect further down.
    for (SinkPeer *peer : {&first, &second})
        QVERIFY2(peer->start(), qPrintable(peer->lastError()));
    MainWindow window(temp.path(), true);
    setGlobalSetting(window, "reuseTabs", false);
    window.config.setCommands(QJsonArray{command("c1", "List", "Net", "Send String", "ls\\tx")});
    QVERIFY(openSink(window, "first", first, nullptr));
    QVERIFY(openSink(window, "second", second, nullptr));
    // The tree is built from the settings, so it is refreshed before items are looked up. Commands
    // are keyed by their id, folders by "folder:" and their path.
    window.refreshCommands();
    window.commandInput->setPlainText(QStringLiteral("typed"));

    // A folder item runs nothing.
    window.commandTree->setCurrentItem(treeItemByKey(window.commandTree, "folder:Net"));
    window.commandSend();
    QCOMPARE(window.statusBar()->currentMessage(), QString());

    window.scopeCombo->setCurrentText(QStringLiteral("All sessions"));
    window.commandTree->setCurrentItem(treeItemByKey(window.commandTree, "c1"));
    window.commandSend();
    // The escape becomes a real TAB and a carriage return is added, so five bytes reach each of
    // the two sessions in scope.
    QTRY_COMPARE_WITH_TIMEOUT(first.received, QByteArray("ls\tx\r"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(second.received, QByteArray("ls\tx\r"), 5000);
    // One entry although two sessions received the text, and it holds the decoded text with the
    // added carriage return.
    QCOMPARE(window.history(), QStringList{"ls\tx\r"});
    QCOMPARE(window.commandInput->toPlainText(), QString());
}

void CommandActionsTest::aSavedConnectSessionFromTheTreeOpensWithoutATab()
{
    SinkPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    QJsonObject saved = sinkSession("Lab sink", peer);
    saved.insert("id", "s1");
    QVERIFY(window.config.putSession(saved));
    // The command's value is the session's name, "Lab sink", not its id "s1".
    window.config.setCommands(QJsonArray{command("c1", "Lab", "", "Connect Session", "Lab sink")});
    window.refreshCommands();
    QCOMPARE(window.sessions().size(), 0);
    QTreeWidgetItem *item = treeItemByKey(window.commandTree, "c1");
    QVERIFY(item);
    window.commandTree->setCurrentItem(item);
    Q_EMIT window.commandTree->itemDoubleClicked(item, 0);
    // The tab is there as soon as the signal returns; the connection needs the event loop, hence
    // the wait on the next line.
    QCOMPARE(window.sessions().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 1, 5000);
}

// A Send String from outside is asked about with the text a double-click in the
// Commands tree types, Enter included; a Yes, then the double-click, types just that.
void CommandActionsTest::theQuestionAboutASendStringShowsWhatTheTreeSends()
{
    SinkPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    QVERIFY(openSink(window, "one", peer, nullptr));
    const QJsonArray commands{command("c1", "Uptime", "", "Send String", "uptime")};
    // A copy: the window's own settings stay as they are, so the gate has a before and an after to
    // compare.
    QJsonObject after = window.config.root;
    after.insert("commands", commands);
    const QStringList lines = importLines(settingsGate(window.config.root, after).all());
    const QString shown = "Command \"Uptime\": send string double-clicked in the Commands tree — ";
    // The question writes the carriage return as the two characters backslash and r, so it can be
    // read on one line.
    QVERIFY2(lines.contains(shown + "uptime\\r"), qPrintable(lines.join('\n')));
    window.config.setCommands(commands);
    window.refreshCommands();
    QTreeWidgetItem *item = treeItemByKey(window.commandTree, "c1");
    QVERIFY(item);
    window.commandTree->setCurrentItem(item);
    Q_EMIT window.commandTree->itemDoubleClicked(item, 0);
    // The same text as in the question, now with a real carriage return: seven bytes.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("uptime\r"), 5000);
}

void CommandActionsTest::aKeyMapActionTextKeepsItsSecondTabInTheValue()
{
    SinkPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    SessionPage *page = openSink(window, "one", peer, nullptr);
    QVERIFY(page);
    // The tab reports key-map actions as type TAB value; a value may hold a TAB itself.
    page->onAction(page, QStringLiteral("Send String\ta\tb\\r"));
    // Only the first TAB separates type from value. Cut at every TAB, the value would be just "a"
    // and the rest would be lost.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("a\tb\r"), 5000);
}

// Creates the application object and runs the slots. The moc include after it is needed because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(CommandActionsTest)
#include "tst_command_actions.moc"
