#pragma once
// Answers the modal dialogs that a window operation opens. A repeating timer runs
// inside their event loops, so the operation can be called plainly from the test.
#include "sessions/field_editor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

struct ModalAnswers {
    QStringList boxes;                                  // "title|text" of each message box, in order
    QMessageBox::StandardButton button = QMessageBox::Yes;  // the answer to questions
    std::function<bool(FieldEditor &)> form;            // fills the form; true presses OK, false cancels
    std::function<void(QFileDialog &)> file;            // answers a file chooser; unset cancels it
    int formsSeen = 0;
    int filesSeen = 0;
    QTimer timer;

    ModalAnswers()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { poll(); });
        timer.start();
    }

    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            QAbstractButton *chosen = box->button(button);
            (chosen ? chosen : box->button(QMessageBox::Ok))->click();
        } else if (auto *chooser = qobject_cast<QFileDialog *>(modal)) {
            ++filesSeen;
            if (file)
                file(*chooser);
            else
                chooser->reject();
        } else if (auto *editor = dynamic_cast<FieldEditor *>(modal)) {
            ++formsSeen;
            if (form && form(*editor))
                editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            else
                editor->reject();
        }
    }
};
