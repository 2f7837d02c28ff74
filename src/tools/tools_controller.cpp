/*
 * Sets the default sync intervals in milliseconds and arms the timers that drive syncing and
 * update checks.
 */
#include "tools/tools_controller.h"

#include "window/window.h"

#include <QGuiApplication>
#include <QTimer>

int ToolsController::syncPollMs = 3000;
int ToolsController::firstSyncMs = 2000;
int ToolsController::syncEveryMs = 30000;

ToolsController::ToolsController(MainWindow &window, Hooks hooks) : window(window), hooks(std::move(hooks)) {}

ToolsController::~ToolsController() = default;

void ToolsController::armTimers()
{
    // The controller is parent and context of the timers, so none fires after it is gone.
    auto *syncTimer = new QTimer(this);
    syncTimer->setInterval(syncPollMs);
    QObject::connect(syncTimer, &QTimer::timeout, this, [this] { syncPoll(); });
    syncTimer->start();
    // syncPoll reads this clock, so it must run even before a first merge restarts it.
    sinceLastSync.start();
    QTimer::singleShot(firstSyncMs, this, [this] { syncNow(true); });

    // Automated and headless runs never ask the update server.
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    if (!offscreen && qEnvironmentVariableIsEmpty("CORVASO_NO_UPDATE_CHECK")) {
        auto *updateTimer = new QTimer(this);
        updateTimer->setInterval(3600000);
        QObject::connect(updateTimer, &QTimer::timeout, this, [this] { checkForUpdates(false); });
        updateTimer->start();
        // The repeating timer first fires after an hour; this brings one check five seconds after
        // arming.
        QTimer::singleShot(5000, this, [this] { checkForUpdates(false); });
    }
}
