#include "window/window.h"

#include "dialogs/owned_dialogs.h"
#include "sessions/field_editor.h"
#include "tools/key_generation.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

// The form is answered later; the file is judged as it is then.
void MainWindow::keyTools()
{
    auto *form = new FieldEditor(QStringLiteral("Generate SSH key"), keygenFields(), keygenStartValues(), this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    QObject::connect(form, &QDialog::accepted, this, [this, form] {
        const QJsonObject values = form->values();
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
            showNotice(this, QMessageBox::Warning, QStringLiteral("Generate SSH key"), error);
            return;
        }
        launchTool(QStringLiteral("ssh-keygen"), keygenArguments(values));
        statusBar()->showMessage(QStringLiteral("Choose the key passphrase in the new terminal tab."), 8000);
    });
    form->open();
}
