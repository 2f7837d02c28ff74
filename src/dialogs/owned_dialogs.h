#pragma once
// Questions a widget asks without a nested event loop. A dialog run by exec() keeps
// its caller on the stack while anything may happen: a tab whose connection ends
// and closes it, a window that quits. Deleting the asker inside that loop deletes
// the dialog under the loop. These dialogs are children of the widget that asks,
// shown window-modal with open(); the answer comes later through the callback, which
// never runs once the asker is gone, and the asker's end takes the dialog with it.

#include <QFileDialog>
#include <QLineEdit>
#include <QDialog>
#include <QMessageBox>

#include <functional>

class QInputDialog;

// The files chosen, all of them existing; none when the user cancelled. `filter` as
// QFileDialog takes it, "Name (*.ext);;Other (*)".
QFileDialog *askFilesToOpen(QWidget *owner, const QString &title, const QString &folder, bool several,
                            std::function<void(const QStringList &)> chosen, const QString &filter = QString());
// The file to write, `proposed` being a folder or a path; empty when cancelled.
QFileDialog *askFileToSave(QWidget *owner, const QString &title, const QString &proposed,
                           std::function<void(const QString &)> chosen, const QString &filter = QString());
// The button pressed; NoButton when the box was closed otherwise.
QMessageBox *askQuestion(QWidget *owner, const QString &title, const QString &text,
                         QMessageBox::StandardButtons buttons,
                         std::function<void(QMessageBox::StandardButton)> answered);
// A box that only informs: nothing waits for it.
QMessageBox *showNotice(QWidget *owner, QMessageBox::Icon icon, const QString &title, const QString &text);
// The text typed, called only when the user pressed OK.
QInputDialog *askText(QWidget *owner, const QString &title, const QString &label, QLineEdit::EchoMode echo,
                      const QString &text, std::function<void(const QString &)> typed);
// The item picked, called only when the user pressed OK.
QInputDialog *askItem(QWidget *owner, const QString &title, const QString &label, const QStringList &items,
                      bool editable, std::function<void(const QString &)> picked);
// The window's Yes/No question to go on, titled "Corvaso Terminal", No the default,
// asked only while `asking` (the global "confirmClose"); `yes` runs for Yes, and at
// once when nothing is asked.
void askToGoOn(QWidget *owner, bool asking, const QString &text, std::function<void()> yes);
// A form made as a child of `owner`, opened window-modal and deleted once closed;
// `accepted` runs on OK, never once `owner` is gone.
template <class Form> Form *openForm(QWidget *owner, Form *form, std::function<void(Form &)> accepted)
{
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    QObject::connect(form, &QDialog::accepted, owner, [form, accepted = std::move(accepted)] { accepted(*form); });
    form->open();
    return form;
}
// askToGoOn for a caller that also acts on No: `answered` gets true for Yes, and
// runs at once with true when nothing is asked.
void askWhetherToGoOn(QWidget *owner, bool asking, const QString &text, std::function<void(bool yes)> answered);
