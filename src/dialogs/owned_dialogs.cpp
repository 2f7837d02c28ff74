/*
 * Shows window-modal dialogs without blocking: a function opens its dialog and returns, and the
 * answer comes later through a callback. The callback is connected with the owner as context, so
 * destroying the owner cancels it. Refusals differ: the file choosers report an empty result, the
 * text and item inputs stay silent, and the yes-or-no helpers either stay silent or report false.
 * A returned pointer is for use while the dialog is open, since the dialog deletes itself on
 * closing.
 */
#include "dialogs/owned_dialogs.h"

#include <QFileInfo>
#include <QInputDialog>

namespace {

// Deleted once closed; its answer is delivered through `owner`, so a gone owner
// hears nothing, and as the owner's child it goes when the owner does.
template <class Dialog> Dialog *ownedBy(Dialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

} // namespace

QFileDialog *askFilesToOpen(QWidget *owner, const QString &title, const QString &folder, bool several,
                            std::function<void(const QStringList &)> chosen, const QString &filter)
{
    auto *dialog = ownedBy(new QFileDialog(owner, title, folder, filter));
    dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Cancelling also calls back, with an empty list, so the caller can tell that the choice is
    // over.
    QObject::connect(dialog, &QDialog::finished, owner, [dialog, chosen = std::move(chosen)](int result) {
        chosen(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    dialog->open();
    return dialog;
}

// The chooser's own question about replacing a file would run in a nested loop
// inside the chooser, so it is asked here the same way, and No opens the chooser again.
QFileDialog *askFileToSave(QWidget *owner, const QString &title, const QString &proposed,
                           std::function<void(const QString &)> chosen, const QString &filter)
{
    auto *dialog = ownedBy(new QFileDialog(owner, title, proposed, filter));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    // `chosen` is copied, not moved, because a No has to pass it on to another chooser.
    QObject::connect(dialog, &QDialog::finished, owner, [owner, dialog, title, chosen, filter](int result) {
        const QString path = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        // A cancel or a name not yet in use ends here; only an existing file needs the question.
        if (path.isEmpty() || !QFileInfo::exists(path))
            return chosen(path);
        // The box belongs to the owner, as the chooser is closing and would take a child with it.
        auto *box = ownedBy(new QMessageBox(
            QMessageBox::Warning, title,
            QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
            QMessageBox::Yes | QMessageBox::No, owner));
        box->setDefaultButton(QMessageBox::No);
        QObject::connect(box, &QDialog::finished, owner, [owner, box, title, path, chosen, filter](int) {
            // Closing the box counts as No. The chooser comes back with the same path proposed,
            // and this repeats until Yes, an unused name or a cancel.
            if (box->standardButton(box->clickedButton()) == QMessageBox::Yes)
                chosen(path);
            else
                askFileToSave(owner, title, path, chosen, filter);
        });
        box->open();
    });
    dialog->open();
    return dialog;
}

QMessageBox *askQuestion(QWidget *owner, const QString &title, const QString &text,
                         QMessageBox::StandardButtons buttons,
                         std::function<void(QMessageBox::StandardButton)> answered)
{
    auto *box = ownedBy(new QMessageBox(QMessageBox::Question, title, text, buttons, owner));
    // The handler may still read the box, because deletion on close is deferred until control is
    // back in the event loop.
    QObject::connect(box, &QDialog::finished, owner, [box, answered = std::move(answered)](int) {
        answered(box->standardButton(box->clickedButton()));
    });
    box->open();
    return box;
}

QMessageBox *showNotice(QWidget *owner, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = ownedBy(new QMessageBox(icon, title, text, QMessageBox::Ok, owner));
    box->open();
    return box;
}

QInputDialog *askText(QWidget *owner, const QString &title, const QString &label, QLineEdit::EchoMode echo,
                      const QString &text, std::function<void(const QString &)> typed)
{
    auto *dialog = ownedBy(new QInputDialog(owner));
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextEchoMode(echo);
    dialog->setTextValue(text);
    // An accepted empty text does call `typed`, with an empty string; a cancel calls nothing, so
    // the two can be told apart.
    QObject::connect(dialog, &QDialog::finished, owner, [dialog, typed = std::move(typed)](int result) {
        if (result == QDialog::Accepted)
            typed(dialog->textValue());
    });
    dialog->open();
    return dialog;
}

QInputDialog *askItem(QWidget *owner, const QString &title, const QString &label, const QStringList &items,
                      bool editable, std::function<void(const QString &)> picked)
{
    auto *dialog = ownedBy(new QInputDialog(owner));
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setComboBoxItems(items);
    // The first item is preselected; value(0) gives an empty string for an empty list.
    dialog->setTextValue(items.value(0));
    dialog->setComboBoxEditable(editable);
    QObject::connect(dialog, &QDialog::finished, owner, [dialog, picked = std::move(picked)](int result) {
        if (result == QDialog::Accepted)
            picked(dialog->textValue());
    });
    dialog->open();
    return dialog;
}

void askToGoOn(QWidget *owner, bool asking, const QString &text, std::function<void()> yes)
{
    // With nothing to ask, `yes` runs before this returns; otherwise it runs later, so callers
    // must cope with both orders.
    if (!asking)
        return yes();
    QMessageBox *box = askQuestion(owner, QStringLiteral("Corvaso Terminal"), text, QMessageBox::Yes | QMessageBox::No,
                                   [yes = std::move(yes)](QMessageBox::StandardButton answer) {
                                       if (answer == QMessageBox::Yes)
                                           yes();
                                   });
    // The box is already open, but the user's answer can't arrive before control returns to the
    // event loop, so the default can still be set here.
    box->setDefaultButton(QMessageBox::No);
}

void askWhetherToGoOn(QWidget *owner, bool asking, const QString &text, std::function<void(bool yes)> answered)
{
    // Unlike askToGoOn, this also reports a No, as false.
    if (!asking)
        return answered(true);
    QMessageBox *box = askQuestion(owner, QStringLiteral("Corvaso Terminal"), text, QMessageBox::Yes | QMessageBox::No,
                                   [answered = std::move(answered)](QMessageBox::StandardButton answer) {
                                       answered(answer == QMessageBox::Yes);
                                   });
    box->setDefaultButton(QMessageBox::No);
}
