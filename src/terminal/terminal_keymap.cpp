// Terminal: the per-session key map. One rule a line: key text, TAB, action,
// optionally TAB and an argument. Nothing is trimmed, so a CR before the LF
// stays part of the rule's last field.

#include "terminal/terminal.h"
#include "terminal/terminal_settings.h"

#include <QKeyEvent>
#include <QKeySequence>

QString terminalKeyText(const QKeyEvent *event)
{
    const QKeyCombination combination(event->modifiers(), Qt::Key(event->key()));
    return QKeySequence(combination).toString(QKeySequence::PortableText);
}

bool Terminal::keymapClaims(const QString &keyText) const
{
    const QString keymap = settingString(settings, "keymap", QString());
    if (keymap.isEmpty())
        return false;
    for (const QStringView line : QStringView(keymap).split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        if ((tab < 0 ? line : line.first(tab)) == keyText)
            return true;
    }
    return false;
}

bool Terminal::runKeymap(const QString &keyText)
{
    const QString keymap = settingString(settings, "keymap", QString());
    if (keymap.isEmpty())
        return false;
    for (const QStringView line : QStringView(keymap).split(u'\n')) {
        const QList<QStringView> fields = line.split(u'\t');
        if (fields.size() < 2 || fields.at(0) != keyText)
            continue;
        const QString action = fields.at(1).toString();
        const QString argument = fields.size() > 2 ? fields.at(2).toString() : QString();
        if (action == QLatin1String("Disable"))
            return true;
        if (action == QLatin1String("Send String")) {
            QString text = argument;
            text.replace(QLatin1String("\\r"), QLatin1String("\r"));
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            text.replace(QLatin1String("\\t"), QLatin1String("\t"));
            text.replace(QLatin1String("\\e"), QLatin1String("\x1b"));
            sendDirect(text.toUtf8());
            return true;
        }
        if (onAction)
            onAction(action + u'\t' + argument);
        return true;
    }
    return false;
}
