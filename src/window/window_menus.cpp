/*
 * Builds the menu bar and the Alt+digit shortcuts, and ties them to the window's methods. Entries
 * go in through the action helper with their own handler, or in batches from small tables whose
 * handler reports the entry's name through notAvailable. Menu order is simply the order of these
 * calls, so the two kinds are interleaved. The docks, toolbars and settings are read while
 * building and must exist by then. The keys given here are also what the shortcut list shows and
 * what isAppShortcut has its cases for.
 */
#include "window/window.h"

#include "session/session.h"

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>

namespace {

// One row of a menu table. Both pointers refer to string literals and must not be null: an empty
// text means a separator, an empty shortcut means no key.
struct Entry {
    const char *text;
    const char *shortcut;
};

} // namespace

// Entries whose behaviour arrives with later work say so on the status bar.
void MainWindow::setupMenus()
{
    // Adds a table of entries to the end of the menu. It can be called several times on one menu,
    // with directly handled entries added in between.
    auto later = [this](QMenu *menu, std::initializer_list<Entry> entries) {
        for (const Entry &entry : entries) {
            if (!*entry.text) {
                menu->addSeparator();
                continue;
            }
            // The literals hold non-ASCII characters such as the ellipsis, hence the UTF-8
            // decoding.
            const QString text = QString::fromUtf8(entry.text);
            QString name = text;
            name.remove(QStringLiteral("…"));
            // The name is captured by value because the handler runs long after this loop has
            // ended. "Run…" is reported as "Run", while the menu keeps the ellipsis.
            action(menu, text, [this, name] { notAvailable(name); }, QKeySequence(QString::fromUtf8(entry.shortcut)));
        }
    };

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    action(file, QStringLiteral("New session…"), [this] { newSession(false); }, QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    QAction *quick = action(file, QStringLiteral("Quick Connect…"), [this] { notAvailable(QStringLiteral("Quick Connect")); });
    // Two keys for one entry need setShortcuts. F4 comes first, which makes it the one that
    // shortcut() returns and the key list shows.
    quick->setShortcuts({QKeySequence(QStringLiteral("F4")), QKeySequence(QStringLiteral("Ctrl+Shift+O"))});
    later(file, {{"Connect selected", ""},
                 {"Create session desktop shortcut…", ""},
                 {"Connect local shell", "Ctrl+Shift+N"}});
    action(file, QStringLiteral("Save current session…"), [this] { saveAdHoc(); });
    file->addSeparator();
    action(file, QStringLiteral("Save snapshot…"), [this] { saveSnapshot(); });
    action(file, QStringLiteral("Manage snapshots…"), [this] { manageSnapshots(); });
    later(file, {                 {"", ""},
                 {"Reconnect", "F5"},
                 {"Reconnect all", ""},
                 {"Disconnect", ""},
                 {"Disconnect all…", ""},
                 {"Clone session", ""},
                 {"Connect SFTP session", ""},
                 {"", ""},
                 {"Lock / unlock session…", ""},
                 {"Print screen…", "Ctrl+Shift+P"},
                 {"", ""},
                 {"Start / stop logging", "F9"},
                 {"Start logging…", ""},
                 {"Pause / resume logging", ""},
                 {"Stop logging", ""},
                 {"", ""}});
    // The tab is looked up when the entry is chosen, not when the menu is built, and there may be
    // none.
    action(file, QStringLiteral("Close tab"), [this] {
        if (SessionPage *page = current())
            closeSession(page, false);
    }, QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    // Goes through the window's close event, which can still refuse, instead of quitting the
    // application directly.
    action(file, QStringLiteral("Exit"), [this] { close(); }, QKeySequence(QStringLiteral("Ctrl+Shift+Q")));

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    later(edit, {{"Copy", "Ctrl+Shift+C"}});
    // The two flags tell the three paste entries apart: both off for a plain paste, the first on
    // for copy and paste, the second on for a quotation.
    action(edit, QStringLiteral("Paste"), [this] { pasteIntoCurrent(false, false); },
           QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    action(edit, QStringLiteral("Copy and paste"), [this] { pasteIntoCurrent(true, false); });
    action(edit, QStringLiteral("Paste as quotation"), [this] { pasteIntoCurrent(false, true); });
    later(edit, {{"Select all", ""},
                 {"Find…", "Ctrl+Shift+F"},
                 {"Find Next", "F3"},
                 {"Find Previous", "Shift+F3"},
                 {"Print selection…", ""},
                 {"", ""},
                 {"Go to command window", ""},
                 {"Go to Session Manager", ""},
                 {"Go to terminal", ""},
                 {"", ""},
                 {"Clear scrollback", ""},
                 {"Clear screen", ""},
                 {"Clear screen and scrollback", ""},
                 {"Send break", ""},
                 {"Reset terminal", ""},
                 {"Cancel pending paste/send", ""}});

    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    // These actions belong to the docks and follow their visibility, so the check marks stay right
    // when a dock is closed by its own button.
    for (QDockWidget *dock : {sessionsDock, activeDock, commandsDock, commandDock, messagesDock})
        view->addAction(dock->toggleViewAction());
    view->addAction(mainToolbar->toggleViewAction());
    view->addAction(buttonBar->toggleViewAction());
    // The handler is empty because the work hangs on toggled, which carries the new state.
    QAction *statusToggle = action(view, QStringLiteral("Status bar"), [] {});
    statusToggle->setCheckable(true);
    // Set before the connection below, so the initial check mark does not touch the status bar.
    statusToggle->setChecked(true);
    QObject::connect(statusToggle, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    view->addSeparator();
    later(view, {{"Hex view…", ""}});
    QAction *zoomIn = action(view, QStringLiteral("Zoom in"), [this] { notAvailable(QStringLiteral("Zoom in")); });
    // The platform's standard zoom key is used here, not a fixed text.
    zoomIn->setShortcut(QKeySequence::ZoomIn);
    QAction *zoomOut = action(view, QStringLiteral("Zoom out"), [this] { notAvailable(QStringLiteral("Zoom out")); });
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    later(view, {{"Full screen", "F11"}, {"Always on top", ""}});

    QMenu *options = menuBar()->addMenu(QStringLiteral("&Options"));
    QMenu *theme = options->addMenu(QStringLiteral("Theme"));
    // An action group is exclusive by default, so checking one theme clears the others.
    auto *themes = new QActionGroup(theme);
    // A missing or non-text setting counts as "System"; a text that matches none of the three
    // names leaves them all unchecked.
    const QString currentTheme = config.globals().value("theme").toString(QStringLiteral("System"));
    for (const QString &name : {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}) {
        QAction *choice = theme->addAction(name);
        choice->setObjectName(QStringLiteral("themeChoice_") + name);
        choice->setCheckable(true);
        choice->setChecked(name == currentTheme);
        themes->addAction(choice);
        QObject::connect(choice, &QAction::triggered, this, [this] { notAvailable(QStringLiteral("Theme")); });
    }
    action(options, QStringLiteral("Session properties…"), [this] { editSession(true); }, QKeySequence(QStringLiteral("F2")));
    later(options, {{"Global settings…", ""}});
    action(options, QStringLiteral("Default session…"), [this] { defaultSettings(); });
    later(options, {{"Apply BBS settings to this session…", ""}});
    action(options, QStringLiteral("Key mappings…"), [this] { editSession(true); });
    // Forced, so it writes even with autosave off, and save() then takes the direct path instead
    // of handing a large document to the settings writer.
    action(options, QStringLiteral("Save settings now"), [this] { save(true); });

    QMenu *transfer = menuBar()->addMenu(QStringLiteral("&Transfer"));
    later(transfer, {{"Send text file…", ""},
                     {"Send binary file…", ""},
                     {"Receive output as text…", ""},
                     {"", ""},
                     {"Zmodem upload…", "F8"},
                     {"Cancel Zmodem transfer", ""},
                     {"", ""},
                     {"Xmodem send…", ""},
                     {"Xmodem-1K send…", ""},
                     {"Xmodem receive…", ""},
                     {"Ymodem send…", ""},
                     {"Ymodem receive", ""},
                     {"Kermit send…", ""},
                     {"Kermit receive", ""},
                     {"Cancel transfer", ""},
                     {"", ""},
                     {"SFTP Browser…", "F7"},
                     {"Open SFTP", ""},
                     {"Upload files with SFTP…", ""},
                     {"", ""},
                     {"Start / stop TFTP server", ""}});

    QMenu *script = menuBar()->addMenu(QStringLiteral("&Script"));
    later(script, {{"Run…", "F12"},
                   {"Run Last Script Again", "Ctrl+F12"},
                   {"Cancel", "Shift+F12"},
                   {"", ""},
                   {"Start recording", ""},
                   {"Stop and save recording…", ""},
                   {"Cancel recording", ""}});

    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    later(tools, {{"Generate SSH key…", ""},
                  {"Manage host keys…", ""},
                  {"Manage credentials…", ""},
                  {"SSH Agent…", ""},
                  {"Copy Public Key to Server…", ""}});
    action(tools, QStringLiteral("Sync Now"), [this] { syncNow(false); });
    later(tools, {{"", ""},
                  {"New command / button…", ""},
                  {"Manage button bars…", ""},
                  {"Import settings…", ""},
                  {"BBS Directory…", ""}});
    action(tools, QStringLiteral("New BBS session…"), [this] { newSession(true); });
    later(tools, {                  {"Import BBS list (SyncTERM)…", ""},
                  {"Export settings…", ""}});

    QMenu *window = menuBar()->addMenu(QStringLiteral("&Window"));
    // Qt names the direction in which panes are laid out, the menu names the dividing line:
    // Horizontal puts panes side by side with a vertical divider.
    action(window, QStringLiteral("Split vertically"), [this] { split(Qt::Horizontal); });
    action(window, QStringLiteral("Split horizontally"), [this] { split(Qt::Vertical); });
    action(window, QStringLiteral("Single tab group"), [this] { collapseGroups(); });
    action(window, QStringLiteral("Move Tab to New Window"), [this] {
        if (SessionPage *page = current())
            detachTab(page, QPoint());
    });
    action(window, QStringLiteral("Dock All Tabs to Main Window"), [this] { dockAll(); });
    action(window, QStringLiteral("Next split pane"), [this] { nextSplitPane(); }, QKeySequence(QStringLiteral("F6")));
    action(window, QStringLiteral("Send commands to this group"), [this] { toggleBroadcast(); });
    action(window, QStringLiteral("Move tab to next group"), [this] { moveTabToNextGroup(); });
    // isAppShortcut has to claim both tab keys: it names Ctrl+Tab itself, and Ctrl+Shift+Tab falls
    // under its Ctrl+Shift rule.
    action(window, QStringLiteral("Next tab"), [this] { stepTab(true); }, QKeySequence(QStringLiteral("Ctrl+Tab")));
    action(window, QStringLiteral("Previous tab"), [this] { stepTab(false); },
           QKeySequence(QStringLiteral("Ctrl+Shift+Tab")));
    action(window, QStringLiteral("Close all…"), [this] { closeAll(); });

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    action(help, QStringLiteral("Keyboard shortcuts"), [this] { showShortcuts(); }, QKeySequence(QStringLiteral("F1")));
    later(help, {{"User guide", ""},
                 {"Scripting guide", ""},
                 {"Lua scripting guide", ""},
                 {"Features and capabilities", ""},
                 {"Check for Updates…", ""},
                 {"Build instructions", ""},
                 {"About Corvaso Terminal", ""}});

    // These shortcuts exist whether or not "altNumbers" is on; altNumber reads the setting at each
    // press, so a change needs no rebuild. Alt+1 calls altNumber(1), which selects index 0. They
    // are not menu actions, so the key list does not pick them up.
    for (int n = 1; n <= 9; ++n) {
        auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Alt+%1").arg(n)), this);
        // Works wherever the focus is inside this window, as long as the window is active.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this, n] { altNumber(n); });
    }
}
