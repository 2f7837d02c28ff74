// Selecting with the mouse, word selection, copying as text and HTML, and
// pasting with bracketed-paste markers.

#include "terminal_input_fixture.h"

#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

namespace {

// ESC followed by an opening bracket, the control sequence introducer: joined to "?1000h" it
// switches a mode on, joined to "200~" it forms a paste marker.
const QByteArray csi = QByteArrayLiteral("\x1b[");

// The delimiters new sessions get by default.
const QString fieldDelimiters = QStringLiteral(" `~!@#$%^&*()+=:;,?[]{}|\\\"'");

// The points are cells given as (column, row), turned into pixels by cellCentre. Both end cells
// belong to the selection, so (0, 0) to (4, 0) covers five characters.
void drag(RecordingTerminal &r, QPoint from, QPoint to)
{
    QTest::mousePress(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(from.x(), from.y()));
    QTest::mouseMove(r.t.viewport(), r.cellCentre(to.x(), to.y()));
    QTest::mouseRelease(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(to.x(), to.y()));
}

}  // namespace

// Each test builds a RecordingTerminal of its own, feeds it bytes as a program's output, acts on
// it by mouse or by call, and then compares the selected text, the clipboard or the bytes sent
// back. No terminal state passes from one test to the next, but the clipboard is shared by them
// all.
class TerminalSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void draggingSelectsTheSameTextInEitherDirection_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one line, rightwards") << QPoint(0, 0) << QPoint(4, 0) << "hello";
        QTest::newRow("one line, leftwards") << QPoint(4, 0) << QPoint(0, 0) << "hello";
        // The drag starts at the w in column 6 of row 0. The three blanks after "world" are
        // dropped there, while row 1 is taken from column 0 to column 5, so "next" keeps two
        // blanks.
        QTest::newRow("two lines, earlier blanks trimmed, last kept")
            << QPoint(6, 0) << QPoint(5, 1) << "world\nnext  ";
        QTest::newRow("two lines, upwards") << QPoint(5, 1) << QPoint(6, 0) << "world\nnext  ";
        // A drag includes both its end cells, yet pressing and releasing in one cell must not
        // select that one character.
        QTest::newRow("a click selects nothing") << QPoint(2, 0) << QPoint(2, 0) << "";
    }

    void draggingSelectsTheSameTextInEitherDirection()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QString, expected);
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed("hello world   \r\nnext");
        drag(r, from, to);
        QCOMPARE(r.t.selectedText(), expected);
        // Asked after the text is compared, so the probe cannot influence that result. Its cell
        // lies outside the selection of each data row.
        QVERIFY(r.dragIsOver(QPoint(9, 1)));
    }

    void draggingBackToTheStartLeavesNoSelection()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed("hello");
        QTest::mousePress(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(1, 0));
        QTest::mouseMove(r.t.viewport(), r.cellCentre(4, 0));
        // Shows that the drag did select something first; without it the test would also pass if
        // mouse moves were ignored. selected() takes the row first, unlike cellCentre.
        QVERIFY(r.t.selected(0, 3));
        QTest::mouseMove(r.t.viewport(), r.cellCentre(1, 0));
        QTest::mouseRelease(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(1, 0));
        QVERIFY(!r.t.selected(0, 1));
        QCOMPARE(r.t.selectedText(), QString());
    }

    void doubleClickSelectsAWord_data()
    {
        QTest::addColumn<QString>("delimiters");  // null: the setting is absent
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("expected");
        const QString line = QStringLiteral("ls -la /tmp(x)");
        QTest::newRow("first word") << fieldDelimiters << 0 << "ls";
        QTest::newRow("hyphen is no delimiter") << fieldDelimiters << 4 << "-la";
        // The clicked cell is taken whatever it holds, then the selection grows both ways to the
        // next delimiter: left to the line start, right up to the space in column 6.
        QTest::newRow("space joins both words") << fieldDelimiters << 2 << "ls -la";
        QTest::newRow("parenthesis ends a word") << fieldDelimiters << 8 << "/tmp";
        // Column 11 holds the opening parenthesis. Growing left stops after the space in column 6,
        // growing right stops before the closing parenthesis in column 13.
        QTest::newRow("a delimiter clicked is included") << fieldDelimiters << 11 << "/tmp(x";
        QTest::newRow("absent setting: space and tab only") << QString() << 8 << "/tmp(x)";
        // With nothing to stop at, the selection takes all 80 cells: the 14 characters of the line
        // and 66 blanks.
        QTest::newRow("no delimiters: the whole line") << QStringLiteral("") << 4 << line.leftJustified(80);
    }

    void doubleClickSelectsAWord()
    {
        QFETCH(QString, delimiters);
        QFETCH(int, column);
        QFETCH(QString, expected);
        QJsonObject settings;
        // isNull, not isEmpty: an absent setting and one without delimiters are different cases
        // with different results.
        if (!delimiters.isNull())
            settings.insert("wordDelimiters", delimiters);
        RecordingTerminal r(settings);
        QVERIFY(r.show());
        // The clicked word sits on row 1, so a selection that ran on into the line above would
        // show up in the text.
        r.t.feed("first line\r\nls -la /tmp(x)");
        QTest::mouseDClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(column, 1));
        QCOMPARE(r.t.selectedText(), expected);
        QVERIFY(r.dragIsOver(QPoint(20, 1)));
    }

    void doubleClickOnWideCharactersSelectsWholeCharacters()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed(QStringLiteral("ab 日本語 cd").toUtf8());
        QTest::mouseDClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(6, 0));  // right half of 本
        // The wide characters fill columns 3-4, 5-6 and 7-8. The selection's end is given as
        // column 7, the left cell of the last character, not its right half.
        QVERIFY(terminalview::selectionIs(r.t, QPoint(3, 0), QPoint(7, 0)));
        QCOMPARE(r.t.selectedText(), QStringLiteral("日本語"));
    }

    void doubleClickIsNotReportedToTheApplication()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed("word" + csi + "?1000h" + csi + "?1006h");
        // Sent by hand because QTest::mouseDClick also sends plain presses and releases, which the
        // mouse reporting switched on above would turn into output.
        QMouseEvent dclick(QEvent::MouseButtonDblClick, r.cellCentre(1, 0),
                           r.t.viewport()->mapToGlobal(r.cellCentre(1, 0)), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
        QCoreApplication::sendEvent(r.t.viewport(), &dclick);
        QCOMPARE(r.take(), QByteArray());
        QCOMPARE(r.t.selectedText(), QStringLiteral("word"));
    }

    void copyPutsTextAndEscapedHtmlOnTheClipboard()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed("x a<b&c y");
        // The search leaves its match selected, which gives copySelection its text without any
        // mouse events.
        QVERIFY(r.t.findText(QStringLiteral("a<b&c"), true, false, true, false));
        r.t.copySelection();
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        QVERIFY(mime);
        QCOMPARE(mime->text(), QStringLiteral("a<b&c"));
        // The ampersand must be escaped before the angle bracket; the other way round, "&lt;"
        // would become "&amp;lt;".
        QCOMPARE(mime->html(), QStringLiteral("<pre>a&lt;b&amp;c</pre>"));
        QVERIFY(r.t.selected(0, 2));
    }

    void copyOnSelectCopiesAtTheEndOfADragAndADoubleClick()
    {
        RecordingTerminal r({{"copyOnSelect", true}});
        QVERIFY(r.show());
        r.t.feed("alpha beta");
        // A known value, so that a copy made too early, while the button is still down, can be
        // told from none at all.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mousePress(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(0, 0));
        QTest::mouseMove(r.t.viewport(), r.cellCentre(2, 0));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QTest::mouseRelease(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(2, 0));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alp"));
        // Column 7 is the e of "beta"; the new word replaces both the selection and the "alp"
        // copied before.
        QTest::mouseDClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(7, 0));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta"));
    }

    void copyUnderXIsReadableByOtherPrograms()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
        const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
        if (xclip.isEmpty())
            QSKIP("xclip is not installed");
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed("1 < 2");
        r.t.selectAll();
        r.t.copySelection();
        const auto read = [&](const QString &target) {
            QProcess p;
            QEventLoop loop;
            // The event loop must run so that this process can answer xclip.
            QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
            // Ends the wait if xclip hangs or never starts, as a failed start emits no finished
            // signal. The output is then incomplete and the comparison fails.
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            p.start(xclip, {"-o", "-selection", "clipboard", "-t", target});
            loop.exec();
            return p.readAllStandardOutput();
        };
        // selectAll can take in more than the five characters fed, so only the start of each
        // answer is compared.
        QCOMPARE(read("text/plain").left(5), QByteArray("1 < 2"));
        QVERIFY(read("text/html").startsWith("<pre>1 &lt; 2"));
    }

    // Markers appear only if three things agree: the program switched mode 2004 on, the caller
    // passes bracketed, and the ignoreBracketed setting is off. The first four rows turn these off
    // one at a time.
    void pasteWrapsTextInMarkersOnlyWhenAsked_data()
    {
        QTest::addColumn<QByteArray>("modes");
        QTest::addColumn<bool>("bracketed");
        QTest::addColumn<bool>("ignoreBracketed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray on = csi + "?2004h";
        QTest::newRow("bracketed") << on << true << false << "ls\r" << csi + "200~ls\r" + csi + "201~";
        QTest::newRow("ignoreBracketed") << on << true << true << "ls\r" << QByteArray("ls\r");
        QTest::newRow("caller asks for no markers") << on << false << false << "ls\r" << QByteArray("ls\r");
        QTest::newRow("application did not ask") << QByteArray() << true << false << "ls\r" << QByteArray("ls\r");
        // Only the ESC byte is removed from the pasted text. What is left, "[201~", is plain
        // characters, so the one real end marker is the last.
        QTest::newRow("an end marker inside cannot end the bracket")
            << on << true << false << "a\x1b[201~rm -rf x\r"
            << csi + "200~a[201~rm -rf x\r" + csi + "201~";
        QTest::newRow("escapes kept outside bracketed mode")
            << QByteArray() << true << false << "a\x1b[Ab" << QByteArray("a\x1b[Ab");
        QTest::newRow("UTF-8") << on << true << false << "é" << csi + "200~\xc3\xa9" + csi + "201~";
    }

    void pasteWrapsTextInMarkersOnlyWhenAsked()
    {
        QFETCH(QByteArray, modes);
        QFETCH(bool, bracketed);
        QFETCH(bool, ignoreBracketed);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        RecordingTerminal r({{"ignoreBracketed", ignoreBracketed}});
        r.t.feed(modes);
        r.t.pasteText(text, bracketed);
        // All the output is compared, so a stray marker or an extra byte fails too. The window is
        // never shown, as pasting does not need it.
        QCOMPARE(r.take(), expected);
    }
};

QTEST_MAIN(TerminalSelection)
#include "tst_terminal_selection.moc"
