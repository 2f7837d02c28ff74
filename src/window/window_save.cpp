#include "window/window.h"

#include "app/settings_writer.h"
#include "dialogs/owned_dialogs.h"
#include "session/session.h"
#include "session/transport.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>

QJsonObject MainWindow::workspace() const
{
    QJsonArray groups;
    QJsonArray sizes;
    const QList<int> paneSizes = splitter->sizes();
    for (QTabWidget *group : tabGroups()) {
        QJsonArray tabs;
        int active = -1;
        bool heldTool = false;
        for (int i = 0; i < group->count(); ++i) {
            auto *page = dynamic_cast<SessionPage *>(group->widget(i));
            // A tool started again would run without the arguments it was given, such
            // as a key generator that then writes the default key.
            if (!page || page->runsTool()) {
                heldTool = heldTool || page;
                if (i == group->currentIndex())
                    active = int(tabs.size()) - 1;
                continue;
            }
            if (i == group->currentIndex())
                active = int(tabs.size());
            const QString id = page->profile.value("id").toString();
            const bool saved = !id.isEmpty() && !config.session(id).isEmpty();
            const bool connected = page->transport && page->transport->running && page->transport->ready;
            tabs.append(QJsonObject{{"profile", page->profile}, {"savedId", saved ? id : QString()},
                                    {"connected", connected}});
        }
        // A pane that only held tools is left out with its size, as if it were closed.
        if (heldTool && tabs.isEmpty())
            continue;
        if (active < 0 && !tabs.isEmpty())
            active = 0;
        groups.append(QJsonObject{{"tabs", tabs}, {"active", active},
                                  {"broadcast", group->property("broadcast").toBool()}});
        if (const int pane = splitter->indexOf(group); pane >= 0 && pane < paneSizes.size())
            sizes.append(paneSizes.at(pane));
    }
    return QJsonObject{
        {"groups", groups},
        {"orientation", splitter->orientation() == Qt::Horizontal ? "horizontal" : "vertical"},
        {"sizes", sizes},
        {"geometry", QString::fromLatin1(saveGeometry().toBase64())},
    };
}

bool MainWindow::autosaveSkips(bool force)
{
    // Without "autosave" only a forced save writes. A profile kept read-only says so only
    // when a save is asked for: every change would otherwise ask, and the title already
    // says nothing is saved.
    if (force || (!loadFailed && config.globals().value("autosave").toBool(true)))
        return false;
    keepWindowLayout();
    return true;
}

void MainWindow::saveUnattended()
{
    if (autosaveSkips(false))
        return;
    if (QString error; !saveNow(error))
        statusBar()->showMessage(error, 10000);
}

void MainWindow::save(bool force)
{
    // A large document's text alone takes longer than a turn of the window should: it
    // is written away from it, in order, and what the write says comes back here.
    if (!force && !loadFailed && !config.noSave && SettingsWriter::large(config.root)) {
        if (autosaveSkips(false))
            return;
        keepWindowLayout();
        settingsWriter->post(config);
        return;
    }
    saveWarned(force);
}

void MainWindow::savedAside(bool saved, const QString &error, const QJsonObject &written)
{
    if (saved) {
        saveProblem.clear();
        savedSettings = exportedObject(written);
    } else if (saveProblem != error) {
        saveProblem = error;
        showNotice(this, QMessageBox::Warning, QStringLiteral("Save settings"), error);
    }
    showSaveState();
}

QMessageBox *MainWindow::saveWarned(bool force)
{
    if (autosaveSkips(force))
        return nullptr;
    if (QString error; !saveNow(error))
        return showNotice(this, QMessageBox::Warning, QStringLiteral("Save settings"),
                          loadFailed ? error + QStringLiteral("\nYour changes are offered for export when the window closes.")
                                     : error);
    return nullptr;
}

bool MainWindow::saveNow(QString &error)
{
    keepWindowLayout();
    // What is on its way to the file goes first: this save is the later one.
    settingsWriter->wait(config);
    if (loadFailed) {
        error = QStringLiteral("Settings are not saved: %1 could not be loaded and is kept as it was. %2")
                    .arg(config.settingsPath(), loadError);
        return false;
    }
    const bool saved = config.save();
    if (saved) {
        saveProblem.clear();
        savedSettings = exportedObject(config.root);
    } else {
        saveProblem = config.error;
        error = config.error;
    }
    showSaveState();
    return saved;
}

void MainWindow::keepWindowLayout()
{
    config.setWindowLayout(QString::fromLatin1(saveGeometry().toBase64()), QString::fromLatin1(saveState(0).toBase64()),
                           workspace());
}

void MainWindow::showSaveState()
{
    const bool notSaving = loadFailed || !saveProblem.isEmpty();
    setWindowTitle(notSaving ? QStringLiteral("Corvaso Terminal — settings not saved")
                             : QStringLiteral("Corvaso Terminal"));
}

bool MainWindow::exportBeforeCloseWanted() const
{
    return (loadFailed || !saveProblem.isEmpty()) && exportedObject(config.root) != savedSettings;
}

void MainWindow::offerExportBeforeClose(std::function<void()> proceed)
{
    // Asked again after every way the export can fail, until it is written, refused or cancelled.
    const auto again = [this, proceed] { offerExportBeforeClose(proceed); };
    const auto tellAndAskAgain = [this, again](const QString &text) {
        QMessageBox *notice = showNotice(this, QMessageBox::Warning, QStringLiteral("Export settings"), text);
        QObject::connect(notice, &QDialog::finished, this, again);
    };
    QMessageBox *box = askQuestion(
        this, QStringLiteral("Save settings"),
        QStringLiteral("Your changes to the settings are not saved. Export them to a file before closing?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
        [this, proceed, again, tellAndAskAgain](QMessageBox::StandardButton answer) {
            if (answer == QMessageBox::No)
                return proceed();
            if (answer != QMessageBox::Yes)
                return;
            askFileToSave(
                this, QStringLiteral("Export settings"), QDir::home().filePath("corvaso-settings.json"),
                [this, proceed, again, tellAndAskAgain](const QString &path) {
                    if (path.isEmpty())
                        return again();
                    // The profile's own file is the one thing an export must not replace.
                    const QString chosen = QFileInfo(path).canonicalFilePath();
                    if (!chosen.isEmpty() && chosen == QFileInfo(config.settingsPath()).canonicalFilePath())
                        return tellAndAskAgain(QStringLiteral("Choose another file: %1 is this profile's settings "
                                                              "file, which is kept as it was.")
                                                   .arg(path));
                    if (config.exportFile(path, {}))
                        return proceed();
                    tellAndAskAgain(config.error);
                },
                QStringLiteral("JSON (*.json);;XML (*.xml)"));
        });
    box->setDefaultButton(QMessageBox::Yes);
}
