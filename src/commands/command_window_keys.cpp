/*
 * Decides what Enter, Up and Down do in the command input: send, break the line, or walk the
 * history through `shown`.
 */
#include "commands/command_window.h"

#include "window/window.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

namespace {

// Lines are those of the wrapped layout: with the cursor in the second row of one long paragraph,
// Up still belongs to the editor.
bool inFirstLine(const QTextCursor &cursor)
{
    if (cursor.blockNumber() != 0)
        return false;
    const QTextLayout *layout = cursor.block().layout();
    return !layout || layout->lineCount() == 0 || layout->lineForTextPosition(cursor.positionInBlock()).lineNumber() <= 0;
}

} // namespace

bool CommandWindow::key(QKeyEvent *event)
{
    QPlainTextEdit *input = window.commandInput;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // "commandSwap" moves sending from plain Enter to Ctrl+Enter. The editor
        // ignores Ctrl+Enter itself, so the line break is made here.
        const bool swap = window.config.globals().value("commandSwap").toBool(false);
        // Without the swap plain Enter sends and Ctrl+Enter breaks the line; with it the two trade
        // places. Shift breaks the line either way.
        if ((mods & Qt::ShiftModifier) || !(mods & Qt::ControlModifier) == swap) {
            input->textCursor().insertText(QStringLiteral("\n"));
            return true;
        }
        send(input->toPlainText(), QString());
        shown = -1;
        return true;
    }
    const bool up = key == Qt::Key_Up;
    if (!up && key != Qt::Key_Down)
        return false;
    if (sent.isEmpty() || (up && !inFirstLine(input->textCursor())) || (!up && shown < 0))
        return false;
    // With three entries, Up goes from -1 to 0, 1, 2 and stays at 2; Down from 0 gives -1, which
    // empties the input.
    const int entry = qMin(int(sent.size()) - 1, shown + (up ? 1 : -1));
    shown = entry >= 0 ? entry : -1;
    input->setPlainText(entry >= 0 ? sent.at(entry).trimmed() : QString());
    input->moveCursor(QTextCursor::End);
    return true;
}
