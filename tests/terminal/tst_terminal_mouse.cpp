// The terminal's mouse: reports to applications as libvterm encodes them,
// the paste button and the wheel, driven by real mouse and wheel events.

#include "terminal_input_fixture.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace {

// Drives a shown terminal with synthetic mouse and wheel events and compares the bytes it would
// send to the application. A test feeds escape sequences to switch mouse modes on, sends events to
// the viewport, then reads the output through take(), which hands over only what came since the
// last call. Paste requests, the selection and the scroll bar are checked beside it, because a
// click or notch must have one effect and not also another. Cells are given as column, row from
// zero, while reports count from one.
const QByteArray csi = QByteArrayLiteral("\x1b[");

// An X10-style report: button code, column and row each offset by 32.
QByteArray x10(int code, int column, int row)
{
    // Column and row come in from zero, so 33 is the offset of 32 plus one. x10(0, 2, 1) ends in
    // the characters 32, 35 and 34: a space, '#' and '"'.
    return csi + 'M' + char(32 + code) + char(33 + column) + char(33 + row);
}

void wheel(Terminal &t, int angle, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The position is fixed, so tests that care about the reported cell have to place the mouse
    // first.
    const QPointF at(20, 20);
    // Qt counts wheel angles in eighths of a degree, and 120 is one notch of a usual wheel;
    // positive turns away from the user. The pixel delta stays empty, so only the angle can drive
    // the terminal.
    QWheelEvent event(at, t.viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(t.viewport(), &event);
}

}  // namespace

