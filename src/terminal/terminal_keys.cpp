// Terminal: keyboard, input methods and focus. Keys become bytes for the
// remote side either directly (key-map strings, raw Backspace/Delete codes,
// the legacy terminal types' own codes) or through libvterm's keyboard.

#include "terminal/emulation.h"
#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"
#include "terminal/terminal_vt.h"

#include <QFocusEvent>
#include <QHash>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>

// Turns key presses and committed input-method text into bytes for the remote side. event()
// accepts the ShortcutOverride that comes before a key, so that Qt delivers the key as a press
// instead of firing a shortcut. keyPressEvent() then tries copy and paste, scrolling, the key map,
// the terminal type's own codes and finally libvterm, and the first stage that takes the key ends
// the handling. While inputLocked is set, neither keys nor committed text go out. Codes that
// bypass libvterm leave through sendDirect().
QString terminalKeyText(const QKeyEvent *event);  // terminal_keymap.cpp

namespace {

// The names the legacy terminal types' key tables are keyed by.
QString keyName(int key)
{
    static const QHash<int, QString> names = {
        {Qt::Key_Up, QStringLiteral("Up")},         {Qt::Key_Down, QStringLiteral("Down")},
        {Qt::Key_Left, QStringLiteral("Left")},     {Qt::Key_Right, QStringLiteral("Right")},
        {Qt::Key_Home, QStringLiteral("Home")},     {Qt::Key_End, QStringLiteral("End")},
        {Qt::Key_PageUp, QStringLiteral("PageUp")}, {Qt::Key_PageDown, QStringLiteral("PageDown")},
        {Qt::Key_Insert, QStringLiteral("Insert")}, {Qt::Key_Delete, QStringLiteral("Delete")},
        {Qt::Key_Backspace, QStringLiteral("Backspace")},
        {Qt::Key_Return, QStringLiteral("Enter")},  {Qt::Key_Enter, QStringLiteral("Enter")},
        {Qt::Key_Tab, QStringLiteral("Tab")},
    };
    // Qt numbers the function keys consecutively, so Key_F5 gives 4 + 1 and the name "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20)
        return QLatin1Char('F') + QString::number(key - Qt::Key_F1 + 1);
    // A key outside the table yields an empty name, which keyPressEvent() takes as having no
    // legacy code.
    return names.value(key);
}

// libvterm's key for the keys that are not text; VTERM_KEY_NONE for the rest.
VTermKey vtermKey(int key)
{
    switch (key) {
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    // Qt reports Shift+Tab as Key_Backtab; the Shift itself reaches libvterm in the modifiers, so
    // both map to one key.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Sends bytes that are already encoded; with no onInput handler they are dropped.
void Terminal::sendDirect(const QByteArray &bytes)
{
    sendToHost();  // what libvterm produced earlier goes out first
    if (onInput)
        onInput(bytes);
}

// A locked terminal claims nothing here, so application shortcuts keep working.
bool Terminal::event(QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride || inputLocked)
        return QAbstractScrollArea::event(event);
    auto *key = static_cast<QKeyEvent *>(event);
    // The key map is asked before isAppShortcut, so a rule wins over an application shortcut on
    // the same key.
    if (keymapClaims(terminalKeyText(key))) {
        event->accept();
        return true;
    }
    if (isAppShortcut && isAppShortcut(key))
        return QAbstractScrollArea::event(event);
    event->accept();
    return true;
}

// Returns true when the key was used up here, and false to let keyPressEvent() go on with it.
bool Terminal::copyPasteKey(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool hotkeys = settingBool(settings, "copyHotkeys", false);
    const auto pasteRequest = [this] {
        if (onPasteRequest)
            onPasteRequest();
        return true;
    };
    if (ctrl && key == Qt::Key_C) {
        if (shift || (hotkeys && !selectedText().isEmpty())) {
            copySelection();
            return true;
        }
        // Plain Ctrl+C with no selection, or with copyHotkeys off, goes on as a normal key, so it
        // can still interrupt a remote program.
        return false;
    }
    if (ctrl && key == Qt::Key_V && (shift || hotkeys))
        return pasteRequest();
    if (shift && key == Qt::Key_Insert)
        return pasteRequest();
    return false;
}

// The order of the stages matters: each return keeps the later ones from sending the same key a
// second time.
void Terminal::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (inputLocked || copyPasteKey(event))
        return;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    QScrollBar *bar = verticalScrollBar();
    if ((mods & Qt::ShiftModifier) && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One page is gridRows lines; the scroll bar itself keeps the value within its range.
        bar->setValue(bar->value() + (key == Qt::Key_PageUp ? -gridRows : gridRows));
        return;
    }
    if (runKeymap(terminalKeyText(event)))
        return;

    // The modifiers of a copy key arrive as key presses of their own before
    // the key: they send nothing, so they neither move the view nor clear the
    // selection that is about to be copied.
    if (isModifierKey(key))
        return;
    if (settingBool(settings, "scrollOnKey", true))
        bar->setValue(bar->maximum());
    // A y of -1 marks an absent selection. A key that gets this far drops the selection and also
    // ends a drag in progress.
    if (selectionAnchor.y() >= 0 || selectionExtent.y() >= 0) {
        selectionAnchor = selectionExtent = QPoint(-1, -1);
        selecting = false;
        viewport()->update();
    }

    const QString terminalType = settingString(settings, "terminal", QString());
    const bool bbsKeys = settingBool(settings, "bbsKeys", false);
    // Only Shift, Ctrl and Alt rule out the legacy table. The keypad modifier does not, so Enter
    // on the keypad is still looked up.
    if (!(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        const QString name = keyName(key);
        // Skipped keys fall through to the Backspace and Delete settings below, which the table's
        // codes would otherwise override. With bbsKeys on, Backspace is skipped here and leaves as
        // 0x08.
        const bool skip = name.isEmpty()
            || (name == QLatin1String("Backspace")
                && (bbsKeys || EmulationTranslator::kindOf(terminalType) == EmulationTranslator::Kind::Plain))
            || (name == QLatin1String("Delete") && bbsKeys);
        if (!skip) {
            const QByteArray bytes = EmulationTranslator::keyBytes(terminalType, name);
            if (!bytes.isEmpty()) {
                sendDirect(bytes);
                return;
            }
        }
    }

    VTermModifier m = terminalModifiers(mods);
    // The test is for Alt alone, so Alt+Shift+F3 keeps its modifiers. Alt+F3 looks up the code for
    // "F3"; if the type has none, libvterm is given a plain F3.
    if (mods == Qt::AltModifier && key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        const QByteArray bytes =
            EmulationTranslator::keyBytes(terminalType, QLatin1Char('F') + QString::number(key - Qt::Key_F1 + 1));
        if (!bytes.isEmpty()) {
            sendDirect(bytes);
            return;
        }
        m = VTERM_MOD_NONE;
    }

    // bbsKeys takes precedence over backspaceDelete. With both off, libvterm chooses the code.
    if (key == Qt::Key_Backspace && (bbsKeys || settingBool(settings, "backspaceDelete", true))) {
        sendDirect(bbsKeys ? QByteArrayLiteral("\x08") : QByteArrayLiteral("\x7f"));
        return;
    }
    if (key == Qt::Key_Delete && (bbsKeys || settingBool(settings, "deleteBackspace", false))) {
        sendDirect(bbsKeys ? QByteArrayLiteral("\x7f") : QByteArrayLiteral("\x08"));
        return;
    }
    // Named keys must be tried before the text branch, because Enter, Tab and Escape also carry
    // text of their own.
    if (const VTermKey vk = vtermKey(key); vk != VTERM_KEY_NONE) {
        vterm_keyboard_key(vt->term, vk, m);
    } else if ((mods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // With Ctrl held the event's text may already be a control character, so the letter is
        // rebuilt from the key code: Key_C gives 'a' + 2, which is 'c', and libvterm applies the
        // Ctrl.
        vterm_keyboard_unichar(vt->term, uint32_t('a' + (key - Qt::Key_A)), m);
    } else {
        // The text already shows the effect of Shift, such as 'A' for Shift+A, so passing Shift on
        // would count it twice.
        const VTermModifier withoutShift = VTermModifier(m & ~VTERM_MOD_SHIFT);
        for (const uint codePoint : event->text().toUcs4())
            vterm_keyboard_unichar(vt->term, codePoint, withoutShift);
    }
    viewport()->update();
}

void Terminal::inputMethodEvent(QInputMethodEvent *event)
{
    if (inputLocked) {
        event->ignore();
        return;
    }
    // Only committed text is sent. Going through UCS-4 keeps a character outside the basic plane
    // as one code point instead of two surrogates.
    for (const uint codePoint : event->commitString().toUcs4())
        vterm_keyboard_unichar(vt->term, codePoint, VTERM_MOD_NONE);
    event->accept();
}

// The rectangle tells the input method where the cursor cell is, so that it can place its window
// there; other queries get an invalid QVariant.
QVariant Terminal::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return !inputLocked;
    case Qt::ImCursorRectangle:
        return QRect(terminalMargin + cursorAtColumn * cellWidth, terminalMargin + cursorAtRow * cellHeight,
                     cellWidth, cellHeight);
    default:
        return QVariant();
    }
}

// The cursor is painted only while the widget has focus, so gaining or losing focus has to repaint
// its cell.
void Terminal::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update(cursorRect());
}

void Terminal::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update(cursorRect());
}

// Tab and Shift+Tab belong to the remote side, never to focus movement.
bool Terminal::focusNextPrevChild(bool)
{
    return false;
}
