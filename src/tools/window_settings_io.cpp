#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "tools/settings_import.h"

void MainWindow::exportSettings()
{
    settingsExport(config, this);
}

void MainWindow::importSettings()
{
    SettingsImportHooks hooks;
    hooks.confirm = [this](const QString &text, std::function<void(bool)> answered) {
        askWhetherToGoOn(this, config.globals().value("confirmClose").toBool(true), text, std::move(answered));
    };
    hooks.imported = [this] {
        save(false);
        refreshTree();
        upcall.refreshCommands();
        upcall.rebuildButtonBar();
    };
    settingsImport(config, this, std::move(hooks));
}
