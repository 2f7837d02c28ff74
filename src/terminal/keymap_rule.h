#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The rule a key map (one rule a line: key text, TAB, action, optionally TAB and
// an argument) gives a key. The terminal that runs a pressed key and the gate
// that judges a key map from another computer both ask here, so both see the
// same rule. Nothing is trimmed: a CR before the LF stays part of the last field.
struct KeymapRule {
    bool claimed = false;  // some line names the key: the terminal keeps it from the window
    bool found = false;    // a line with an action: `action` and `argument` are its own
    QString action;
    QString argument;
};

inline KeymapRule keymapRule(QStringView keymap, QStringView keyText)
{
    KeymapRule rule;
    if (keymap.isEmpty())
        return rule;
    for (const QStringView line : keymap.split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        if ((tab < 0 ? line : line.first(tab)) != keyText)
            continue;
        rule.claimed = true;
        if (tab < 0)
            continue;
        const QStringView rest = line.mid(tab + 1);
        const qsizetype next = rest.indexOf(u'\t');
        rule.found = true;
        rule.action = (next < 0 ? rest : rest.first(next)).toString();
        // A fourth field is no part of the rule.
        const QStringView argument = next < 0 ? QStringView() : rest.mid(next + 1);
        rule.argument = argument.first(argument.indexOf(u'\t') < 0 ? argument.size() : argument.indexOf(u'\t')).toString();
        return rule;
    }
    return rule;
}

// Each distinct key a key map names, in the order of its first line.
inline QStringList keymapKeys(QStringView keymap)
{
    QStringList keys;
    for (const QStringView line : keymap.split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        const QString key = (tab < 0 ? line : line.first(tab)).toString();
        if (!key.isEmpty() && !keys.contains(key))
            keys << key;
    }
    return keys;
}

// The text a "Send String" sends, from a key-map rule or a command alike: the four
// escapes \e, \r, \n and \t decoded, everything else as written.
inline QString sendStringDecoded(QString text)
{
    text.replace(QLatin1String("\\e"), QString(QChar(27)));
    text.replace(QLatin1String("\\r"), QStringLiteral("\r"));
    text.replace(QLatin1String("\\n"), QStringLiteral("\n"));
    text.replace(QLatin1String("\\t"), QStringLiteral("\t"));
    return text;
}
