/*
 * Switches the whole application between the desktop's look and two built-in colour schemes. The
 * first call captures the desktop's palette and style name; each call then either puts those back
 * or sets Fusion with a palette filled from the colour table and a style sheet on top. A choice
 * made in the window is stored in the settings before it is applied.
 */
#include "window/window.h"

#include <QApplication>
#include <QColor>
#include <QJsonObject>
#include <QPalette>
#include <QStyle>

namespace {

struct RoleColours {
    QPalette::ColorRole role;
    const char *dark;
    const char *light;
};

constexpr RoleColours themeColours[] = {
    {QPalette::Window, "#17212d", "#f6f7f9"},
    {QPalette::WindowText, "#dce6ef", "#1d2330"},
    {QPalette::Base, "#101923", "#ffffff"},
    {QPalette::AlternateBase, "#1e2b39", "#eef1f5"},
    {QPalette::Text, "#dce6ef", "#1d2330"},
    {QPalette::Button, "#293c50", "#e5e9ef"},
    {QPalette::ButtonText, "#e9f0f6", "#1d2330"},
    {QPalette::ToolTipBase, "#ffddaa", "#fff6db"},
    {QPalette::ToolTipText, "#17212d", "#17212d"},
    {QPalette::BrightText, "#ffffff", "#000000"},
    {QPalette::Highlight, "#395e82", "#315f91"},
    {QPalette::HighlightedText, "#ffffff", "#ffffff"},
    {QPalette::Link, "#8ec7ff", "#24588d"},
    {QPalette::LinkVisited, "#c9a5ff", "#68408f"},
    {QPalette::PlaceholderText, "#a3b3c2", "#596778"},
    {QPalette::Light, "#536a81", "#ffffff"},
    {QPalette::Midlight, "#35485c", "#e1e5eb"},
    {QPalette::Mid, "#26384c", "#b5bdc8"},
    {QPalette::Dark, "#101923", "#7e8997"},
    {QPalette::Shadow, "#080e16", "#596472"},
};

// The palette(...) references take their colours from the palette in force, so one sheet serves
// both schemes.
const char *const themeStyleSheet =
    "QLineEdit,QPlainTextEdit,QTreeWidget,QListWidget,QTextBrowser,QComboBox,QSpinBox{background:palette(base);"
    "color:palette(text);border:1px solid palette(mid);padding:5px;border-radius:4px;"
    "selection-background-color:palette(highlight);selection-color:palette(highlighted-text)} "
    "QPushButton{padding:6px 12px} QToolButton{padding:5px} QTabBar::tab{padding:8px 15px} "
    "QDockWidget::title{padding:5px} QToolTip{padding:4px}";

} // namespace

void applyApplicationTheme(const QString &name)
{
    // The desktop's own look, as it was before this program changed anything.
    static const QPalette systemPalette = QApplication::palette();
    // Captured on the first call only: had another style been set before it, System would bring
    // back that one.
    static const QString systemStyle = QApplication::style()->objectName();

    // Cleared before the branch, since the System path returns early and would otherwise keep the
    // previous theme's sheet.
    qApp->setStyleSheet(QString());
    if (name == QLatin1String("System")) {
        QApplication::setStyle(systemStyle);
        QApplication::setPalette(systemPalette);
        return;
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
    const bool dark = name == QLatin1String("Dark");
    QPalette palette;
    for (const RoleColours &entry : themeColours)
        palette.setColor(entry.role, QColor(QLatin1String(dark ? entry.dark : entry.light)));
    // setColor without a group fills the disabled group too, so these greyed texts must be set
    // after the loop.
    const QColor disabled(QLatin1String(dark ? "#97a7b7" : "#687482"));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    QApplication::setPalette(palette);
    qApp->setStyleSheet(QLatin1String(themeStyleSheet));
}

void MainWindow::chooseTheme(const QString &name)
{
    config.setGlobal("theme", name);
    applyApplicationTheme(name);
    // Unforced, so with autosave off the choice stays in memory until a later save.
    save(false);
}
