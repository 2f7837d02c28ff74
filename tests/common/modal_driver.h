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
// While no driver lives, every test program with widgets watches for a modal dialog all
// the same (unanswered_dialogs.cpp): one that nothing answers within unansweredLimitMs()
// fails the running test with its title and text and is closed, so a set-up that meets
// a question it did not expect fails with that question instead of hanging the suite.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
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

    // An input that does not take the text (a list without that entry) fails the test
    // naming both and is cancelled.
    static Step type(const QString &text)
    {
        return on<QInputDialog>([text](QInputDialog &input) {
            input.setTextValue(text);
            if (input.textValue() != text)
                return refuse(input, QStringLiteral("holds \"%1\" instead of \"%2\"").arg(input.textValue(), text));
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

    // Leaves a dialog of that kind open after `seen` looked at it: for a test that ends it
    // another way, by closing the tab or window it belongs to. Among the fallback steps it
    // sees the dialog again at every poll; the open limit still holds.
    template <class Dialog> static Step leaveOpen(std::function<void(Dialog &)> seen)
    {
        return [seen](QWidget *modal) {
            auto *dialog = dynamic_cast<Dialog *>(modal);
            if (dialog)
                seen(*dialog);
            return dialog != nullptr;
        };
    }

    static Step chooseFile(const QString &path)
    {
        return on<QFileDialog>([path](QFileDialog &dialog) { choose(dialog, path); });
    }

    // Puts `path` in the chooser and accepts it, as typing the name and pressing Open or
    // Save does. selectFile() leaves the name field as it is while the field has the
    // focus, which the dialog gives it once its window becomes active, before or after
    // this step; so the focus is taken off first. A chooser that still holds another
    // choice fails the test naming both and is cancelled.
    static void choose(QFileDialog &dialog, const QString &path)
    {
        if (QWidget *focused = dialog.focusWidget())
            focused->clearFocus();
        dialog.selectFile(path);
        const QStringList chosen = dialog.selectedFiles();
        const QString wanted = QFileInfo(path).absoluteFilePath();
        if (chosen.size() != 1 || QFileInfo(chosen.first()).absoluteFilePath() != wanted)
            return refuse(dialog, QStringLiteral("holds %1 instead of \"%2\"")
                                      .arg(chosen.isEmpty() ? QStringLiteral("no file")
                                                            : '"' + chosen.join(QStringLiteral("\", \"")) + '"',
                                           wanted));
        static_cast<QDialog &>(dialog).accept();  // public in QDialog, checks the choice
    }

    static Step cancel() { return on<QDialog>(&QDialog::reject); }

    // Lets `edit` fill a form; true presses its OK, false cancels it.
    // An OK that is missing or greyed out fails the test naming the form, which is cancelled.
    template <class Form> static Step fill(std::function<bool(Form &)> edit)
    {
        return on<Form>([edit](Form &form) {
            if (!edit(form))
                return form.reject();
            const auto *buttons = form.template findChild<QDialogButtonBox *>();
            QPushButton *ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
            if (!ok || !ok->isEnabled())
                return refuse(form, ok ? QStringLiteral("keeps its OK greyed out") : QStringLiteral("has no OK"));
            ok->click();
        });
    }

    // Fails the running test: the dialog cannot be answered as its step was told to.
    static void refuse(QDialog &dialog, const QString &why)
    {
        QTest::qFail(qPrintable(QStringLiteral("The dialog \"%1\" %2").arg(dialog.windowTitle(), why)), __FILE__,
                     __LINE__);
        dialog.reject();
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
        shown << describe(modal);
        const bool queued = !steps.isEmpty();
        bool taken = queued && steps.takeFirst()(modal);
        for (int i = 0; !queued && !taken && i < otherwise.size(); ++i)
            taken = otherwise.at(i)(modal);
        // A step may have closed what owns the dialog, and the dialog with it.
        if (auto *dialog = qobject_cast<QDialog *>(handled.data()); !taken && dialog)
            dialog->reject();
        else if (!taken && handled)
            handled->close();
        // A dialog its step left open counts as new again, for the next step; also when
        // the step opened another over it (a notice the dialog shows without a nested
        // loop), so that it is taken again once that one is answered.
        if (handled && handled->isVisible())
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
        close(modal);
    }

    static Shown describe(QWidget *modal)
    {
        Shown one{modal->metaObject()->className(), modal->windowTitle(), {}, {}, false};
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            one.text = box->text();
        if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            one.text = input->labelText();
            one.value = input->textValue();
            one.password = input->textEchoMode() == QLineEdit::Password;
        }
        return one;
    }

    static void close(QWidget *modal)
    {
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible())
            dialog->reject();
        else
            modal->hide();
    }

public:
    // 30 s: far above any answer a test gives by other means (an API call, a script),
    // far below the suite's time-out. CORVASO_TEST_UNANSWERED_MS shortens it.
    static int unansweredLimitMs()
    {
        const int set = qEnvironmentVariableIntValue("CORVASO_TEST_UNANSWERED_MS");
        return set > 0 ? set : 30000;
    }

    // Started once per application, when it is made.
    static void watchUnanswered()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        if (!app || app->findChild<QTimer *>(QStringLiteral("unansweredDialogWatch"), Qt::FindDirectChildrenOnly))
            return;
        auto *watch = new QTimer(app);
        watch->setObjectName(QStringLiteral("unansweredDialogWatch"));
        QObject::connect(watch, &QTimer::timeout, app, [] { lookForUnanswered(); });
        watch->start(100);
    }

private:
    static void lookForUnanswered()
    {
        static QPointer<QWidget> watched;
        static QPointer<QWidget> reported;
        static QElapsedTimer openFor;
        QWidget *modal = QApplication::activeModalWidget();
        if (newest || !modal || !modal->isVisible()) {
            watched = nullptr;  // a living driver answers, and its own limit holds
            return;
        }
        if (modal != watched) {
            watched = modal;
            openFor.start();
            return;
        }
        if (openFor.elapsed() < unansweredLimitMs())
            return;
        if (modal != reported) {
            reported = modal;
            const Shown one = describe(modal);
            QTest::qFail(qPrintable(QStringLiteral("The dialog \"%1\" (%2) came up with nothing in the test to "
                                                   "answer it, and was still open after %3 ms%4")
                                        .arg(one.title, one.kind)
                                        .arg(unansweredLimitMs())
                                        .arg(one.text.isEmpty() ? QString() : QStringLiteral(": ") + one.text)),
                         __FILE__, __LINE__);
        }
        close(modal);
    }

    static inline ModalDriver *newest = nullptr;
    QObject owner;
    QPointer<QWidget> last;
    QPointer<QWidget> watched;
    QElapsedTimer openFor;
    QStringList timedOut;
    ModalDriver *older;
};

// How many dialogs of this kind are still there, shown or not: none may outlive what
// asked it.
template <class Dialog = QDialog>
int dialogsLeft()
{
    int count = 0;
    for (QWidget *widget : QApplication::allWidgets())
        count += qobject_cast<Dialog *>(widget) ? 1 : 0;
    return count;
}

// Waits until every queued step of `driver` was taken and no modal dialog is left: an
// action whose dialogs open without a nested event loop returns before they are answered.
inline bool answeredAll(const ModalDriver &driver, int ms = 15000)
{
    QElapsedTimer waited;
    waited.start();
    const auto done = [&driver] { return driver.steps.isEmpty() && !QApplication::activeModalWidget(); };
    while (!done() && waited.elapsed() < ms)
        QTest::qWait(10);
    return done();
}
