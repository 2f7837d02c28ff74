// Terminal: the per-session key map. One rule a line: key text, TAB, action,
// optionally TAB and an argument. Nothing is trimmed, so a CR before the LF
// stays part of the rule's last field.

#include "terminal/terminal.h"
#include "terminal/keymap_rule.h"
#include "terminal/terminal_settings.h"

#include <QKeyEvent>
#include <QKeySequence>

QString terminalKeyText(const QKeyEvent *event)
{
    const QKeyCombination combination(event->modifiers(), Qt::Key(event->key()));
    return QKeySequence(combination).toString(QKeySequence::PortableText);
}

void Terminal::setKeymap(const QString &keymap)
{
    settings.insert("keymap", keymap);
}

bool Terminal::keymapClaims(const QString &keyText) const
{
    const QString keymap = settingString(settings, "keymap", QString());
    return keymapRule(keymap, keyText).claimed;
}

bool Terminal::runKeymap(const QString &keyText)
{
    const QString keymap = settingString(settings, "keymap", QString());
    const KeymapRule rule = keymapRule(keymap, keyText);
    if (!rule.found)
        return false;
    if (rule.action == QLatin1String("Disable"))
        return true;
    if (rule.action == QLatin1String("Send String")) {
        sendDirect(sendStringDecoded(rule.argument).toUtf8());
        return true;
    }
    if (onAction)
        onAction(rule.action + u'\t' + rule.argument);
    return true;
}
