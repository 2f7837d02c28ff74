// Help documents, the About box and printing the current tab.
#include "app/paths.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include "modal_driver.h"
#include "window_fixtures.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <vterm.h>

namespace {

// Walks the QObject tree under the menu bar, so it finds entries in nested menus but not actions
// parented elsewhere. The label must match to the character, "…" included; the first match wins,
// and null comes back when there is none.
QAction *menuEntry(MainWindow &window, const QString &text)
{
    for (QAction *entry : window.menuBar()->findChildren<QAction *>()) {
        if (entry->text() == text)
            return entry;
    }
    return nullptr;
}

// Collects the window's dialogs whose title equals the given one. Only direct children count, so a
// dialog nested in another is left out. Visibility plays no part: a dialog that is hidden but not
// yet deleted is still listed, so a smaller count later shows that one was really destroyed.
QList<QDialog *> helpDialogs(MainWindow &window, const QString &title)
{
    QList<QDialog *> found;
    for (QDialog *dialog : window.findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (dialog->windowTitle() == title)
            found << dialog;
    }
    return found;
}

// The text of a PDF as pdftotext reads it; empty when it cannot.
QString pdfText(const QString &path)
{
    QProcess process;
    process.start("pdftotext", {"-layout", path, "-"});
    // waitForFinished is false after ten seconds and also when the program could not start, so
    // both cases return before the exit code is read.
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// Drives a real MainWindow through its Help and print actions and checks the dialogs and the PDF
// that result. Tests that expect a modal box build a ModalDriver before triggering the action,
// because the box blocks the call until something answers it; afterwards they read what it
// recorded. Two tests create a "data" folder beside the program, while the missing-document test
// needs that place empty, so each of them removes its folder on leaving.
class HelpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void everyHelpEntryReportsAMissingDocument_data();
    void everyHelpEntryReportsAMissingDocument();
    void aShippedDocumentOpensRenderedInItsOwnWindow();
    void anUnreadableDocumentShowsNothing();
    void aboutNamesTheVersionsOfWhatRuns();
    void printingWritesTheScreenOrTheSelection_data();
    void printingWritesTheScreenOrTheSelection();
    void aLockedTabIsNotPrinted();

private:
    // One folder serves as the profile of every window here, since Qt Test runs all functions and
    // data rows on the same object; it goes away with that object.
    QTemporaryDir temp;
};

// Qt Test calls this before each test function and each data row. A failed check here keeps the
// test body from running, so no window is built on an empty profile path.
void HelpTest::init()
{
    QVERIFY(temp.isValid());
}

void HelpTest::everyHelpEntryReportsAMissingDocument_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("document");
    QTest::newRow("user guide") << "User guide" << "USER-GUIDE.md";
    QTest::newRow("scripting") << "Scripting guide" << "SCRIPTING-GUIDE.md";
    QTest::newRow("lua") << "Lua scripting guide" << "LUA-SCRIPTING.md";
    QTest::newRow("capabilities") << "Features and capabilities" << "CAPABILITIES.md";
    QTest::newRow("building") << "Build instructions" << "BUILDING.md";
}

void HelpTest::everyHelpEntryReportsAMissingDocument()
{
    QFETCH(QString, entry);
    QFETCH(QString, document);
    // With the document present the entry would have something to open, and the box awaited below
    // would not be the expected outcome.
    QVERIFY2(appDataFile("docs/" + document).isEmpty(), "a docs folder lies beside the test program");
    MainWindow window(temp.path(), true);
    ModalDriver box({ModalDriver::press(QMessageBox::Ok)});
    menuEntry(window, entry)->trigger();
    QVERIFY(answeredAll(box));
    // value(0) yields a default entry when nothing was recorded, so a missing box fails the
    // comparison instead of indexing out of range.
    QCOMPARE(box.shown.value(0).title, QString("Documentation"));
    QCOMPARE(box.shown.value(0).text, "Documentation file not found: " + document);
}

