#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "sessions/field_editor.h"
#include "tools/key_generation.h"

#include <QFileInfo>
#include <QStatusBar>

// The form is answered later; the key file is looked at only then, so a key made
// meanwhile under that name is refused all the same.
void MainWindow::keyTools()
{
    const QString title = QStringLiteral("Generate SSH key");
    auto *form = new FieldEditor(title, keygenFields(), keygenStartValues(), this);
    openForm<FieldEditor>(this, form, [this, title](FieldEditor &answered) {
        const QJsonObject values = answered.values();
        const QString path = values.value("file").toString();
        if (path.isEmpty())
            return;
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            showNotice(this, QMessageBox::Warning, QStringLiteral("Key exists"),
                       QStringLiteral("Choose a new filename. Existing private keys will not be overwritten."));
            return;
        }
        QString error;
        if (!keygenPrepareFolder(path, error)) {
            showNotice(this, QMessageBox::Warning, title, error);
            return;
        }
        launchTool(QStringLiteral("ssh-keygen"), keygenArguments(values));
        statusBar()->showMessage(QStringLiteral("Choose the key passphrase in the new terminal tab."), 8000);
    });
}
