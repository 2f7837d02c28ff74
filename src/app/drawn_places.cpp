#include "app/drawn_places.h"

#include <QApplication>
#include <QList>
#include <QMutex>

#include <array>
#include <atomic>

namespace {

// The classes each kind of widget is made of, most derived first: a widget takes
// the font the application keeps for the nearest of them, as QApplication::font(widget) does.
QList<const char *> widgetClasses(DrawnIn where)
{
    switch (where) {
    case DrawnIn::BarButton: return {"QToolButton", "QAbstractButton"};
    case DrawnIn::TreeRow: return {"QTreeWidget", "QTreeView", "QAbstractItemView"};
    case DrawnIn::MenuItem: return {"QMenu"};
    case DrawnIn::TabTitle: return {"QTabBar"};
    case DrawnIn::Chooser: return {"QListWidget", "QListView", "QAbstractItemView"};
    case DrawnIn::DropDown: return {"QComboBox"};
    }
    return {};
}

QFont widgetFont(DrawnIn where)
{
    // A windowless run has a QApplication on the offscreen platform: the same fonts.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QGuiApplication::font();
    const QFont general = QApplication::font();
    for (const char *name : widgetClasses(where)) {
        const QFont font = QApplication::font(name);
        if (font != general)
            return font;
    }
    return general;
}

struct Widths {
    QMutex lock;
    std::array<int, drawnInKinds> pixels{};
    std::array<int, drawnInKinds> indents{};
};

Widths &widths()
{
    static Widths all;
    return all;
}

std::atomic<int> generation{0};

} // namespace

DrawnPlace drawnPlace(DrawnIn where)
{
    DrawnPlace place;
    place.font = widgetFont(where);
    // A tool button, a menu and a tab draw their text with mnemonics shown, as
    // QCommonStyle does.
    place.mnemonic = where == DrawnIn::BarButton || where == DrawnIn::MenuItem || where == DrawnIn::TabTitle;
    Widths &all = widths();
    const QMutexLocker locked(&all.lock);
    place.width = all.pixels.at(std::size_t(where));
    place.indent = all.indents.at(std::size_t(where));
    return place;
}

void setDrawnWidth(DrawnIn where, int pixels, int indent)
{
    Widths &all = widths();
    const QMutexLocker locked(&all.lock);
    const int width = std::max(0, pixels);
    const int each = width > 0 ? std::max(0, indent) : 0;
    if (all.pixels.at(std::size_t(where)) == width && all.indents.at(std::size_t(where)) == each)
        return;
    all.pixels.at(std::size_t(where)) = width;
    all.indents.at(std::size_t(where)) = each;
    ++generation;
}

void drawnFontsChanged()
{
    ++generation;
}

int drawnPlacesGeneration()
{
    return generation.load();
}
