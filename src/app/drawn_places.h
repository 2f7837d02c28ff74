#pragma once

#include <QFont>

#include <cstddef>

// The widgets that show a label, a name, a folder level or a snapshot name to the
// user. Each draws with its own font, and some cut what does not fit with "…".
// A chooser is a list (snapshots); a drop-down is a combo box (the bar selector).
enum class DrawnIn { BarButton, TreeRow, MenuItem, TabTitle, Chooser, DropDown };
inline constexpr std::size_t drawnInKinds = 6;

struct DrawnPlace {
    QFont font;
    int width = 0;   // the widest text the widget shows uncut at the top level; 0: it never cuts
    int indent = 0;  // what each level down takes from that width
    bool mnemonic = false;  // an "&" marks the character after it, drawn underlined
};

// The font and width a widget of this kind draws with now: the font the window's
// widgets take from the application (what a widget of the class is given), the
// width what the window last reported. Without a GUI application there is no font.
DrawnPlace drawnPlace(DrawnIn where);

// The window says how wide a widget that cuts shows its text, as it lays it out.
void setDrawnWidth(DrawnIn where, int pixels, int indent = 0);

// The desktop gave the window other fonts (a theme or font change): read them again.
void drawnFontsChanged();

// Counts the window's reports: what was drawn before another may be cut otherwise
// now, and fonts are read again (a font change lays the trees out again too).
int drawnPlacesGeneration();
