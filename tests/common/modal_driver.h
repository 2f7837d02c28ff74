#pragma once
// Answers the modal dialogs a window operation opens, as a user would: a modal exec() blocks
// the test, so a timer polls QApplication::activeModalWidget() from inside that loop. Each new
// modal widget goes to the next queued step, or once the queue is empty to the first fallback
// step that takes its kind; one no step takes is rejected, so a wrong turn fails instead of
// hanging. Every dialog shown is recorded. Only the newest living driver answers, and polling
// ends with it, so a driver cannot answer a dialog meant for a later one or a later test.
// A dialog still open after openLimitMs, whatever its steps did, fails the test with its
// title and is closed by force, again and again until it is gone: a test never hangs on one.
// Native dialogs are switched off, since their widget stays hidden and no step could reach it.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

struct ModalDriver {
    struct Shown {
        QString kind, title;  // kind: the class name, "QMessageBox", "QInputDialog", "QDialog" …
        QString text, value;  // a box's text or an input's label; an input's text as it came up
        bool password = false;
    };
    using Step = std::function<bool(QWidget *)>;  // false: not a dialog this step answers

    QList<Step> steps;
    QList<Step> otherwise;
    QList<Shown> shown;
    int openLimitMs = 15000;

    explicit ModalDriver(QList<Step> queue = {}, QList<Step> fallback = {})
        : steps(std::move(queue)), otherwise(std::move(fallback)), older(newest)
    {
        newest = this;
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QTimer::singleShot(0, &owner, [this] { poll(); });
    }
    ~ModalDriver() { newest = older; }

    // Each dialog shown of that class (all when empty): a box as "title|text", an input as
    // "title|label|value", any other as its title.
    QStringList seen(const QString &kind = QString()) const
    {
        QStringList lines;
        for (const Shown &one : shown) {
            const bool input = one.kind == "QInputDialog";
            if (kind.isEmpty() || one.kind == kind)
                lines << one.title + (input || one.kind == "QMessageBox" ? '|' + one.text : QString())
                             + (input ? '|' + one.value : QString());
        }
        return lines;
    }

    // A step for one kind of dialog; `act` must close it.
    template <class Dialog> static Step on(std::function<void(Dialog &)> act)
    {
        return [act](QWidget *modal) {
            auto *dialog = dynamic_cast<Dialog *>(modal);
            if (dialog)
                act(*dialog);
            return dialog != nullptr;
        };
    }

    static Step type(const QString &text)
    {
        return on<QInputDialog>([text](QInputDialog &input) {
            input.setTextValue(text);
            input.accept();
        });
    }

    // Presses the button, or OK on a box that only informs.
    static Step press(QMessageBox::StandardButton button)
    {
        return on<QMessageBox>([button](QMessageBox &box) {
            if (QAbstractButton *chosen = box.button(button) ? box.button(button) : box.button(QMessageBox::Ok))
                chosen->click();
            else
                box.done(button);
        });
    }

    static Step chooseFile(const QString &path)
    {
        return on<QFileDialog>([path](QFileDialog &dialog) {
            dialog.selectFile(path);
            static_cast<QDialog &>(dialog).accept();  // public in QDialog, checks the choice
        });
    }

    static Step cancel() { return on<QDialog>(&QDialog::reject); }

    // Lets `edit` fill a form; true presses its OK, false cancels it.
    template <class Form> static Step fill(std::function<bool(Form &)> edit)
    {
        return on<Form>([edit](Form &form) {
            if (edit(form))
                form.template findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            else
                form.reject();
        });
    }

private:
    void poll()
    {
        // Rescheduled first: a step may open the next dialog inside its own call.
        QTimer::singleShot(10, &owner, [this] { poll(); });
        QWidget *modal = QApplication::activeModalWidget();
        if (newest != this)
            return;
        if (!modal) {
            last = nullptr;
            watched = nullptr;
            return;
        }
        if (modal != watched) {
            watched = modal;
            openFor.start();
        } else if (openFor.elapsed() > openLimitMs) {
            forceClose(modal);
            return;
        }
        if (!modal->isVisible() || modal == last)
            return;
        last = modal;
        const QPointer<QWidget> handled = modal;
        Shown one{modal->metaObject()->className(), modal->windowTitle(), {}, {}, false};
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            one.text = box->text();
        if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            one.text = input->labelText();
            one.value = input->textValue();
            one.password = input->textEchoMode() == QLineEdit::Password;
        }
        shown << one;
        const bool queued = !steps.isEmpty();
        bool taken = queued && steps.takeFirst()(modal);
        for (int i = 0; !queued && !taken && i < otherwise.size(); ++i)
            taken = otherwise.at(i)(modal);
        if (auto *dialog = qobject_cast<QDialog *>(modal); !taken && dialog)
            dialog->reject();
        else if (!taken)
            modal->close();
        // A dialog its step left open counts as new again, for the next step.
        if (handled && handled == QApplication::activeModalWidget() && handled->isVisible())
            last = nullptr;
    }

    void forceClose(QWidget *modal)
    {
        const QString title = modal->windowTitle();
        if (!timedOut.contains(title)) {
            timedOut << title;
            QTest::qFail(qPrintable(QStringLiteral("The dialog \"%1\" (%2) was still open after %3 ms")
                                        .arg(title, QString::fromLatin1(modal->metaObject()->className()))
                                        .arg(openLimitMs)),
                         __FILE__, __LINE__);
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible())
            dialog->reject();
        else
            modal->hide();
    }

    static inline ModalDriver *newest = nullptr;
    QObject owner;
    QPointer<QWidget> last;
    QPointer<QWidget> watched;
    QElapsedTimer openFor;
    QStringList timedOut;
    ModalDriver *older;
};
