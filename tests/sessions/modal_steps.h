#pragma once
// Drives the modal dialogs an operation opens: each step gets the next modal
// widget in turn and must close it. A dialog nobody expected is recorded and
// rejected, so a wrong turn fails the test instead of hanging it.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

struct ModalSteps {
    QList<std::function<void(QWidget *)>> steps;
    QStringList titles;
    QStringList texts;  // the text of each message box, "" for other dialogs

    void arm()
    {
        QTimer::singleShot(0, &guard, [this] { poll(); });
    }

    // A step that answers a message box with `button`.
    static std::function<void(QWidget *)> answer(QMessageBox::StandardButton button)
    {
        return [button](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->button(button)->click();
        };
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal != last) {
            last = modal;
            titles << modal->windowTitle();
            auto *box = qobject_cast<QMessageBox *>(modal);
            texts << (box ? box->text() : QString());
            if (!steps.isEmpty())
                steps.takeFirst()(modal);
            else if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        } else if (!modal) {
            last = nullptr;
        }
        QTimer::singleShot(10, &guard, [this] { poll(); });
    }
    QPointer<QWidget> last;
    QObject guard;
};
