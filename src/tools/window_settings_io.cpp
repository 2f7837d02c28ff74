#include "window/window.h"

#include "tools/settings_import.h"

void MainWindow::exportSettings()
{
    settingsExport(config, this);
}

void MainWindow::importSettings()
{
    SettingsImport import(config, this);
    import.confirm = [this](const QString &text) { return confirm(text); };
    if (!import.run())
        return;
    save(false);
    refreshTree();
    upcall.refreshCommands();
    upcall.rebuildButtonBar();
}
