/*
 * Creates the fixed widgets of the main window: the splitter for tab groups, the main toolbar, the
 * three list docks, the command and activity docks, the button bar and the status label. The
 * widgets are stored in members that the rest of the window uses, and their signals are connected
 * here to methods of the window or of the session manager. Order matters: a widget must exist
 * before it is connected or tabbed with another, and the session manager must exist before this
 * runs.
 */
#include "window/window.h"
#include "window/tree_text_width.h"

#include "sessions/session_manager.h"

#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

void MainWindow::setupUi()
{
    // Groups docked in the main window are children of this splitter; the tab menu tells docked
    // groups from others by looking for them here.
    splitter = new QSplitter(Qt::Horizontal, this);
    setCentralWidget(splitter);
    newGroup(true);

    mainToolbar = addToolBar(QStringLiteral("Main toolbar"));
    // QMainWindow::saveState() and restoreState() identify toolbars and docks by object name.
    // Changing one of these names makes a layout saved earlier lose the place of that toolbar or
    // dock.
    mainToolbar->setObjectName(QStringLiteral("mainToolbar"));
    mainToolbar->setIconSize(QSize(22, 22));
    addToolbarAction(QStringLiteral("New session"), QStyle::SP_FileDialogNewFolder,
                     [this] { newSession(false); });
    addToolbarAction(QStringLiteral("Quick Connect"), QStyle::SP_DialogOpenButton, [this] { quickConnect(); });
    addToolbarAction(QStringLiteral("BBS Directory"), QStyle::SP_DriveNetIcon,
                     [this] { openBbsDirectory(); })
        ->setObjectName(QStringLiteral("bbsDirectoryAction"));
    addToolbarAction(QStringLiteral("Local shell"), QStyle::SP_ComputerIcon,
                     [this] { connectLocalShell(); });
    addToolbarAction(QStringLiteral("Reconnect"), QStyle::SP_BrowserReload, [this] { reconnectCurrent(); });
    addToolbarAction(QStringLiteral("Disconnect"), QStyle::SP_BrowserStop, [this] { disconnectCurrent(false); });
    mainToolbar->addSeparator();
    quickConnectEdit = new QLineEdit(mainToolbar);
    quickConnectEdit->setPlaceholderText(QStringLiteral("Host, ssh://user@host:port or saved session"));
    quickConnectEdit->setMinimumWidth(220);
    quickConnectEdit->setMaximumWidth(360);
    QObject::connect(quickConnectEdit, &QLineEdit::returnPressed, this,
                     [this] { connectText(quickConnectEdit->text()); });
    mainToolbar->addWidget(quickConnectEdit);
    addToolbarAction(QStringLiteral("Copy"), QStyle::SP_FileIcon, [this] { copyCurrent(); });
    addToolbarAction(QStringLiteral("Paste"), QStyle::SP_DialogApplyButton,
                     [this] { pasteIntoCurrent(false, false); });
    addToolbarAction(QStringLiteral("Find"), QStyle::SP_FileDialogContentsView, [this] { showFind(); });
    highlightEdit = new QLineEdit(mainToolbar);
    highlightEdit->setPlaceholderText(QStringLiteral("Highlight phrase"));
    highlightEdit->setMaximumWidth(180);
    // textChanged fires on every edit, so the highlight follows the typing, and clearing the field
    // passes an empty phrase.
    QObject::connect(highlightEdit, &QLineEdit::textChanged, this,
                     [this](const QString &text) { highlightChanged(text); });
    mainToolbar->addWidget(highlightEdit);
    addToolbarAction(QStringLiteral("Session properties"), QStyle::SP_FileDialogDetailedView,
                     [this] { editSession(true); });

    // Each call sets the dock, tree and filter members passed to it. Everything below that uses
    // these members depends on these three calls coming first.
    addListDock(QStringLiteral("Sessions"), QStringLiteral("sessionsDock"), sessionsDock, sessionTree, sessionFilter);
    addListDock(QStringLiteral("Active sessions"), QStringLiteral("activeDock"), activeDock, activeTree, activeFilter);
    addListDock(QStringLiteral("Commands"), QStringLiteral("commandsDock"), commandsDock, commandTree, commandFilter);
    sessionTree->setObjectName(QStringLiteral("sessionTree"));
    commandTree->setObjectName(QStringLiteral("commandTree"));
    reportTreeTextWidths({sessionTree, commandTree});
    QObject::connect(sessionFilter, &QLineEdit::textChanged, this, [this] { refreshTree(); });
    // The connections hold a plain pointer to the manager, which the window's smart pointer owns.
    // The manager therefore must not be replaced while the trees can still send signals.
    SessionManager *sessions = sessionManager.get();
    QObject::connect(sessionTree, &QTreeWidget::itemExpanded, this, [sessions] { sessions->treeExpansionChanged(); });
    QObject::connect(sessionTree, &QTreeWidget::itemCollapsed, this, [sessions] { sessions->treeExpansionChanged(); });
    QObject::connect(sessionTree, &QTreeWidget::customContextMenuRequested, this,
                     [sessions](const QPoint &position) { sessions->sessionTreeMenu(position); });
    QObject::connect(sessionTree, &QTreeWidget::itemDoubleClicked, this,
                     [sessions](QTreeWidgetItem *item) { sessions->sessionTreeActivated(item); });
    // Typing in a filter rebuilds the list it belongs to, so the refresh methods are where the
    // filter text takes effect.
    QObject::connect(activeFilter, &QLineEdit::textChanged, this, [this] { updateSessions(); });
    QObject::connect(commandFilter, &QLineEdit::textChanged, this, [this] { refreshCommands(); });
    QObject::connect(commandTree, &QTreeWidget::itemDoubleClicked, this, [this] { commandSend(); });
    QObject::connect(commandTree, &QTreeWidget::customContextMenuRequested, this,
                     [this](const QPoint &position) { commandTreeMenu(position); });
    QObject::connect(activeTree, &QTreeWidget::itemDoubleClicked, this,
                     [this](QTreeWidgetItem *item) { activateListItem(item); });
    // For a scroll area such as a tree the position is in viewport coordinates, which is why
    // activeMenu() maps it through the viewport and not through the tree.
    QObject::connect(activeTree, &QTreeWidget::customContextMenuRequested, this,
                     [this](const QPoint &position) { activeMenu(position); });
    tabifyDockWidget(sessionsDock, activeDock);
    tabifyDockWidget(sessionsDock, commandsDock);
    // Tabbing a dock onto another can leave the later one in front, so Sessions is raised once all
    // three share one place.
    sessionsDock->raise();

    commandDock = new QDockWidget(QStringLiteral("Command window"), this);
    commandDock->setObjectName(QStringLiteral("commandDock"));
    auto *commandWidget = new QWidget(commandDock);
    auto *commandLayout = new QVBoxLayout(commandWidget);
    auto *scopeRow = new QHBoxLayout;
    scopeRow->addWidget(new QLabel(QStringLiteral("Send to:"), commandWidget));
    scopeCombo = new QComboBox(commandWidget);
    scopeCombo->addItems({QStringLiteral("Active session"), QStringLiteral("All sessions"),
                          QStringLiteral("Visible sessions"), QStringLiteral("Selected groups")});
    // Must follow addItems(): on a combo box that is not editable, setCurrentText() only selects
    // an existing entry. A stored scope that matches none leaves the first one, "Active session",
    // selected.
    scopeCombo->setCurrentText(config.globals().value("commandScope").toString(QStringLiteral("Active session")));
    scopeRow->addWidget(scopeCombo);
    scopeRow->addStretch();
    auto *sendButton = new QPushButton(QStringLiteral("Send"), commandWidget);
    // commandInput is created a few lines below. The lambda reads the member on a click, not now,
    // so this order works.
    QObject::connect(sendButton, &QPushButton::clicked, this,
                     [this] { sendCommand(commandInput->toPlainText(), QString()); });
    scopeRow->addWidget(sendButton);
    commandLayout->addLayout(scopeRow);
    commandInput = new QPlainTextEdit(commandWidget);
    commandInput->setPlaceholderText(QStringLiteral("Type a command. Send targets the scope shown above."));
    commandInput->setMaximumHeight(110);
    commandLayout->addWidget(commandInput);
    commandDock->setWidget(commandWidget);
    addDockWidget(Qt::BottomDockWidgetArea, commandDock);

    messagesDock = new QDockWidget(QStringLiteral("Activity"), this);
    messagesDock->setObjectName(QStringLiteral("messagesDock"));
    activityLog = new QPlainTextEdit(messagesDock);
    activityLog->setReadOnly(true);
    activityLog->setMaximumBlockCount(1000);
    messagesDock->setWidget(activityLog);
    addDockWidget(Qt::BottomDockWidgetArea, messagesDock);
    tabifyDockWidget(commandDock, messagesDock);
    commandDock->raise();

    buttonBar = new QToolBar(QStringLiteral("Button bar"), this);
    buttonBar->setObjectName(QStringLiteral("buttonBar"));
    buttonBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(Qt::BottomToolBarArea, buttonBar);

    statusLabel = new QLabel(this);
    // A normal widget, not a permanent one: a temporary message covers it and shows,
    // where a permanent label with stretch would leave the message no width at all.
    statusBar()->addWidget(statusLabel, 1);
    // From here on, events for the command field reach the window's eventFilter() before the field
    // itself. It has to come after commandInput is created.
    commandInput->installEventFilter(this);
}
