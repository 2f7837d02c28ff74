#include "window/window.h"

#include "api/api_controller.h"
#include "app/settings_writer.h"
#include "app/startup_tabs.h"
#include "commands/commands_controller.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/transport.h"
#include "sessions/session_manager.h"
#include "sshtools/agent.h"
#include "tools/tools_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>

MainWindow::MainWindow(const QString &configDir, bool noSave)
    : config(configDir), commands(std::make_unique<CommandsController>(*this))
{
    api = std::make_unique<ApiController>(*this);
    // Set first: setupUi makes the first tab group, and a group's menu and close
    // button reach the session and tool subsystems above the shell.
    upcall.tabMenu = [this](QTabWidget *group, const QPoint &position) { tabMenu(group, position); };
    upcall.closeSession = [this](SessionPage *page, bool force) { closeSession(page, force); };
    upcall.refreshCommands = [this] { refreshCommands(); };
    upcall.rebuildButtonBar = [this] { rebuildButtonBar(); };
    upcall.commandKey = [this](QKeyEvent *event) { return commands->commandKey(event); };
    upcall.executeAction = [this](SessionPage *page, const QString &type, const QString &value,
                                  const QString &arguments) { executeAction(page, type, value, arguments); };
    SessionManager::Tools sessionTools;
    sessionTools.sftpBrowser = [this](QJsonObject session) { sftpBrowser(std::move(session)); };
    sessionTools.copyPublicKey = [this](QJsonObject session, const QString &keyPath) {
        copyPublicKey(std::move(session), keyPath);
    };
    sessionManager = std::make_unique<SessionManager>(*this, std::move(sessionTools));

    config.noSave = noSave;
    if (!config.load()) {
        // A profile that cannot be read must never be overwritten with defaults.
        config.noSave = true;
        loadFailed = true;
        loadError = config.error;
    }
    toolsController = std::make_unique<ToolsController>(
        *this, ToolsController::Hooks{[this] { refreshCommands(); }, [this] { rebuildButtonBar(); }});
    savedSettings = exportedObject(config.root);
    settingsWriter = std::make_unique<SettingsWriter>(
        this, [this](bool saved, const QString &error, const QJsonObject &written) { savedAside(saved, error, written); });
    showSaveState();
    resize(1280, 840);
    setMinimumSize(800, 500);

    setupUi();
    setupMenus();
    startApi();
    refreshTree();
    refreshCommands();
    rebuildButtonBar();
    applyApplicationTheme(config.globals().value("theme").toString(QStringLiteral("System")));
    restoreGeometry(QByteArray::fromBase64(config.root.value("windowGeometry").toString().toLatin1()));
    restoreState(QByteArray::fromBase64(config.root.value("windowState").toString().toLatin1()), 0);
    armTimers();

    QObject::connect(qApp, &QApplication::focusChanged, this,
                     [this](QWidget *, QWidget *now) { trackFocus(now); });
    if (loadFailed)
        QTimer::singleShot(0, this, [this] { showProfileRecovery(); });
    QTimer::singleShot(0, this, [this] { runStartupAction(); });
}

void MainWindow::armTimers()
{
    statusTimer.setInterval(1000);
    QObject::connect(&statusTimer, &QTimer::timeout, this, [this] { updateSessions(); });
    statusTimer.start();
    changedTabsTimer.setSingleShot(true);
    QObject::connect(&changedTabsTimer, &QTimer::timeout, this, [this] { refreshChangedTabs(); });
    toolsController->armTimers();
}

MainWindow::~MainWindow()
{
    QObject::disconnect(qApp, nullptr, this, nullptr);
    for (SessionPage *page : sessions()) {
        page->onChanged = nullptr;
        page->onMessage = nullptr;
        page->onCloseRequest = nullptr;
    }
    disconnectAllAtExit();
    Agent::stop();
    toolsController.reset();
}

void MainWindow::showProfileRecovery()
{
    showNotice(this, QMessageBox::Warning, QStringLiteral("Profile recovery"),
               config.error
                   + QStringLiteral("\nThis profile is read-only to preserve the original file. Export "
                                    "recovered settings or start with --config pointing to a new directory."));
}

void MainWindow::runStartupAction()
{
    if (startupOpensLocalShell(config))
        open(localShellRecord(config), true, nullptr);
    for (const QJsonObject &workspace : startupWorkspaces(config))
        restoreWorkspace(workspace);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!closeQuestionsAnswered()) {
        event->ignore();
        return;
    }
    // A log may fail while the questions wait, behind them, or in the last flush.
    QList<QPointer<SessionPage>> logging = closeAnswers.logging;
    for (const QPointer<SessionPage> &page : loggingTabs()) {
        if (!logging.contains(page))
            logging << page;
    }
    QMessageBox *saveWarning = closeAnswers.exportOffered ? nullptr : prepareClose();
    if (!closeAnswers.exportOffered && exportBeforeCloseWanted()) {
        event->ignore();
        const auto offer = [this] {
            offerExportBeforeClose([this] {
                closeAnswers.exportOffered = true;
                closeAnswers.resumed = true;
                QTimer::singleShot(0, this, [this] { close(); });
            });
        };
        // The export is offered once the user has read why the save failed.
        if (saveWarning)
            connect(saveWarning, &QDialog::finished, this, offer);
        else
            offer();
        return;
    }
    finishClose();
    // Said while the window is still there: its own message would go with it.
    if (const QStringList lost = lostLogs(logging); !lost.isEmpty()) {
        // Nested: the run ends with this window, so a box that did not wait would never be read.
        QMessageBox::warning(this, QStringLiteral("Session log"),
                             QStringLiteral("The last output of these session logs could not be written:\n")
                                 + lost.join(QLatin1Char('\n')));
    }
    event->accept();
}

void MainWindow::closeWithoutQuestions()
{
    // Every event loop ends first: a dialog open now, or a warning that saving shows,
    // returns at once instead of holding the end of the run.
    QCoreApplication::exit(0);
    prepareClose();
    disconnectAllAtExit();
    stopTftp();
}

QMessageBox *MainWindow::prepareClose()
{
    dockAll();
    for (const QPointer<QMainWindow> &window : detachedWindows) {
        if (window)
            window->close();
    }
    return saveWarned(false);
}

void MainWindow::finishClose()
{
    disconnectAll();
    stopTftp();
}
