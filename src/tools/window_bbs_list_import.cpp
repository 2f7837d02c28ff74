#include "window/window.h"

#include "app/bbslist.h"
#include "tools/bbs_list_dialog.h"
#include "tools/bbs_list_import.h"
#include "window/trust_question.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

int MainWindow::importBbsList(const QString &given)
{
    const QString title = QStringLiteral("Import BBS list");
    QString path = given;
    if (path.isEmpty())
        path = QFileDialog::getOpenFileName(this, title, QDir::homePath(),
                                            QStringLiteral("SyncTERM BBS list (*.lst);;All files (*)"));
    if (path.isEmpty())
        return 0;
    QByteArray bytes;
    if (!bbsListRead(path, bytes)) {
        QMessageBox::warning(this, title, QStringLiteral("Could not read ") + path + QStringLiteral("."));
        return 0;
    }
    QStringList warnings;
    const QList<QJsonObject> entries = parseSyncTermList(bytes, &warnings);
    const QString fileName = QFileInfo(path).fileName();
    if (entries.isEmpty()) {
        QString text = QStringLiteral("No BBS entries were found in ") + fileName;
        // A box grows with its text: past a screenful its button would be out of reach.
        constexpr qsizetype shownWarnings = 20;
        if (!warnings.isEmpty())
            text += QStringLiteral("\n\n") + warnings.mid(0, shownWarnings).join(QLatin1Char('\n'));
        if (warnings.size() > shownWarnings)
            text += QStringLiteral("\n… and %1 more.").arg(warnings.size() - shownWarnings);
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);  // section names come from the file
        box.exec();
        return 0;
    }

    BbsListDialog dialog(entries, fileName, warnings, this);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    QStringList problems;
    const QString folder = dialog.folder();
    const auto trust = [this, &title, &fileName](const QStringList &held) {
        return trustQuestion(this, title,
                             fileName + QStringLiteral(" would change what your sessions do here:\n• ")
                                 + held.join(QStringLiteral("\n• "))
                                 + QStringLiteral("\n\nOnly import it if you trust where this list came from."),
                             QMessageBox::Warning);
    };
    const int count = bbsListSave(config, dialog.chosen(), folder, dialog.withPasswords(), problems, trust);
    save(false);
    refreshTree();
    statusBar()->showMessage(QString::number(count) + QStringLiteral(" BBS session(s) imported into folder ") + folder
                                 + QLatin1Char('.'),
                             10000);
    if (!problems.isEmpty())
        QMessageBox::warning(this, title, problems.join(QLatin1Char('\n')));
    return count;
}
