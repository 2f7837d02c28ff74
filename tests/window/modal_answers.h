/*
 * Answers modal dialogs that block the code under test. arm() queues one fill per expected dialog
 * and starts a timer; the dialog's own event loop then runs poll(), which records the active modal
 * widget and hands it to the next fill. So arm() has to come before the action that opens the
 * first dialog, and fills are used strictly in order.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

// Fills the modal dialogs an action opens, one after another, from a zero-timer, as a
// user would, and records what each showed. Polling ends when this object goes.
struct ModalAnswers {
    struct Shown {
        QString title;
        QString text;   // a message box's text or an input dialog's label
        bool hidden = false;  // the input was echoed as a password
    };
    using Fill = std::function<void(QWidget *)>;

    QList<Shown> shown;

    void arm(QList<Fill> fills)
    {
        pending = std::move(fills);
        clock.start();
        QTimer::singleShot(0, &owner, [this] { poll(); });
    }

    // True once each fill was handed a dialog, whether or not it was of the kind the fill expects.
    bool done() const { return pending.isEmpty(); }

    static Fill type(const QString &text)
    {
        return [text](QWidget *widget) {
            auto *input = qobject_cast<QInputDialog *>(widget);
            if (!input)
                return;
            input->setTextValue(text);
            input->accept();
        };
    }

    static Fill cancel()
    {
        return [](QWidget *widget) {
            if (auto *dialog = qobject_cast<QDialog *>(widget))
                dialog->reject();
        };
    }

    static Fill press(QMessageBox::StandardButton button)
    {
        return [button](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box)
                return;
            // A box without that button is closed with the button's value as its result code.
            if (QAbstractButton *chosen = box->button(button))
                chosen->click();
            else
                box->done(button);
        };
    }

    static Fill chooseFile(const QString &path)
    {
        return [path](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog)
                return;
            dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->accept();  // public in QDialog, checks the choice
        };
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // A dialog can stay active for several polls; `handled` keeps it from using up a second
        // fill. As a QPointer it turns null when the dialog is deleted, so a new one at the same
        // address still counts as new.
        if (modal && modal != handled && !pending.isEmpty()) {
            handled = modal;
            // Recorded before the fill runs, because the fill may close the dialog.
            Shown seen{modal->windowTitle(), {}, false};
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                seen.text = box->text();
            if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                seen.text = input->labelText();
                seen.hidden = input->textEchoMode() == QLineEdit::Password;
            }
            shown.append(seen);
            pending.takeFirst()(modal);
        }
        // The 10 seconds run from arm() and cover the whole series, not each dialog.
        if (!pending.isEmpty() && clock.elapsed() < 10000)
            QTimer::singleShot(10, &owner, [this] { poll(); });
    }

    QObject owner;
    QList<Fill> pending;
    QPointer<QWidget> handled;
    QElapsedTimer clock;
};
