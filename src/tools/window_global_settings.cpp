#include "window/window.h"

#include "app/commands.h"
#include "sessions/field_editor.h"

#include <QAction>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>

// Only what the window shows at once is applied here; every other global
// setting is read where it is used, at its next use. The form is answered later:
// what the user changed is laid onto the settings as they are then, so a value
// stored meanwhile (the last script run, a sync) stays.
void MainWindow::globalSettings()
{
    auto *form = new FieldEditor(QStringLiteral("Global settings"), fieldsWithBars(globalFields(), config, true),
                                 config.globals(), this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    QObject::connect(form, &QDialog::accepted, this, [this, form] {
        QJsonObject globals = config.globals();
        const QJsonObject changes = form->changesOnto(globals);
        if (!changes.isEmpty()) {
            for (auto it = changes.begin(); it != changes.end(); ++it)
                globals.insert(it.key(), it.value());
            config.setGlobals(globals);
        }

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
    });
    form->open();
}
