/*
 * Pastes clipboard text through MainWindow::paste() and checks the bytes that reach the tab's
 * connection. Wire takes the place of that connection and keeps what is sent, while confirm()
 * gives ModalDriver a step that records the confirmation dialog and then accepts or cancels it.
 * init() builds the window, page and wire for each test. setGlobals() builds them anew over other
 * settings, so a test has to call it before it touches any of the three. A driver must be in place
 * before the paste that may ask.
 */
#include "window/window.h"
#include "modal_driver.h"
#include "profile_file.h"

#include "session/session.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTabWidget>

namespace {

// An open, ready connection that keeps what the tab sends.
class Wire : public Transport {
public:
    using Transport::Transport;
    // No process or socket is opened: the connection counts as ready as soon as this returns.
    void start(const QJsonObject &, const QString &, int, int) override { running = ready = true; }
    // Appends, so a paste that arrives in several pieces is still compared as a whole.
    void send(const QByteArray &bytes) override { sent += bytes; }
    void stop() override { running = ready = false; }
    void resize(int, int) override {}
    QByteArray sent;
};

// What the confirmation showed, and the answer the test gave it.
struct Confirmation {
    // Stays false when no dialog came up, which is how the tests tell that nothing was asked.
    bool shown = false;
    QString title;
    QString question;
    QString preview;
    QSize size;
};

// Records what the confirmation showed, then accepts or refuses it.
ModalDriver::Step confirm(Confirmation &seen, bool accept)
{
    // `seen` is captured by reference and must outlive the driver, so the tests declare it before
    // the driver.
    return ModalDriver::on<QDialog>([&seen, accept](QDialog &dialog) {
        seen.shown = true;
        seen.title = dialog.windowTitle();
        seen.size = dialog.size();
        if (auto *label = dialog.findChild<QLabel *>())
            seen.question = label->text();
        // An editable preview is recorded as a marker text, so a comparison with the expected text
        // fails if the user could change it.
        if (auto *view = dialog.findChild<QPlainTextEdit *>())
            seen.preview = view->isReadOnly() ? view->toPlainText() : QStringLiteral("<editable>");
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        // Without a button box the dialog is closed by Escape even when it should be accepted. The
        // test then fails on the missing bytes and does not hang on an open dialog.
        if (accept && buttons)
            buttons->button(QDialogButtonBox::Ok)->click();
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
    });
}

} // namespace

class WindowPasteTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void manyLinesAskFirst_data();
    void manyLinesAskFirst();
    void aQuotationPrefixesEveryLine_data();
    void aQuotationPrefixesEveryLine();
    void theEditMenuPastesIntoTheCurrentTab();
    void theQuestionShowsExactlyWhatWillBeSent();
    void aRefusedConfirmationSendsNothing();
    void aLockedTabIgnoresThePasteWithoutAsking();
    void aDisconnectedTabStillAsksAndSendsNothing();

private:
    // Makes the window and its tab again, over a profile that holds these global settings.
    void setGlobals(const QJsonObject &globals)
    {
        // The order matters: cleanup() deletes the settings file, so the new one is written after
        // it, and init() comes last because the window reads the settings when it is made.
        cleanup();
        QVERIFY(writeProfileFile(dir.path(), {{"global", globals}}));
        init();
    }

    // Declared before the window, so that it is destroyed after it and the directory is still
    // there while the window goes away.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    // These two do not own anything: the page and its wire go with the window.
    SessionPage *page = nullptr;
    Wire *wire = nullptr;
};

void WindowPasteTest::init()
{
    window = std::make_unique<MainWindow>(dir.path(), true);
    // The page uses the window's own configuration and is not in a tab group yet. The tests hand
    // it to paste() directly; the one for the menu adds it as a tab first.
    page = new SessionPage(&window->config, QJsonObject{{"protocol", "Local Shell"}, {"name", "demo"}}, window.get());
    wire = new Wire(page);
    wire->start({}, {}, 80, 24);
    // From here on, what the page sends ends up in wire->sent.
    page->transport = wire;
}

void WindowPasteTest::cleanup()
{
    // Cleared first, since resetting the window destroys what they point to.
    page = nullptr;
    wire = nullptr;
    window.reset();
    // Removed after the window is gone, so that anything it might write while closing is removed
    // too.
    QFile::remove(dir.filePath("settings.json"));
}

void WindowPasteTest::manyLinesAskFirst_data()
{
    // A value of -1 leaves the setting out of the profile, so those rows test the default.
    QTest::addColumn<int>("warning");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asks");
    QTest::newRow("one line") << -1 << "one" << false;
    QTest::newRow("two lines, one line feed") << -1 << "one\ntwo" << false;
    QTest::newRow("three lines") << -1 << "one\ntwo\nthree" << true;
    // A closing line feed counts: this text asks by default although it has just two lines, while
    // "one\ntwo" with its single line feed does not.
    QTest::newRow("two lines each ended") << -1 << "one\ntwo\n" << true;
    QTest::newRow("zero asks for a word") << 0 << "word" << true;
    QTest::newRow("a large value lets lines through") << 10000 << "a\nb\nc\nd" << false;
}

