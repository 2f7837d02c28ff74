#include "window/window.h"

#include "sessions/field_editor.h"
#include "tools/key_generation.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

void MainWindow::keyTools()
{
    FieldEditor form(QStringLiteral("Generate SSH key"), keygenFields(), keygenStartValues(), this);
    if (form.exec() != QDialog::Accepted)
        return;
    const QJsonObject values = form.values();
    const QString path = values.value("file").toString();
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        QMessageBox::warning(this, QStringLiteral("Key exists"),
                             QStringLiteral("Choose a new filename. Existing private keys will not be overwritten."));
        return;
    }
    QString error;
    if (!keygenPrepareFolder(path, error)) {
        QMessageBox::warning(this, QStringLiteral("Generate SSH key"), error);
        return;
    }
    launchTool(QStringLiteral("ssh-keygen"), keygenArguments(values));
    statusBar()->showMessage(QStringLiteral("Choose the key passphrase in the new terminal tab."), 8000);
}
