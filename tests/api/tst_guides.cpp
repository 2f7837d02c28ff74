// The help documents as a reader uses them: every menu path they name leads to a real
// menu entry, and every example of the scripting guide runs as written, in a real
// shell tab, and prints what the guide says it prints.
#include "modal_driver.h"
#include "script_report.h"
#include "terminal/terminal.h"
#include "window/window.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The source directory is compiled in, so the guides are read from the source tree. A file that
// cannot be opened gives an empty string, which callers must check for themselves.
QString guideText(const QString &name)
{
    QFile file(QStringLiteral(CORVASO_SOURCE_DIR "/docs/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One runnable example of the guide: the code as printed there and the lines its run must write,
// in order.
struct Example {
    QString language;  // "lua" or "python"
    QString code;
    QStringList prints;
};

// A fenced block right after an "example" comment, and the text block that follows it.
QList<Example> guideExamples(const QString &guide)
{
    // The groups are lazy and the dot matches line ends, so prose may stand between the code and
    // its output. Each marked example needs a text block of its own: without one the match runs on
    // to the text block of a later example and swallows what lies between.
    static const QRegularExpression marked(
        QStringLiteral("<!-- example -->\\n```(lua|python)\\n(.*?)```\\n.*?```text\\n(.*?)```"),
        QRegularExpression::DotMatchesEverythingOption);
    QList<Example> found;
    for (auto match = marked.globalMatch(guide); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        // Blank lines of the text block are dropped, so they are not looked for in the output.
        found.append({one.captured(1), one.captured(2), one.captured(3).split('\n', Qt::SkipEmptyParts)});
    }
    return found;
}

// The entry a path such as "Tools → Export settings…" names, through submenus too.
bool menuPathExists(const QMainWindow &window, const QStringList &path)
{
    // Each round looks for one step of the path among the actions of the current level, then goes
    // down into that step's submenu.
    QList<QAction *> level = window.menuBar()->actions();
    for (qsizetype i = 0; i < path.size(); ++i) {
        QAction *step = nullptr;
        for (QAction *candidate : level) {
            // Menu texts carry an ampersand before the shortcut letter, which the guides leave
            // out: "&Tools" has to match "Tools".
            if (candidate->text().remove('&') == path.at(i)) {
                step = candidate;
                break;
            }
        }
        if (!step)
            return false;
        // Only a step with another one after it needs a submenu. For "Tools → Export settings…"
        // the first step must open a menu, while the second merely has to be there.
        if (i + 1 < path.size()) {
            if (!step->menu())
                return false;
            level = step->menu()->actions();
        }
    }
    return true;
}

} // namespace

// The two directories live as long as the test object and are shared by all tests, while the
// window is made anew for each one on the same profile.
class TstGuides : public QObject {
    Q_OBJECT

    QTemporaryDir profile;
    QTemporaryDir scripts;
    std::unique_ptr<MainWindow> window;
    // Set by each test that opens a shell tab. Cleanup closes the tab but leaves the pointer, so a
    // test must assign it before reading it.
    SessionPage *page = nullptr;

private Q_SLOTS:
    void init()
    {
        window = std::make_unique<MainWindow>(profile.path(), true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // Tabs are closed one by one while the window still exists; the window is destroyed after
        // them.
        for (SessionPage *open : window->sessions())
            window->closeSession(open, true);
        window.reset();
    }

    void everyMenuPathTheGuidesNameExists_data()
    {
        QTest::addColumn<QString>("path");
        // Matches bold text on one line that holds at least one spaced arrow, and captures the
        // whole path however many steps it has. Bold text without an arrow is not taken for a menu
        // path.
        static const QRegularExpression bold(QStringLiteral("\\*\\*([^*\\n]+ → [^*\\n]+)\\*\\*"));
        for (const char *guide : {"USER-GUIDE.md", "SCRIPTING-GUIDE.md", "LUA-SCRIPTING.md"}) {
            const QString text = guideText(guide);
            // A guide that could not be read would otherwise just add no rows, and its paths would
            // go unchecked.
            QVERIFY2(!text.isEmpty(), guide);
            for (auto match = bold.globalMatch(text); match.hasNext();) {
                const QString path = match.next().captured(1);
                QTest::newRow(qPrintable(QString(guide) + ": " + path)) << path;
            }
        }
    }

    void everyMenuPathTheGuidesNameExists()
    {
        QFETCH(QString, path);
        QVERIFY2(menuPathExists(*window, path.split(QStringLiteral(" → "))), qPrintable(path));
    }

    void theScriptingGuideHasExamplesInBothLanguages()
    {
        // The examples become data rows further down. If the marker or the fences changed so that
        // nothing matched, there would be no row left to fail, so this test demands at least one
        // example in each language.
        const QList<Example> examples = guideExamples(guideText("SCRIPTING-GUIDE.md"));
        QStringList languages;
        for (const Example &example : examples)
            languages << example.language;
        QVERIFY2(languages.contains("lua") && languages.contains("python"), qPrintable(languages.join(',')));
    }

    void theSampleRecordingIsWhatTheRecorderWrites()
    {
        static const QRegularExpression sampleBlock(QStringLiteral("records this Python script:\\n\\n```python\\n(.*?)```"),
                                                    QRegularExpression::DotMatchesEverythingOption);
        const QString sample = sampleBlock.match(guideText("SCRIPTING-GUIDE.md")).captured(1);
        QVERIFY2(!sample.isEmpty(), "the scripting guide shows no recorded script");
        page = openShellTab(*window, "Shell", "ready$ ");
        QVERIFY(page);
        // The guide's "su": a password question that does not echo, as a real one. Its
        // definition does not spell the word, so its echo is no password prompt itself.
        page->send("su() { stty -echo; printf '\\120assword: '; read -r secret; stty echo; echo; }\r", false);
        // The first "ready$" is the prompt the tab opened with, the second the one after the
        // definition was taken in. Recording starts only then, so the definition stays out of the
        // script.
        QTRY_VERIFY_WITH_TIMEOUT(page->terminal->screenText(false).count("ready$") == 2, 10000);
        page->startRecord();
        // Keys typed within a millisecond go out together; a person's keys go one by one,
        // so each waits for its echo.
        const auto lastRow = [this] {
            // Gives the lowest row with text on it, or an empty string while the screen is blank.
            const QStringList rows = page->terminal->screenText(false).split('\n', Qt::SkipEmptyParts);
            return rows.isEmpty() ? QString() : rows.last();
        };
        QTest::keyClick(page->terminal, 's');
        QTRY_COMPARE_WITH_TIMEOUT(lastRow(), QStringLiteral("ready$ s"), 10000);
        QTest::keyClick(page->terminal, 'u');
        QTRY_COMPARE_WITH_TIMEOUT(lastRow(), QStringLiteral("ready$ su"), 10000);
        QTest::keyClick(page->terminal, Qt::Key_Return);
        // The password may only be typed once the page has recognised the question; keys sent
        // earlier would be recorded as ordinary input.
        QTRY_VERIFY_WITH_TIMEOUT(page->property("sensitivePrompt").toBool(), 10000);
        // Nothing is echoed here, so there is no row to wait for and the keys go in one call.
        QTest::keyClicks(page->terminal, "hunter2");
        QTest::keyClick(page->terminal, Qt::Key_Return);
        // The prompt is back once the function has read the line and turned echo on again. The
        // mark for a sensitive prompt must be gone by then, or the next key would still count as
        // part of the secret.
        QTRY_COMPARE_WITH_TIMEOUT(lastRow(), QStringLiteral("ready$"), 10000);
        QVERIFY(!page->property("sensitivePrompt").toBool());
        QTest::keyClick(page->terminal, Qt::Key_Up);
        // This shell shows the bytes of the arrow key instead of recalling a command, which gives
        // the recorder a key that is not plain text.
        QTRY_COMPARE_WITH_TIMEOUT(lastRow(), QStringLiteral("ready$ ^[[A"), 10000);
        const QString recorded = scripts.filePath("recorded.py");
        QVERIFY(page->saveRecord(recorded));
        QFile file(recorded);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole file is compared, so any change to what the recorder writes, its header
        // included, has to be made in the guide as well.
        QCOMPARE(QString::fromUtf8(file.readAll()), sample);
    }

    void aGuideExampleRunsAsWritten_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("prints");
        int number = 0;
        // The number is raised before use, so the first row is "example 1" followed by its
        // language.
        for (const Example &example : guideExamples(guideText("SCRIPTING-GUIDE.md")))
            QTest::newRow(qPrintable(QStringLiteral("example %1 (%2)").arg(++number).arg(example.language)))
                << example.language << example.code << example.prints;
    }

    void aGuideExampleRunsAsWritten()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QStringList, prints);
        // Skips this row only; the Lua rows still run on a machine without Python.
        if (language == "python" && QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("python3 is not installed");
        page = openShellTab(*window, "Shell", "ready$ ");
        QVERIFY(page);
        const QString script = writeScript(scripts, language == "lua" ? "example.lua" : "example.py", code.toUtf8());
        QVERIFY(!script.isEmpty());

        ModalDriver driver;  // an example that asked a question would fail here
        // Emptied so that lines written before the run cannot pass for the script's output.
        window->activityLog->clear();
        window->runScript(page, script, {});
        QVERIFY(scriptEnded(*page));
        const QString activity = window->activityLog->toPlainText();
        QVERIFY2(page->property("scriptExitCode").toInt() == 0, qPrintable(activity));
        // The search for each line starts behind the end of the one before it, so order counts and
        // a line listed twice must appear twice. Other text may stand in between, since each line
        // is only looked for as a part of the log.
        qsizetype from = 0;
        for (const QString &line : prints) {
            const qsizetype at = activity.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable("missing, or out of order: " + line + "\n" + activity));
            from = at + line.size();
        }
        QCOMPARE(driver.shown.size(), 0);
    }
};

QTEST_MAIN(TstGuides)
#include "tst_guides.moc"