void HelpTest::aShippedDocumentOpensRenderedInItsOwnWindow()
{
    // "data" beside the program is one of the places shipped files are looked up.
    const QString data = QCoreApplication::applicationDirPath() + "/data";
    // This check must come before the guard is set up: a failing QVERIFY returns at once, so a
    // folder that was already there is not deleted by this test.
    QVERIFY2(!QFileInfo::exists(data), "leftover data folder beside the test program");
    // Runs on early returns from failed checks too. A folder left behind would fail the same check
    // in the next test and in later runs.
    const auto removeData = qScopeGuard([data] { QDir(data).removeRecursively(); });
    QVERIFY(QDir().mkpath(data + "/docs"));
    QFile document(data + "/docs/USER-GUIDE.md");
    QVERIFY(document.open(QIODevice::WriteOnly));
    document.write("# Getting started\n\nOpen a *local shell* — see [the site](https://example.org/).\n");
    // Closing flushes the buffered text to disk, so the help window below reads the whole
    // document.
    document.close();

    MainWindow window(temp.path(), true);
    window.showHelp("USER-GUIDE.md");
    window.showHelp("USER-GUIDE.md");
    const QList<QDialog *> dialogs = helpDialogs(window, "USER-GUIDE.md");
    QCOMPARE(dialogs.size(), 2);  // several may be open at once
    QDialog *dialog = dialogs.first();
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->size(), QSize(900, 700));
    auto *browser = dialog->findChild<QTextBrowser *>();
    QVERIFY(browser->openExternalLinks());
    const QString shown = browser->toPlainText();
    QVERIFY2(shown.startsWith("Getting started\n"), qPrintable(shown));  // rendered, no "#" left
    QVERIFY2(shown.contains("Open a local shell — see the site."), qPrintable(shown));
    // Plain text drops link targets, so the address can only be checked in the HTML.
    QVERIFY(browser->toHtml().contains("https://example.org/"));

    // The pointer turns null when the dialog is destroyed. That may happen only once the event
    // loop runs, hence the retrying check after the click.
    QPointer<QDialog> closing(dialog);
    QPushButton *close = dialog->findChild<QPushButton *>();
    QCOMPARE(close->text(), QString("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(closing.isNull());  // deleted when closed
    QCOMPARE(helpDialogs(window, "USER-GUIDE.md").size(), 1);
}

void HelpTest::anUnreadableDocumentShowsNothing()
{
    // A folder in place of the file exists but cannot be read, even for root.
    const QString data = QCoreApplication::applicationDirPath() + "/data";
    QVERIFY2(!QFileInfo::exists(data), "leftover data folder beside the test program");
    const auto removeData = qScopeGuard([data] { QDir(data).removeRecursively(); });
    QVERIFY(QDir().mkpath(data + "/docs/BUILDING.md"));

    MainWindow window(temp.path(), true);
    ModalDriver box;
    menuEntry(window, "Build instructions")->trigger();  // a box would block here until the watcher closed it
    // Neither an error box nor an empty help window may appear.
    QVERIFY(box.shown.isEmpty());
    QVERIFY(helpDialogs(window, "BUILDING.md").isEmpty());
}

void HelpTest::aboutNamesTheVersionsOfWhatRuns()
{
    // The application version is process-wide, so it must be set before the About text is built,
    // and it stays set for the tests that follow.
    QCoreApplication::setApplicationVersion("9.8.7");
    MainWindow window(temp.path(), true);
    ModalDriver box({ModalDriver::press(QMessageBox::Ok)});
    menuEntry(window, "About Corvaso Terminal")->trigger();
    QCOMPARE(box.shown.value(0).title, QString("Corvaso Terminal"));
    const QStringList lines = box.shown.value(0).text.split('\n');
    // The count is checked first because the indexed reads below need all six lines.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QString("Corvaso Terminal 9.8.7"));
    // These macros come from the libvterm header this test was compiled with, while qVersion()
    // below asks the Qt library loaded at run time.
    const QString libvterm =
        QString("libvterm %1.%2.%3").arg(VTERM_VERSION_MAJOR).arg(VTERM_VERSION_MINOR).arg(VTERM_VERSION_PATCH);
    QVERIFY2(lines[1].endsWith(QString(" / Qt %1 / ").arg(qVersion()) + libvterm), qPrintable(lines[1]));
    QVERIFY2(lines[1].contains("C++"), qPrintable(lines[1]));
    QCOMPARE(lines[2], QString("A desktop terminal and connection manager."));
    QCOMPARE(lines[3], "User profile: " + temp.path());
    QCOMPARE(lines[4], QString());
    QCOMPARE(lines[5], QString("Open Help → Features and capabilities for supported integrations."));
}

void HelpTest::printingWritesTheScreenOrTheSelection_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("select");  // text selected before printing
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("notPrinted");
    QTest::newRow("screen") << "Print screen…" << "" << QStringList{"line 17", "line 39"}
                            << QStringList{"line 16", "line 0"};
    QTest::newRow("selection") << "Print selection…" << "line 3" << QStringList{"line 3"}
                               << QStringList{"line 39", "line 4"};
    QTest::newRow("nothing selected") << "Print selection…" << "" << QStringList{}
                                      << QStringList{"line"};
}

