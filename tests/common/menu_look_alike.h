// A desktop whose theme gives menus a small font of their own draws two bar names
// alike in the Commands tree's "Add to button bar" menu that the bar selector's
// drop-down and the trees draw apart. Such a pair depends on this computer's fonts,
// so it is found by drawing names one character off, not assumed.
#pragma once

#include "app/drawn_places.h"
#include "app/setting_labels.h"

#include <QApplication>
#include <QFont>
#include <QString>

struct MenuLookAlike {
    QString name;  // empty: none found
    QFont menuFont;
};

// Leaves the menu font the pair was found with in force.
inline MenuLookAlike menuLookAlike(const QString &mine)
{
    const QString candidates = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u00EC\u00ED\u00EE\u00EF"
                                              "\u00CC\u00CD\u00CE\u00CF\u0131\u0130\u0456\u0406\u03B9\u039C\u041C");
    for (int pixels = 6; pixels <= 9; ++pixels) {
        QFont font = QApplication::font();
        font.setPixelSize(pixels);
        QApplication::setFont(font, "QMenu");
        drawnFontsChanged();
        for (qsizetype at = 0; at < mine.size(); ++at) {
            for (const QChar c : candidates) {
                QString other = mine;
                other[at] = c;
                if (other != mine && labelAsDrawn(other, DrawnIn::MenuItem) == labelAsDrawn(mine, DrawnIn::MenuItem)
                    && labelAsDrawn(other, DrawnIn::DropDown) != labelAsDrawn(mine, DrawnIn::DropDown)
                    && labelAsDrawn(other, DrawnIn::TreeRow) != labelAsDrawn(mine, DrawnIn::TreeRow))
                    return {other, font};
            }
        }
    }
    return {};
}
