// A session log that cannot take its last output as the window closes: the warning
// names the tab and the file while the window is still there to show it.
#include "session/session.h"
#include "session/transport.h"
#include "window/window.h"
#include "menu_entry.h"
#include "modal_driver.h"
#include "window_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

// Makes a session log fail on its final write and checks that closing the window reports it. The
// log goes to /dev/full with a long flush delay, so the output is still buffered when the window
// closes by menu or close button. A message box handler notes whether the window is visible before
// it answers, which proves the warning came in time.
class QuitLogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLogThatFailsAsTheWindowClosesIsWarnedOf_data();
    void aLogThatFailsAsTheWindowClosesIsWarnedOf();
};

void QuitLogsTest::aLogThatFailsAsTheWindowClosesIsWarnedOf_data()
{
    QTest::addColumn<bool>("askFirst");
    QTest::addColumn<bool>("closeButton");
    QTest::newRow("File > Exit, no question") << false << false;
    QTest::newRow("close button, no question") << false << true;
    QTest::newRow("File > Exit, question answered Yes") << true << false;
}

void QuitLogsTest::aLogThatFailsAsTheWindowClosesIsWarnedOf()
{
    QFETCH(bool, askFirst);
    QFETCH(bool, closeButton);
    if (!QFile::exists("/dev/full"))
        QSKIP("/dev/full is missing");
    QTemporaryDir profile;
    MainWindow window(profile.path(), false);
    setGlobal(window, "confirmClose", askFirst);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SessionPage *page = window.open(shell("logged"), true, nullptr);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->transport && page->transport->running, 10000);
    page->logFlushMs = 600000;  // the output waits in the buffer for the last flush
    // Opening /dev/full succeeds but writes to it fail for lack of space, so the error can surface
    // only when the buffer is flushed.
    QVERIFY(page->startLog("/dev/full"));
    page->send("echo lost-line\r", false);
    QTRY_VERIFY_WITH_TIMEOUT(page->capture.count("lost-line") == 2, 10000);  // the command and its output
    QVERIFY(page->logFile.isOpen());

    QList<bool> windowShown;
    // Visibility is noted before Yes is pressed, since the answer lets the closing go on.
    ModalDriver driver{{}, {ModalDriver::on<QMessageBox>([&](QMessageBox &box) {
                               windowShown << window.isVisible();
                               ModalDriver::press(QMessageBox::Yes)(&box);
                           })}};
    QAction *exit = menuEntry(window, "File", "Exit");
    QVERIFY(exit);
    QCOMPARE(exit->shortcut(), QKeySequence("Ctrl+Shift+Q"));
    if (closeButton)
        window.windowHandle()->close();
    else
        exit->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);

    const QStringList boxes = driver.seen("QMessageBox");
    // With the question enabled it comes first and the warning second; otherwise the warning is
    // the only box.
    QCOMPARE(boxes.size(), askFirst ? 2 : 1);
    if (askFirst)
        QCOMPARE(boxes.first(), QString("Corvaso Terminal|Close Corvaso Terminal and disconnect all sessions?"));
    const QString expected = "Session log|The last output of these session logs could not be written:\n"
                             "Tab \"logged\": /dev/full: ";
    // The reason after the file name is not fixed, only required to be there.
    QVERIFY2(boxes.last().startsWith(expected) && boxes.last().size() > expected.size(), qPrintable(boxes.last()));
    // Compares length and values at once: two boxes need exactly {true, true}.
    QCOMPARE(windowShown, QList<bool>(boxes.size(), true));
    QVERIFY(!page->logFile.isOpen());
}

QTEST_MAIN(QuitLogsTest)
#include "tst_quit_logs.moc"
