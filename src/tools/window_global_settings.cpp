#include "window/window.h"

#include "app/commands.h"
#include "sessions/field_editor.h"

#include <QAction>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>

// Only what the window shows at once is applied here; every other global
// setting is read where it is used, at its next use.
void MainWindow::globalSettings()
{
    FieldEditor form(QStringLiteral("Global settings"), fieldsWithBars(globalFields(), config, true),
                     config.globals(), this);
    if (form.exec() != QDialog::Accepted)
        return;
    config.setGlobals(form.values());

    const QString theme = config.globals().value("theme").toString(QStringLiteral("System"));
    applyApplicationTheme(theme);
    for (const QString &name : {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")}) {
        if (auto *choice = findChild<QAction *>(QStringLiteral("themeChoice_") + name))
            choice->setChecked(theme == name);
    }
    save(false);

    const QTabWidget::TabPosition position =
        config.globals().value("tabsBottom").toBool() ? QTabWidget::South : QTabWidget::North;
    for (int i = 0; i < splitter->count(); ++i) {
        if (auto *group = qobject_cast<QTabWidget *>(splitter->widget(i)))
            group->setTabPosition(position);
    }
    refreshTree();
    upcall.rebuildButtonBar();
    statusBar()->showMessage(QStringLiteral("Global settings saved. Theme applied."), 6000);
}
