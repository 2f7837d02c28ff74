/*
 * Puts a script's questions to the user and lets another request answer them. apiDialogLater picks
 * an opener by operation name, and the opener ties the reply to the end of its dialog, so the
 * reply goes out from the event loop once the question is closed. "dialog.answer" works from the
 * other side: it finds the open question, fills its form fields and presses a button, which ends
 * the question as a user's click would. apiCloseWithClient is for questions that must not outlive
 * the client that asked.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "api/api_request.h"
#include "dialogs/owned_dialogs.h"
#include "window/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

QString title(const QJsonObject &request, const QString &fallback)
{
    return apiText(request, QStringLiteral("title"), fallback);
}

using Reply = std::function<void(const QByteArray &line)>;

void replyWith(const Reply &reply, const QJsonObject &result)
{
    reply(apiReplyLine(apiReply(result)));
}

QWidget *message(MainWindow &window, const QJsonObject &request, const Reply &reply)
{
    QMessageBox *box = showNotice(&window, QMessageBox::Information, title(request, QStringLiteral("Script")),
                                  apiText(request, QStringLiteral("message")));
    // Tied to finished rather than to a button, so closing the box with Escape also sends the
    // reply and the script does not wait forever.
    QObject::connect(box, &QDialog::finished, &window, [reply] { replyWith(reply, QJsonObject{{"button", 1}}); });
    return box;
}

QWidget *prompt(MainWindow &window, const QJsonObject &request, const Reply &reply)
{
    auto *input = new QInputDialog(&window);
    // Nothing else deletes the dialog before its parent window goes, so it has to free itself on
    // closing. That deletion is deferred, which is why the finished handler can still read the
    // text.
    input->setAttribute(Qt::WA_DeleteOnClose);
    input->setWindowModality(Qt::WindowModal);
    input->setWindowTitle(title(request, QStringLiteral("Script")));
    input->setLabelText(apiText(request, QStringLiteral("message")));
    input->setTextEchoMode(apiBool(request, QStringLiteral("password")) ? QLineEdit::Password : QLineEdit::Normal);
    input->setTextValue(apiText(request, QStringLiteral("default")));
    QObject::connect(input, &QDialog::finished, &window, [input, reply](int result) {
        const bool accepted = result == QDialog::Accepted;
        // An empty text alone would be ambiguous: an accepted empty entry gives "cancelled" false,
        // a dismissed prompt gives it true.
        replyWith(reply, QJsonObject{{"text", accepted ? input->textValue() : QString()}, {"cancelled", !accepted}});
    });
    // open() returns at once, whereas exec() would hold up this request in a nested event loop.
    input->open();
    return input;
}

QWidget *confirm(MainWindow &window, const QJsonObject &request, const Reply &reply)
{
    QMessageBox *box = askQuestion(&window, title(request, QStringLiteral("Script")),
                                   apiText(request, QStringLiteral("message")), QMessageBox::Yes | QMessageBox::No,
                                   [reply](QMessageBox::StandardButton answer) {
                                       replyWith(reply, QJsonObject{{"yes", answer == QMessageBox::Yes}});
                                   });
    // Enter pressed without thinking then declines instead of agreeing.
    box->setDefaultButton(QMessageBox::No);
    return box;
}

QWidget *chooseFile(MainWindow &window, const QJsonObject &request, const Reply &reply)
{
    return askFilesToOpen(&window, title(request, QStringLiteral("Open file")), QString(), false,
                          [reply](const QStringList &chosen) {
                              // value(0) yields an empty path when nothing was chosen, where
                              // indexing the empty list would be invalid.
                              replyWith(reply, QJsonObject{{"path", chosen.value(0)}});
                          });
}

// The question a script may answer: the innermost modal widget, else the newest
// visible message box.
QWidget *openQuestion()
{
    // A message box that is not modal is missed by this call, so the visible top-level boxes are
    // searched after it.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    QWidget *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMessageBox *>(widget))
            found = widget;
    }
    return found;
}

// A key must equal the label's text exactly, with any colon or ampersand in it: "Name:" fills the
// row labelled "Name:", "Name" does not. Rows whose field is not itself a line edit are left
// alone, and a value that is not a string empties the field.
void fillFields(QWidget &question, const QJsonObject &fields)
{
    for (QFormLayout *form : question.findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            // Either item can be null, as in a row whose widget spans both columns and has no
            // label.
            auto *label = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
            auto *edit = fieldItem ? qobject_cast<QLineEdit *>(fieldItem->widget()) : nullptr;
            if (label && edit && fields.contains(label->text()))
                edit->setText(apiText(fields, label->text()));
        }
    }
}

QJsonObject answer(MainWindow &, const QJsonObject &request)
{
    QWidget *question = openQuestion();
    if (!question)
        return apiError(QStringLiteral("No question is open"));
    // Filled before the button is looked up, so the fields keep their new text even when the
    // answer is "No such button".
    fillFields(*question, request.value("fields").toObject());
    const QString wanted = apiText(request, QStringLiteral("button"));
    QAbstractButton *button = nullptr;
    for (QAbstractButton *candidate : question->findChildren<QAbstractButton *>()) {
        // The ampersand only marks the keyboard shortcut, so "yes" matches a button whose text is
        // "&Yes".
        if (QString(candidate->text()).remove(QLatin1Char('&')).compare(wanted, Qt::CaseInsensitive) == 0) {
            button = candidate;
            break;
        }
    }
    if (!button)
        return apiError(QStringLiteral("No such button"));
    // Collected before the press, because the click may close and delete the question along with
    // its labels.
    QStringList texts;
    for (QLabel *label : question->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    // Pressed once the reply is out: the click ends the question's own request.
    QTimer::singleShot(0, button, [button] { button->click(); });
    return QJsonObject{{"pressed", true}, {"text", texts.join(QLatin1Char('\n'))}};
}

} // namespace

void apiAddDialogOps(ApiOps &ops)
{
    ops.insert(QStringLiteral("dialog.answer"), answer);
}

// The reply waits for the answer, however long the user takes; the clients wait
// for it without a time limit. Other requests are served meanwhile.
bool apiDialogLater(MainWindow &window, const QJsonObject &request, const Reply &reply, QLocalSocket *)
{
    using Ask = QWidget *(*)(MainWindow &, const QJsonObject &, const Reply &);
    static const QHash<QString, Ask> questions{
        {QStringLiteral("dialog.message"), message},
        {QStringLiteral("dialog.prompt"), prompt},
        {QStringLiteral("dialog.confirm"), confirm},
        {QStringLiteral("dialog.file"), chooseFile},
    };
    // An operation missing from the table gives a null pointer. Returning false then leaves
    // `reply` unused, so the caller can still answer the request another way.
    const Ask ask = questions.value(apiText(request, QStringLiteral("op")));
    if (!ask)
        return false;
    // The question stays when its client leaves: answering it then only informs nobody.
    (void)ask(window, request, reply);
    return true;
}

// A null question is normal: the caller passes on what the directory dialog returned, which is
// null when no question was opened.
void apiCloseWithClient(QLocalSocket *client, QWidget *question)
{
    if (!question || !client)
        return;
    // Guarded, because the user may have answered the question and it may be deleted by the time
    // this runs. Rejecting it, rather than deleting it, ends it the way Cancel does.
    const auto close = [question = QPointer<QWidget>(question)] {
        if (auto *dialog = qobject_cast<QDialog *>(question.data()))
            dialog->reject();
    };
    // A client that has already left will not signal disconnected again, so waiting for the signal
    // would leave the question open.
    if (client->state() != QLocalSocket::ConnectedState)
        return close();
    // With the question as context, the connection ends when the question is destroyed, so a
    // long-lived client does not gather handlers for answered questions.
    QObject::connect(client, &QLocalSocket::disconnected, question, close);
}
