#include "window/window.h"

#include "app/bbslist.h"
#include "dialogs/owned_dialogs.h"
#include "tools/bbs_list_dialog.h"
#include "tools/bbs_list_import.h"
#include "window/trust_question.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

#include <algorithm>

namespace {

const QString importTitle = QStringLiteral("Import BBS list");

// What the user chose in the list dialog: the file's entries, not records of ours.
struct ListChoice {
    QString fileName;
    QList<QJsonObject> entries;
    QString folder;
    bool passwords = false;
};

void tellProblems(MainWindow *window, const QStringList &problems)
{
    if (!problems.isEmpty())
        showNotice(window, QMessageBox::Warning, importTitle, problems.join(QLatin1Char('\n')));
}

// Made onto the document as it is now, so that sessions a script or a sync added or
// removed meanwhile stay as they are and names are free in the folder then; what
// the gate holds is asked about, and a Yes makes it again, asking once more only
// when the document as it is by then makes the list do more than was shown.
void importChosen(MainWindow *window, const ListChoice &choice, const QStringList &trusted)
{
    BbsListStaged staged = bbsListStage(window->config, choice.entries, choice.folder, choice.passwords);
    const bool shown = std::all_of(staged.held.begin(), staged.held.end(),
                                   [&trusted](const QString &line) { return trusted.contains(line); });
    if (!shown) {
        for (BbsListBoard &board : staged.boards)
            board.password.fill(QChar(0));
        askTrust(window, importTitle,
                 choice.fileName + QStringLiteral(" would change what your sessions do here:\n• ")
                     + staged.held.join(QStringLiteral("\n• "))
                     + QStringLiteral("\n\nOnly import it if you trust where this list came from."),
                 [window, choice, held = staged.held](bool yes) {
                     if (yes)
                         importChosen(window, choice, held);
                 },
                 QMessageBox::Warning);
        return;
    }
    window->config.root = staged.config.root;
    window->save(false);
    window->refreshTree();
    window->statusBar()->showMessage(QString::number(staged.boards.size())
                                         + QStringLiteral(" BBS session(s) imported into folder ") + choice.folder
                                         + QLatin1Char('.'),
                                     10000);
    bbsListStorePasswords(window->config, staged.boards, window,
                          [window, problems = staged.problems](const QStringList &passwordProblems) {
                              window->save(false);
                              tellProblems(window, problems + passwordProblems);
                          });
}

void importFile(MainWindow *window, const QString &path)
{
    QByteArray bytes;
    if (!bbsListRead(path, bytes)) {
        showNotice(window, QMessageBox::Warning, importTitle, QStringLiteral("Could not read ") + path + QLatin1Char('.'));
        return;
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
        QMessageBox *box = showNotice(window, QMessageBox::Information, importTitle, text);
        box->setTextFormat(Qt::PlainText);  // section names come from the file
        return;
    }
    openForm<BbsListDialog>(window, new BbsListDialog(entries, fileName, warnings, window),
                            [window, fileName](BbsListDialog &dialog) {
                                importChosen(window,
                                             ListChoice{fileName, dialog.chosen(), dialog.folder(),
                                                        dialog.withPasswords()},
                                             {});
                            });
}

} // namespace

void MainWindow::importBbsList(const QString &given)
{
    if (!given.isEmpty())
        return importFile(this, given);
    askFilesToOpen(
        this, importTitle, QDir::homePath(), false,
        [this](const QStringList &chosen) {
            if (!chosen.isEmpty())
                importFile(this, chosen.first());
        },
        QStringLiteral("SyncTERM BBS list (*.lst);;All files (*)"));
}
