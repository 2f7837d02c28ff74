/*
 * Writes a desktop file that opens one saved session. The selected tree row gives the session, its
 * name gives a proposed path, and the file chooser's answer starts the writing. The answer arrives
 * later through a callback, so the session is looked up a second time there. Problems are told in
 * a notice, success in the status bar.
 */
#include "window/window.h"

#include "app/launch.h"
#include "dialogs/owned_dialogs.h"
#include "sessions/session_manager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTreeWidget>

namespace {

// The session name as a file name: characters that file systems or desktops refuse become "_".
QString shortcutFileName(const QString &name)
{
    static const QString refused = QStringLiteral("\\/:*?\"<>|");
    QString result = name;
    // Replaces one character by one, so "a/b:c" becomes "a_b_c.desktop". Codes below 32 are
    // control characters.
    for (QChar &c : result) {
        if (c.unicode() < 32 || refused.contains(c))
            c = QLatin1Char('_');
    }
    return result + QStringLiteral(".desktop");
}

QString shortcutFolder()
{
    // Qt may name a desktop folder that does not exist, hence the directory check before the home
    // folder takes over.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return !desktop.isEmpty() && QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
}

} // namespace

void SessionManager::createSessionShortcut()
{
    const Config &config = window.config;
    const QString title = QStringLiteral("Session shortcut");
    const QList<QTreeWidgetItem *> items = window.sessionTree->selectedItems();
    if (items.size() != 1) {
        showNotice(&window, QMessageBox::Information, title,
                   QStringLiteral("Select one saved session in the Sessions pane first."));
        return;
    }
    // A folder's key finds no record here, so the empty result is what tells a folder from a
    // session.
    const QJsonObject session = config.session(items.first()->data(0, Qt::UserRole).toString());
    if (session.isEmpty()) {
        showNotice(&window, QMessageBox::Information, title, QStringLiteral("Choose a saved session rather than a folder."));
        return;
    }

    const QString proposed =
        QDir(shortcutFolder()).filePath(shortcutFileName(session.value("name").toString()));
    // The session is found again by id when the chooser is answered, with its name as it is then.
    askFileToSave(
        &window, QStringLiteral("Create saved-session shortcut"), proposed,
        [this, title, id = session.value("id").toString()](QString path) {
            if (path.isEmpty())
                return;
            const QJsonObject now = window.config.session(id);
            if (now.isEmpty()) {
                showNotice(&window, QMessageBox::Information, title,
                           QStringLiteral("The saved session was removed meanwhile."));
                return;
            }
            // The chooser may return a name without the extension. The test ignores case, so
            // "x.DESKTOP" stays as typed.
            if (!path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
                path += QStringLiteral(".desktop");
            QString error;
            // The id goes in beside the name, as the name can change later.
            if (!writeSessionShortcut(path, QCoreApplication::applicationFilePath(), window.config.dir, id,
                                      now.value("name").toString(), error)) {
                showNotice(&window, QMessageBox::Warning, title, error);
                return;
            }
            window.statusBar()->showMessage(QStringLiteral("Saved session shortcut: ") + path, 6000);
        },
        QStringLiteral("Session shortcut (*.desktop)"));
}