class TerminalMouse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clicksAreReportedInTheModeTheApplicationAsked_data()
    {
        QTest::addColumn<QByteArray>("modes");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("expected");
        // X10 encoding has no button number for a release: it is code 3 whichever button went up.
        QTest::newRow("X10 left") << csi + "?1000h" << int(Qt::LeftButton) << 0 << x10(0, 2, 1) + x10(3, 2, 1);
        // Right is button 2 and Ctrl adds 16, so the press is 18 and the release 19.
        QTest::newRow("X10 ctrl right") << csi + "?1000h" << int(Qt::RightButton) << int(Qt::ControlModifier)
                                        << x10(2 + 16, 2, 1) + x10(3 + 16, 2, 1);
        QTest::newRow("SGR left") << csi + "?1000h" + csi + "?1006h" << int(Qt::LeftButton) << 0
                                  << csi + "<0;3;2M" + csi + "<0;3;2m";
        // SGR keeps the button on release and tells the two apart by the final M or m. Middle is 1
        // and Alt adds 8, which gives 9 both times.
        QTest::newRow("SGR middle with alt") << csi + "?1000h" + csi + "?1006h" << int(Qt::MiddleButton)
                                             << int(Qt::AltModifier) << csi + "<9;3;2M" + csi + "<9;3;2m";
    }

    void clicksAreReportedInTheModeTheApplicationAsked()
    {
        QFETCH(QByteArray, modes);
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, expected);
        RecordingTerminal r;
        QVERIFY(r.show());
        // The modes must be on before the click, or it would be handled locally.
        r.t.feed(modes);
        QTest::mouseClick(r.t.viewport(), Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers),
                          r.cellCentre(2, 1));
        QCOMPARE(r.take(), expected);
        // A reported click belongs to the application: the middle button row must not paste as
        // well, and the left button rows must not select.
        QCOMPARE(r.pasteRequests, 0);
        QVERIFY(!r.t.selected(1, 2));
    }

    void aDragIsReportedAndSelectsNothing()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        // Mode 1002 reports motion while a button is held, and 1006 selects the SGR form.
        r.t.feed(csi + "?1002h" + csi + "?1006h");
        QTest::mousePress(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(2, 1));
        QTest::mouseMove(r.t.viewport(), r.cellCentre(4, 1));
        QTest::mouseRelease(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(4, 1));
        // Motion adds 32 to the held button, so the left drag is 32. The cell (4, 1) is written as
        // 5;2, and the move gives one report, not one for each cell crossed.
        QCOMPARE(r.take(), csi + "<0;3;2M" + csi + "<32;5;2M" + csi + "<0;5;2m");
        QCOMPARE(r.t.selectedText(), QString());
    }

    void shiftSelectsLocallyWhileReportsAreOn()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed("hello" + csi + "?1003h" + csi + "?1006h");
        // Shift at the press decides that the drag is a selection, even in mode 1003, which
        // reports all motion.
        QTest::mousePress(r.t.viewport(), Qt::LeftButton, Qt::ShiftModifier, r.cellCentre(0, 0));
        QTest::mouseMove(r.t.viewport(), r.cellCentre(4, 0));
        QTest::mouseRelease(r.t.viewport(), Qt::LeftButton, Qt::ShiftModifier, r.cellCentre(4, 0));
        QCOMPARE(r.t.selectedText(), QStringLiteral("hello"));
        // The move went without Shift, so it alone is reported.
        QCOMPARE(r.take(), csi + "<35;5;1M");
    }

    void historyRowsShownWhileScrolledBackAreNotReported()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        // Forty lines overflow the screen, so there is history to scroll back to.
        for (int i = 0; i < 40; ++i)
            r.t.feed("line\r\n");
        r.t.feed(csi + "?1000h" + csi + "?1006h");
        const int history = r.t.historySize();
        QVERIFY(history > 6);
        // At value 0 the view starts with the oldest line, so view rows 0 to history - 1 are
        // history and view row history is the first screen row. The clicks below test both ends of
        // that range and then the row after it.
        r.t.verticalScrollBar()->setValue(0);
        QTest::mouseClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(1, 0));
        QTest::mouseClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(1, history - 1));
        QCOMPARE(r.take(), QByteArray());
        // The first screen row shown further down the view is reported as row 1.
        QTest::mouseClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(1, history));
        QCOMPARE(r.take(), csi + "<0;2;1M" + csi + "<0;2;1m");
    }

    void pasteButtonFollowsTheSetting_data()
    {
        QTest::addColumn<QString>("mousePaste");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("requests");
        QTest::newRow("middle pastes by default") << QString() << int(Qt::MiddleButton) << 1;
        QTest::newRow("right does not by default") << QString() << int(Qt::RightButton) << 0;
        QTest::newRow("Right: right pastes") << "Right" << int(Qt::RightButton) << 1;
        QTest::newRow("Right: middle does not") << "Right" << int(Qt::MiddleButton) << 0;
        QTest::newRow("None: middle does not") << "None" << int(Qt::MiddleButton) << 0;
        QTest::newRow("None: right does not") << "None" << int(Qt::RightButton) << 0;
    }

    void pasteButtonFollowsTheSetting()
    {
        QFETCH(QString, mousePaste);
        QFETCH(int, button);
        QFETCH(int, requests);
        QJsonObject settings;
        // The key is left out rather than set to an empty string, so these rows test the default.
        if (!mousePaste.isEmpty())
            settings.insert("mousePaste", mousePaste);
        RecordingTerminal r(settings);
        QVERIFY(r.show());
        QTest::mouseClick(r.t.viewport(), Qt::MouseButton(button), {}, r.cellCentre(1, 1));
        QCOMPARE(r.pasteRequests, requests);
        // No mouse mode is on, so the click must not reach the application, whether it pastes or
        // not.
        QCOMPARE(r.take(), QByteArray());
    }

    void wheelNotchesGoWhereTheScreenWants()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        for (int i = 0; i < 40; ++i)
            r.t.feed("line\r\n");
        QScrollBar *bar = r.t.verticalScrollBar();
        const int live = bar->value();
        // One notch moves the view three lines.
        wheel(r.t, 120);
        QCOMPARE(bar->value(), live - 3);
        // Two notches down would be six lines, three more than were scrolled up, so this also
        // checks that the view stops at the live end.
        wheel(r.t, -240);
        QCOMPARE(bar->value(), live);
        QCOMPARE(r.take(), QByteArray());

        // Mode 1049 switches to the alternate screen, where a notch becomes three cursor keys, CSI
        // A for up and CSI B for down. With Shift nothing is sent.
        r.t.feed(csi + "?1049h");
        wheel(r.t, 120);
        QCOMPARE(r.take(), csi + "A" + csi + "A" + csi + "A");
        wheel(r.t, -120);
        QCOMPARE(r.take(), csi + "B" + csi + "B" + csi + "B");
        wheel(r.t, 120, Qt::ShiftModifier);
        QCOMPARE(r.take(), QByteArray());

        r.t.feed(csi + "?1000h" + csi + "?1006h");
        // Back to the bottom, so that the hovered row is a screen row; rows of history are not
        // reported.
        bar->setValue(bar->maximum());
        // QTest moves the cursor without an event while no button is held.
        const QPoint at = r.cellCentre(3, 2);
        QMouseEvent hover(QEvent::MouseMove, at, r.t.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(r.t.viewport(), &hover);
        QCOMPARE(r.take(), QByteArray());  // plain clicks mode: moves alone are not reported
        wheel(r.t, 120);
        wheel(r.t, -120, Qt::AltModifier);
        // Wheel up is button 64 and down is 65, sent as a press and a release at the hovered cell
        // (3, 2), hence 4;3. Alt adds no 8 here, unlike in the click test.
        QCOMPARE(r.take(), csi + "<64;4;3M" + csi + "<64;4;3m" + csi + "<65;4;3M" + csi + "<65;4;3m");
    }

    void ctrlWheelZoomsAndNeitherScrollsNorReports()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        for (int i = 0; i < 40; ++i)
            r.t.feed("line\r\n");
        // With reports on and history above, the notch could both report and scroll, so the checks
        // below show that Ctrl takes it before either.
        r.t.feed(csi + "?1000h");
        const int value = r.t.verticalScrollBar()->value();
        const int height = terminalview::cellSize(r.t).height();
        wheel(r.t, 120, Qt::ControlModifier);
        QVERIFY(terminalview::cellSize(r.t).height() > height);
        QCOMPARE(r.t.verticalScrollBar()->value(), value);
        QCOMPARE(r.take(), QByteArray());
    }

    void aLockedTerminalIgnoresTheMouse()
    {
        RecordingTerminal r;
        QVERIFY(r.show());
        r.t.feed("hello" + csi + "?1000h");
        // The lock comes after the text and the mode, so the clicks have something to report and
        // the double click a word to select.
        r.t.setLocked(true);
        QTest::mouseClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(1, 1));
        QTest::mouseClick(r.t.viewport(), Qt::MiddleButton, {}, r.cellCentre(1, 1));
        QTest::mouseDClick(r.t.viewport(), Qt::LeftButton, {}, r.cellCentre(1, 0));
        // Unlocked before the checks, so that input merely held back until now would show up too.
        r.t.setLocked(false);
        QCOMPARE(r.pasteRequests, 0);
        QCOMPARE(r.t.selectedText(), QString());
        QCOMPARE(r.take(), QByteArray());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included here, after
// the class.
QTEST_MAIN(TerminalMouse)
#include "tst_terminal_mouse.moc"
