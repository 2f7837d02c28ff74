/*
 * Starts the settings export and import. The import gets three callbacks: one asks the user, one
 * saves and redraws the window after an import, one passes the hold on sync to the tools
 * controller.
 */
#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "tools/settings_import.h"
#include "tools/tools_controller.h"

#include <QPointer>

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
    // The import ends when its last dialog goes, which may be with the window.
    hooks.holdSync = [tools = QPointer<ToolsController>(toolsController.get())](bool held) {
        // Null once the controller is destroyed, so a late call does nothing.
        if (tools)
            tools->holdSync(held);
    };
    settingsImport(config, this, std::move(hooks));
}
