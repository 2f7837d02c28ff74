/*
 * Handles Enter and the arrow keys for the command input: Enter sends the text or breaks the line,
 * Up and Down walk the history. True means the key is used up; false leaves it to the editor.
 */
#include "window/window.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

namespace {

bool inFirstLine(const QTextCursor &cursor)
{
    if (cursor.blockNumber() != 0)
        return false;
    // A long first block can wrap over several layout lines, and Up must still move between those
    // before it reaches for the history.
    const QTextLayout *layout = cursor.block().layout();
    return !layout || layout->lineCount() == 0 || layout->lineForTextPosition(cursor.positionInBlock()).lineNumber() <= 0;
}

} // namespace

bool MainWindow::commandKey(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // "commandSwap" moves sending from plain Enter to Ctrl+Enter. The editor
        // ignores Ctrl+Enter itself, so the line break is made here.
        const bool swap = config.globals().value("commandSwap").toBool(false);
        // With swap off, Ctrl+Enter gives false == false and breaks the line, while plain Enter
        // sends. Shift+Enter breaks it either way.
        if ((mods & Qt::ShiftModifier) || !(mods & Qt::ControlModifier) == swap) {
            commandInput->textCursor().insertText(QStringLiteral("\n"));
            return true;
        }
        upcall.sendCommand(commandInput->toPlainText(), QString());
        historyIndex = -1;
        return true;
    }
    const bool up = key == Qt::Key_Up;
    if (!up && key != Qt::Key_Down)
        return false;
    if (history.isEmpty() || (up && !inFirstLine(commandInput->textCursor())) || (!up && historyIndex < 0))
        return false;
    // Up from -1 gives 0 and stops at the last entry; Down from 0 gives -1, which empties the
    // input.
    const int entry = qMin(int(history.size()) - 1, historyIndex + (up ? 1 : -1));
    historyIndex = entry >= 0 ? entry : -1;
    commandInput->setPlainText(entry >= 0 ? history.at(entry).trimmed() : QString());
    commandInput->moveCursor(QTextCursor::End);
    return true;
}