void WindowPasteTest::manyLinesAskFirst()
{
    QFETCH(int, warning);
    QFETCH(QString, text);
    QFETCH(bool, asks);
    if (warning >= 0)
        setGlobals({{"pasteWarning", warning}});
    QGuiApplication::clipboard()->setText(text);
    Confirmation seen;
    // The answer is yes in each row, so the text has to arrive whether or not there was a
    // question.
    ModalDriver driver({confirm(seen, true)});
    window->paste(page, false);
    QTRY_COMPARE(seen.shown, asks);
    // Line feeds go out as carriage returns, which is what the Enter key sends in a terminal.
    QTRY_COMPARE(wire->sent, text.toUtf8().replace('\n', '\r'));
}

void WindowPasteTest::aQuotationPrefixesEveryLine_data()
{
    QTest::addColumn<QJsonObject>("globals");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("default prefix") << QJsonObject{} << "a\nb" << QByteArray("> a\r> b");
    // This test has no driver, so no row may bring up the question. Two line feeds would do so by
    // default, hence the higher limit. The text splits into "a", "b" and an empty last piece,
    // which gets the prefix as well.
    QTest::newRow("a final line feed ends with the prefix") << QJsonObject{{"pasteWarning", 9}} << "a\nb\n"
                                                           << QByteArray("> a\r> b\r> ");
    QTest::newRow("own prefix") << QJsonObject{{"quotation", "| "}} << "x" << QByteArray("| x");
}

void WindowPasteTest::aQuotationPrefixesEveryLine()
{
    QFETCH(QJsonObject, globals);
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);
    setGlobals(globals);
    QGuiApplication::clipboard()->setText(text);
    window->paste(page, true);
    QTRY_COMPARE(wire->sent, sent);
}

void WindowPasteTest::theEditMenuPastesIntoTheCurrentTab()
{
    // The entry is found by its text, which therefore has to match the menu exactly.
    QAction *quoted = nullptr;
    for (QAction *entry : window->findChildren<QAction *>()) {
        if (entry->text() == QStringLiteral("Paste as quotation"))
            quoted = entry;
    }
    QVERIFY(quoted);
    QGuiApplication::clipboard()->setText("x");
    quoted->trigger();  // no current tab yet: nothing happens
    QCOMPARE(wire->sent, QByteArray());
    // Adding the page as a tab makes it the target of the menu entry, which passes no page itself.
    window->activeGroup->addTab(page, "demo");
    quoted->trigger();
    QTRY_COMPARE(wire->sent, QByteArray("> x"));
}

void WindowPasteTest::theQuestionShowsExactlyWhatWillBeSent()
{
    // With a limit of 0 even this short text asks.
    setGlobals({{"pasteWarning", 0}});
    QGuiApplication::clipboard()->setText("first\nsecond");
    Confirmation seen;
    ModalDriver driver({confirm(seen, true)});
    window->paste(page, true);
    QVERIFY(answeredAll(driver));
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Confirm paste"));
    QCOMPARE(seen.question, QStringLiteral("Paste into demo?"));
    // The preview already has the quotation prefix and shows plain line feeds; the bytes checked
    // below have carriage returns in their place.
    QCOMPARE(seen.preview, QStringLiteral("> first\n> second"));
    QCOMPARE(seen.size, QSize(620, 350));
    QTRY_COMPARE(wire->sent, QByteArray("> first\r> second"));
}

void WindowPasteTest::aRefusedConfirmationSendsNothing()
{
    // Three line feeds are enough to ask under the default setting.
    QGuiApplication::clipboard()->setText("a\nb\nc\n");
    Confirmation seen;
    ModalDriver driver({confirm(seen, false)});
    window->paste(page, false);
    QVERIFY(answeredAll(driver));
    QVERIFY(seen.shown);
    // Pending events are handled first, so that a send queued in spite of the refusal would show
    // up.
    QCoreApplication::processEvents();
    QVERIFY(wire->sent.isEmpty());
}

void WindowPasteTest::aLockedTabIgnoresThePasteWithoutAsking()
{
    // A limit of 0 would make any ordinary paste ask, so the silence is due to the lock. This has
    // to come before setLocked(), because setGlobals() replaces the page.
    setGlobals({{"pasteWarning", 0}});
    page->terminal->setLocked(true);
    QGuiApplication::clipboard()->setText("a");
    Confirmation seen;
    ModalDriver driver({confirm(seen, true)});
    window->paste(page, false);
    // A paste without a page has to be ignored in the same silent way.
    window->paste(nullptr, false);
    QVERIFY(!seen.shown);
    QVERIFY(wire->sent.isEmpty());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void WindowPasteTest::aDisconnectedTabStillAsksAndSendsNothing()
{
    // Clears `ready`, while the page keeps the wire as its transport.
    wire->stop();
    QGuiApplication::clipboard()->setText("a\nb\nc\n");
    Confirmation seen;
    ModalDriver driver({confirm(seen, true)});
    window->paste(page, false);
    QVERIFY(answeredAll(driver));
    QVERIFY(seen.shown);
    QVERIFY(wire->sent.isEmpty());
    // Nothing was kept back either: the connection coming back sends nothing.
    wire->start({}, {}, 80, 24);
    // Leaves time for a paste that was held back to be sent late.
    QTest::qWait(50);
    QVERIFY(wire->sent.isEmpty());
}

QTEST_MAIN(WindowPasteTest)
#include "tst_window_paste.moc"
