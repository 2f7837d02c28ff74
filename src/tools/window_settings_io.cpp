#include "window/window.h"

#include "tools/settings_import.h"
#include "tools/tools_controller.h"

void MainWindow::exportSettings()
{
    settingsExport(config, this);
}

void MainWindow::importSettings()
{
    SettingsImport import(config, this);
    import.confirm = [this](const QString &text) { return confirm(text); };
    toolsController->holdSync(true);
    const bool kept = import.run();
    toolsController->holdSync(false);
    if (!kept)
        return;
    save(false);
    refreshTree();
    upcall.refreshCommands();
    upcall.rebuildButtonBar();
}
