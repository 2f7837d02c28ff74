// Two labels of the user's, and the labels a file from outside gives them swapped:
// each new label drawn as the other's old one in this computer's font (a letter of
// another script drawn the same, what one line draws as nothing, letters no font has
// drawn as the same box), or differing from it only in a mark. Either way the
// swap moves what each drawn label does, and must be asked about.
#pragma once

#include <QList>
#include <QString>

struct DrawnSwap {
    const char *name;
    QString mineA;
    QString mineB;
    QString theirsA;  // the new label of what was mineA, drawn as mineB
    QString theirsB;
    QString shownA;   // theirsA as a question spells it
    QString shownB;
};

inline QList<DrawnSwap> drawnSwaps()
{
    const QString check = QStringLiteral("Check disk");
    const QString clean = QStringLiteral("Clean scratch");
    const auto same = [](const char *name, const QString &mineA, const QString &mineB, const QString &theirsA,
                         const QString &theirsB) { return DrawnSwap{name, mineA, mineB, theirsA, theirsB, theirsA, theirsB}; };
    return {
        same("a Greek lunate sigma", check, clean, QStringLiteral("\u03F9lean scratch"), QStringLiteral("\u03F9heck disk")),
        same("a small Greek lunate sigma", check, clean, QStringLiteral("Clean s\u03F2rat\u03F2h"), QStringLiteral("Che\u03F2k disk")),
        same("a Cyrillic Qa", QStringLiteral("Quota"), QStringLiteral("Queue"), QStringLiteral("\u051Aueue"), QStringLiteral("\u051Auota")),
        same("a Cyrillic omega", QStringLiteral("\u03C9 up"), QStringLiteral("\u03C9 down"), QStringLiteral("\u0461 down"), QStringLiteral("\u0461 up")),
        same("a Cyrillic Es with descender", QStringLiteral("\u00C7a va"), QStringLiteral("\u00C7a marche"), QStringLiteral("\u04AAa marche"),
             QStringLiteral("\u04AAa va")),
        same("a small Cyrillic Es with descender", QStringLiteral("gar\u00E7on"), QStringLiteral("Fa\u00E7ade"), QStringLiteral("Fa\u04ABade"),
             QStringLiteral("gar\u04ABon")),
        {"a form feed", check, clean, QStringLiteral("Cle\u000Can scratch"), QStringLiteral("Che\u000Cck disk"),
         QStringLiteral("Cle\\x0can scratch"), QStringLiteral("Che\\x0cck disk")},
        {"a paragraph separator", check, clean, QStringLiteral("Cle\u2029an scratch"), QStringLiteral("Che\u2029ck disk"),
         QStringLiteral("Cle\\u{2029}an scratch"), QStringLiteral("Che\\u{2029}ck disk")},
        same("letters no font has", QStringLiteral("\U00030000 up"), QStringLiteral("\U00030000 down"), QStringLiteral("\U00030001 down"),
             QStringLiteral("\U00030001 up")),
        same("marks above and below", QStringLiteral("D\u1EEBng"), QStringLiteral("D\u1EF1ng"), QStringLiteral("D\u1EF1ng"), QStringLiteral("D\u1EEBng")),
        same("a hook and a dot below", QStringLiteral("M\u00E1y ch\u1EE7"), QStringLiteral("M\u00E1y ch\u1EE5"), QStringLiteral("M\u00E1y ch\u1EE5"),
             QStringLiteral("M\u00E1y ch\u1EE7")),
    };
}
