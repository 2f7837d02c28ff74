/*
 * Fills the menu bar of the main window and adds the Alt+number shortcuts. Nearly every entry is a
 * small lambda on the window that works out its target, such as the current session, only when it
 * is triggered, so the menus need no update as tabs come and go. The View menu borrows actions
 * from docks and toolbars, and other entries go through the session manager and the tools
 * controller, so all of these must exist before setupMenus() runs.
 */
#include "window/window.h"

#include "session/session.h"
#include "sessions/session_manager.h"
#include "sshtools/agent_window.h"
#include "tools/tools_controller.h"

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>

void MainWindow::setupMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    action(file, QStringLiteral("New session…"), [this] { newSession(false); }, QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    QAction *quick = action(file, QStringLiteral("Quick Connect…"), [this] { quickConnect(); });
    // action() is given at most one key sequence in this function, so an entry with two of them
    // gets its list through setShortcuts(). Either F4 or Ctrl+Shift+O then triggers Quick Connect.
    quick->setShortcuts({QKeySequence(QStringLiteral("F4")), QKeySequence(QStringLiteral("Ctrl+Shift+O"))});
    action(file, QStringLiteral("Connect selected"), [this] { connectSelected(); });
    action(file, QStringLiteral("Create session desktop shortcut…"), [this] { createSessionShortcut(); });
    action(file, QStringLiteral("Connect local shell"), [this] { connectLocalShell(); },
           QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    action(file, QStringLiteral("Save current session…"), [this] { saveAdHoc(); });
    file->addSeparator();
    action(file, QStringLiteral("Save snapshot…"), [this] { saveSnapshot(); });
    action(file, QStringLiteral("Manage snapshots…"), [this] { manageSnapshots(); });
    file->addSeparator();
    action(file, QStringLiteral("Reconnect"), [this] { reconnectCurrent(); }, QKeySequence(QStringLiteral("F5")));
    action(file, QStringLiteral("Reconnect all"), [this] { reconnectAll(); });
    action(file, QStringLiteral("Disconnect"), [this] { disconnectCurrent(true); });
    action(file, QStringLiteral("Disconnect all…"), [this] { disconnectAllAsked(); });
    action(file, QStringLiteral("Clone session"), [this] { cloneSession(current()); });
    // This action is kept because the Transfer menu, built further down, receives the same object.
    // The File menu therefore has to be filled first.
    QAction *connectSftp = action(file, QStringLiteral("Connect SFTP session"), [this] { connectSftpSession(); });
    file->addSeparator();
    action(file, QStringLiteral("Lock / unlock session…"), [this] { lockCurrent(); });
    // The flag selects what is printed: false here for the screen, true in the Edit menu for the
    // selection.
    action(file, QStringLiteral("Print screen…"), [this] { printTerminal(false); },
           QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    file->addSeparator();
    action(file, QStringLiteral("Start / stop logging"), [this] { toggleLogging(); }, QKeySequence(QStringLiteral("F9")));
    action(file, QStringLiteral("Start logging…"), [this] { startLogging(); });
    action(file, QStringLiteral("Pause / resume logging"), [this] { toggleLogPause(); });
    action(file, QStringLiteral("Stop logging"), [this] { stopLogging(); });
    file->addSeparator();
    action(file, QStringLiteral("Close tab"), [this] {
        // current() can be null when no session tab is open, and the entry then does nothing.
        if (SessionPage *page = current())
            closeSession(page, false);
    }, QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    // close() sends the window a close event, just as its title bar button does, so whatever the
    // window decides on closing applies to this entry too.
    action(file, QStringLiteral("Exit"), [this] { close(); }, QKeySequence(QStringLiteral("Ctrl+Shift+Q")));

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    // Copy and Paste use Ctrl+Shift, so the menu does not claim plain Ctrl+C and Ctrl+V. A menu
    // shortcut is normally handled before the focused widget gets the key press, and a terminal
    // needs Ctrl+C for the interrupt character.
    action(edit, QStringLiteral("Copy"), [this] { copyCurrent(); }, QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    action(edit, QStringLiteral("Paste"), [this] { pasteIntoCurrent(false, false); },
           QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    // The first flag copies before pasting and the second pastes as a quotation; plain Paste
    // passes false for both.
    action(edit, QStringLiteral("Copy and paste"), [this] { pasteIntoCurrent(true, false); });
    action(edit, QStringLiteral("Paste as quotation"), [this] { pasteIntoCurrent(false, true); });
    action(edit, QStringLiteral("Select all"), [this] { selectAllCurrent(); });
    action(edit, QStringLiteral("Find…"), [this] { triggerFind(); }, QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    action(edit, QStringLiteral("Find Next"), [this] { findRepeat(true); }, QKeySequence(QStringLiteral("F3")));
    action(edit, QStringLiteral("Find Previous"), [this] { findRepeat(false); },
           QKeySequence(QStringLiteral("Shift+F3")));
    action(edit, QStringLiteral("Print selection…"), [this] { printTerminal(true); });
    edit->addSeparator();
    action(edit, QStringLiteral("Go to command window"), [this] { goToCommandWindow(); });
    action(edit, QStringLiteral("Go to Session Manager"), [this] { goToSessionManager(); });
    action(edit, QStringLiteral("Go to terminal"), [this] { goToTerminal(); });
    edit->addSeparator();
    // The first flag clears the scrollback and the second the screen, so the third entry passes
    // true for both.
    action(edit, QStringLiteral("Clear scrollback"), [this] { clearCurrent(true, false); });
    action(edit, QStringLiteral("Clear screen"), [this] { clearCurrent(false, true); });
    action(edit, QStringLiteral("Clear screen and scrollback"), [this] { clearCurrent(true, true); });
    action(edit, QStringLiteral("Send break"), [this] { sendBreakCurrent(); });
    action(edit, QStringLiteral("Reset terminal"), [this] { resetCurrent(); });
    action(edit, QStringLiteral("Cancel pending paste/send"), [this] { cancelSendCurrent(); });

    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    // toggleViewAction() belongs to the dock or toolbar itself. Its check mark stays right when
    // the user closes the dock by its own button, and its text follows the title, so no handler is
    // needed here. The pointers are used at once, so every dock and toolbar named here must
    // already be created.
    for (QDockWidget *dock : {sessionsDock, activeDock, commandsDock, commandDock, messagesDock})
        view->addAction(dock->toggleViewAction());
    view->addAction(mainToolbar->toggleViewAction());
    view->addAction(buttonBar->toggleViewAction());
    // The handler is empty because the work hangs on toggled, which carries the new state.
    QAction *statusToggle = action(view, QStringLiteral("Status bar"), [] {});
    statusToggle->setCheckable(true);
    // Checked before toggled is connected, so this first change does not call setVisible().
    statusToggle->setChecked(true);
    QObject::connect(statusToggle, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    view->addSeparator();
    action(view, QStringLiteral("Hex view…"), [this] { hexView(); });
    QAction *zoomIn = action(view, QStringLiteral("Zoom in"), [this] { zoomCurrent(1); });
    // ZoomIn and ZoomOut are standard keys whose actual sequence Qt picks for the platform, unlike
    // the fixed strings used for other entries.
    zoomIn->setShortcut(QKeySequence::ZoomIn);
    QAction *zoomOut = action(view, QStringLiteral("Zoom out"), [this] { zoomCurrent(-1); });
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    action(view, QStringLiteral("Full screen"), [this] { toggleFullScreen(); }, QKeySequence(QStringLiteral("F11")));
    action(view, QStringLiteral("Always on top"), [this] { toggleStayOnTop(); });

    QMenu *options = menuBar()->addMenu(QStringLiteral("&Options"));
    QMenu *theme = options->addMenu(QStringLiteral("Theme"));
    // A QActionGroup is exclusive by default, so checking one theme unchecks the one before. It is
    // owned by the theme submenu.
    auto *themes = new QActionGroup(theme);
    const QString currentTheme = config.globals().value("theme").toString();
    for (const QString &name : {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}) {
        QAction *choice = theme->addAction(name);
        choice->setObjectName(QStringLiteral("themeChoice_") + name);
        choice->setCheckable(true);
        // The names double as the stored setting and are compared exactly. If the setting holds
        // anything else, no theme is checked until the user picks one.
        choice->setChecked(name == currentTheme);
        themes->addAction(choice);
        // triggered fires when the user picks an entry but not on setChecked(). With toggled, one
        // change would also call the handler for the theme that loses its mark. The name is
        // captured by value because the loop variable is gone by then.
        QObject::connect(choice, &QAction::triggered, this, [this, name] { chooseTheme(name); });
    }
    action(options, QStringLiteral("Session properties…"), [this] { editSession(true); }, QKeySequence(QStringLiteral("F2")));
    action(options, QStringLiteral("Global settings…"), [this] { globalSettings(); });
    action(options, QStringLiteral("Default session…"), [this] { defaultSettings(); });
    action(options, QStringLiteral("Apply BBS settings to this session…"),
           [this] { sessionManager->applyBbsSettingsToTab(); });
    action(options, QStringLiteral("Key mappings…"), [this] { editSession(true); });
    action(options, QStringLiteral("Save settings now"), [this] { save(true); });

    // The controller fills this menu itself. It is called here, between Options and Script,
    // because menus appear on the bar in the order they are added.
    toolsController->setupTransferMenu(menuBar()->addMenu(QStringLiteral("&Transfer")), connectSftp);

    QMenu *script = menuBar()->addMenu(QStringLiteral("&Script"));
    addScriptMenu(script);

    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    action(tools, QStringLiteral("Generate SSH key…"), [this] { keyTools(); });
    action(tools, QStringLiteral("Manage host keys…"), [this] { knownHosts(); });
    action(tools, QStringLiteral("Manage credentials…"), [this] { credentials(); });
    action(tools, QStringLiteral("SSH Agent…"), [this] {
        // Each choice creates a new agent window. show() does not block, so the window deletes
        // itself on closing; as a child of the main window it is destroyed with it at the latest.
        auto *agent = new AgentWindow(this);
        agent->setAttribute(Qt::WA_DeleteOnClose);
        agent->show();
    });
    action(tools, QStringLiteral("Copy Public Key to Server…"), [this] { copyPublicKey({}, {}); });
    action(tools, QStringLiteral("Sync Now"), [this] { syncNow(false); });
    tools->addSeparator();
    action(tools, QStringLiteral("New command / button…"), [this] { editCommand(false, QString(), QString()); });
    action(tools, QStringLiteral("Manage button bars…"), [this] { manageButtonBars(); });
    action(tools, QStringLiteral("Import settings…"), [this] { importSettings(); });
    action(tools, QStringLiteral("BBS Directory…"), [this] { openBbsDirectory(); });
    action(tools, QStringLiteral("New BBS session…"), [this] { newSession(true); });
    action(tools, QStringLiteral("Import BBS list (SyncTERM)…"), [this] { importBbsList(QString()); });
    action(tools, QStringLiteral("Export settings…"), [this] { exportSettings(); });

    QMenu *window = menuBar()->addMenu(QStringLiteral("&Window"));
    // Qt names the direction in which panes are laid out, not the line between them.
    // Qt::Horizontal puts panes side by side, which the user sees as a vertical split, so the two
    // words look swapped on purpose.
    action(window, QStringLiteral("Split vertically"), [this] { split(Qt::Horizontal); });
    action(window, QStringLiteral("Split horizontally"), [this] { split(Qt::Vertical); });
    action(window, QStringLiteral("Single tab group"), [this] { collapseGroups(); });
    action(window, QStringLiteral("Move Tab to New Window"), [this] {
        // The tab menu passes the cursor position to detachTab(); this entry has no meaningful
        // drop point and passes a null QPoint.
        if (SessionPage *page = current())
            detachTab(page, QPoint());
    });
    action(window, QStringLiteral("Dock All Tabs to Main Window"), [this] { dockAll(); });
    action(window, QStringLiteral("Next split pane"), [this] { nextSplitPane(); }, QKeySequence(QStringLiteral("F6")));
    action(window, QStringLiteral("Send commands to this group"), [this] { toggleBroadcast(); });
    action(window, QStringLiteral("Move tab to next group"), [this] { moveTabToNextGroup(); });
    action(window, QStringLiteral("Next tab"), [this] { stepTab(true); }, QKeySequence(QStringLiteral("Ctrl+Tab")));
    action(window, QStringLiteral("Previous tab"), [this] { stepTab(false); },
           QKeySequence(QStringLiteral("Ctrl+Shift+Tab")));
    action(window, QStringLiteral("Close all…"), [this] { closeAll(); });

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    action(help, QStringLiteral("Keyboard shortcuts"), [this] { showShortcuts(); }, QKeySequence(QStringLiteral("F1")));
    // The guides are addressed by file name, so renaming one of these documents means changing its
    // entry here as well.
    action(help, QStringLiteral("User guide"), [this] { showHelp(QStringLiteral("USER-GUIDE.md")); });
    action(help, QStringLiteral("Scripting guide"), [this] { showHelp(QStringLiteral("SCRIPTING-GUIDE.md")); });
    action(help, QStringLiteral("Lua scripting guide"), [this] { showHelp(QStringLiteral("LUA-SCRIPTING.md")); });
    action(help, QStringLiteral("Features and capabilities"), [this] { showHelp(QStringLiteral("CAPABILITIES.md")); });
    action(help, QStringLiteral("Check for Updates…"), [this] { toolsController->checkForUpdates(true); });
    action(help, QStringLiteral("Build instructions"), [this] { showHelp(QStringLiteral("BUILDING.md")); });
    action(help, QStringLiteral("About Corvaso Terminal"), [this] { showAbout(); });

    // These nine shortcuts have no menu entry, so they are separate QShortcut objects owned by the
    // window. For n = 3 the sequence is "Alt+3" and calls altNumber(3); n is captured by value, so
    // each shortcut keeps its own number.
    for (int n = 1; n <= 9; ++n) {
        auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Alt+%1").arg(n)), this);
        // Limits the keys to this window being the active one; they do not fire while an unrelated
        // top-level window has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this, n] { altNumber(n); });
    }
}
