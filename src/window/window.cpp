/*
 * Sets up the main window around a splitter whose tab widgets hold the session pages, and handles
 * loading, saving and shutdown. Pages are found by walking the splitter each time, so no separate
 * list has to be kept in step with the tabs. A failed load sets noSave and leads to a recovery
 * box. Closing saves first, then disconnects the pages.
 */
#include "window/window.h"

#include "session/session.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>

MainWindow::MainWindow(const QString &configDir, bool noSave) : config(configDir)
{
    config.noSave = noSave;
    if (!config.load()) {
        // A damaged profile must never be overwritten with defaults.
        config.noSave = true;
        loadFailed = true;
    }
    setWindowTitle(QStringLiteral("Corvaso Terminal"));
    resize(1280, 840);
    setMinimumSize(800, 500);

    splitter = new QSplitter(Qt::Horizontal, this);
    activeGroup = new QTabWidget(splitter);
    activeGroup->setTabsClosable(true);
    activeGroup->setMovable(true);
    activeGroup->setProperty("broadcast", false);
    setCentralWidget(splitter);
    buildDocks();
    startApi();
    // Delayed to the event loop, because the window cannot have been shown while its constructor
    // still runs.
    if (loadFailed)
        QTimer::singleShot(0, this, [this] { showProfileRecovery(); });
}

MainWindow::~MainWindow()
{
    // Covers a window destroyed without being closed; after a close, pages still in tabs are
    // disconnected a second time here.
    for (SessionPage *page : sessions())
        page->disconnectSession();
}

void MainWindow::buildDocks()
{
    auto *dock = new QDockWidget(QStringLiteral("Activity"), this);
    dock->setObjectName(QStringLiteral("activityDock"));
    activityLog = new QPlainTextEdit(dock);
    activityLog->setReadOnly(true);
    // Past 1000 blocks the oldest are dropped, which bounds the log's memory in a long run.
    activityLog->setMaximumBlockCount(1000);
    dock->setWidget(activityLog);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
}

void MainWindow::showProfileRecovery()
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Profile recovery"),
                                config.error + QStringLiteral("\n\nChanges will not be saved in this run."),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::appendActivity(const QString &line)
{
    if (activityLog)
        activityLog->appendPlainText(line);
}

QList<QTabWidget *> MainWindow::tabGroups() const
{
    QList<QTabWidget *> groups;
    for (int i = 0; i < splitter->count(); ++i) {
        if (auto *group = qobject_cast<QTabWidget *>(splitter->widget(i)))
            groups.append(group);
    }
    return groups;
}

SessionPage *MainWindow::current() const
{
    if (!activeGroup)
        return nullptr;
    // A group without tabs has a null current widget, and the cast passes that on as null.
    return dynamic_cast<SessionPage *>(activeGroup->currentWidget());
}

QList<SessionPage *> MainWindow::sessions() const
{
    QList<SessionPage *> pages;
    for (QTabWidget *group : tabGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            if (auto *page = dynamic_cast<SessionPage *>(group->widget(i)))
                pages.append(page);
        }
    }
    return pages;
}

void MainWindow::save(bool force)
{
    // Geometry and dock state enter the document even when the check below returns early; a
    // missing autosave setting counts as on.
    config.root.insert("windowGeometry", QString::fromLatin1(saveGeometry().toBase64()));
    config.root.insert("windowState", QString::fromLatin1(saveState().toBase64()));
    if (!force && !config.globals().value("autosave").toBool(true))
        return;
    if (!config.save())
        QMessageBox::warning(this, QStringLiteral("Save settings"), config.error);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    save(false);
    for (SessionPage *page : sessions())
        page->disconnectSession();
    event->accept();
}