void HelpTest::printingWritesTheScreenOrTheSelection()
{
    QFETCH(QString, entry);
    QFETCH(QString, select);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, notPrinted);
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");

    MainWindow window(temp.path(), true);
    SessionPage *page = window.open(shell("Shell"), false, nullptr);
    QVERIFY(page);
    page->terminal->setGrid(24, 80);
    QByteArray lines;
    for (int i = 0; i < 40; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    page->terminal->feed(lines);  // 24 rows: lines 0 to 16 scroll into the history
    if (!select.isEmpty())
        QVERIFY(page->terminal->findText(select, true, false, true, true));

    const QString pdf = temp.filePath("printed.pdf");
    bool printDialog = false;
    ModalDriver driver({ModalDriver::on<QPrintDialog>([&](QPrintDialog &dialog) {
        // Stays false if the dialog never appeared or belongs to another parent, and the check
        // after the trigger then fails.
        printDialog = dialog.parentWidget() == &window;
        if (auto *printers = dialog.findChild<QComboBox *>("printers")) {
            // findText gives -1 when no printer entry contains "PDF"; the current choice is then
            // left alone.
            const int toFile = printers->findText("PDF", Qt::MatchContains);
            if (toFile >= 0)
                printers->setCurrentIndex(toFile);
        }
        auto *fileName = dialog.findChild<QLineEdit *>("filename");
        // Inside the lambda a failed QVERIFY leaves only the lambda, so the path is not set and
        // the dialog is not accepted here.
        QVERIFY(fileName);
        fileName->setText(pdf);
        dialog.accept();
    })});
    menuEntry(window, entry)->trigger();
    QTRY_VERIFY(printDialog);
    QTRY_VERIFY(QFile::exists(pdf));
    const QString text = pdfText(pdf);
    for (const QString &line : printed)
        QVERIFY2(QRegularExpression("\\b" + line + "\\b").match(text).hasMatch(), qPrintable(line + " in " + text));
    for (const QString &line : notPrinted)
        QVERIFY2(!QRegularExpression("\\b" + line + "\\b").match(text).hasMatch(), qPrintable(line + " in " + text));
}

void HelpTest::aLockedTabIsNotPrinted()
{
    MainWindow window(temp.path(), true);
    SessionPage *page = window.open(shell("Shell"), false, nullptr);
    QVERIFY(page);
    // Gives the tab something to print, so an empty screen cannot be why no dialog appears.
    page->terminal->feed("secret\r\n");
    page->terminal->setLocked(true);
    ModalDriver dialog;
    window.printTerminal(false);
    window.printTerminal(true);  // a dialog would block here until the watcher closed it
    QVERIFY(dialog.shown.isEmpty());
}

QTEST_MAIN(HelpTest)
#include "tst_help.moc"
