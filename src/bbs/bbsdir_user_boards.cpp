/*
 * Reads and stores the directory entries whose source is "manual", through two functions installed
 * in the application's board store. Both look first for an open directory window of the same
 * profile; a store goes through that window, and a read takes its entries once they are loaded.
 * Otherwise they load the directory from its file, and a failure comes back as false with the
 * directory's own error text.
 */
#include "bbs/bbsdir_user_boards.h"

#include "app/user_boards.h"
#include "bbs/bbsdir_dialog.h"

#include <QApplication>
#include <QPointer>

namespace {

// The directory a window shows for the profile `dir`: while it lives it is the
// only working copy, and its next save would replace what was written beside it.
BbsDirectoryDialog *shownDirectory(const QString &dir)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<BbsDirectoryDialog *>(widget);
        if (dialog && dialog->directory.dir == dir)
            return dialog;
    }
    return nullptr;
}

QJsonArray ownEntries(const BbsEntries &entries)
{
    QJsonArray own;
    for (const BbsRecord &record : entries) {
        if (record.text(BbsField::Source) == QLatin1String("manual"))
            own.append(record.toJson());
    }
    return own;
}

bool readBoards(const QString &dir, QJsonArray &boards, QString &error)
{
    BbsDirectoryDialog *dialog = shownDirectory(dir);
    // A window that is still loading has no full list yet, so the file is read instead.
    if (dialog && !dialog->isLoading()) {
        boards = ownEntries(dialog->directory.entries);
        return true;
    }
    BbsDirectory directory(dir);
    if (!directory.load()) {
        error = directory.error;
        return false;
    }
    boards = ownEntries(directory.entries);
    return true;
}

bool storeBoards(const QString &dir, const QJsonArray &boards, QString &error)
{
    if (BbsDirectoryDialog *dialog = shownDirectory(dir)) {
        // The merge may run after this function has returned, so the boards are captured by value
        // and the window through a QPointer, which is null once it is destroyed.
        dialog->whenLoaded([dialog = QPointer<BbsDirectoryDialog>(dialog), boards] {
            if (!dialog)
                return;
            for (const QJsonValue &board : boards)
                dialog->directory.put(board.toObject());
            dialog->refresh();
            dialog->saveLater();
        });
        return true;
    }
    BbsDirectory directory(dir);
    if (!directory.load()) {
        error = directory.error;
        return false;
    }
    for (const QJsonValue &board : boards)
        directory.put(board.toObject());
    if (!directory.save()) {
        error = directory.error;
        return false;
    }
    return true;
}

} // namespace

void bbsInstallUserBoards()
{
    userBoardStore() = UserBoardStore{readBoards, storeBoards};
}
