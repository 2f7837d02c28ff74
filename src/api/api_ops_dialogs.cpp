#include "api/api_ops.h"

#include "api/api_fields.h"
#include "window/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

namespace {

QString title(const QJsonObject &request, const QString &fallback)
{
    return apiText(request, QStringLiteral("title"), fallback);
}

QJsonObject message(MainWindow &window, const QJsonObject &request)
{
    QMessageBox::information(&window, title(request, QStringLiteral("Script")),
                             apiText(request, QStringLiteral("message")), QMessageBox::Ok, QMessageBox::NoButton);
    return QJsonObject{{"button", 1}};
}

QJsonObject prompt(MainWindow &window, const QJsonObject &request)
{
    bool accepted = false;
    const QString text = QInputDialog::getText(
        &window, title(request, QStringLiteral("Script")), apiText(request, QStringLiteral("message")),
        apiBool(request, QStringLiteral("password")) ? QLineEdit::Password : QLineEdit::Normal,
        apiText(request, QStringLiteral("default")), &accepted);
    return QJsonObject{{"text", accepted ? text : QString()}, {"cancelled", !accepted}};
}

QJsonObject confirm(MainWindow &window, const QJsonObject &request)
{
    const auto answer = QMessageBox::question(&window, title(request, QStringLiteral("Script")),
                                              apiText(request, QStringLiteral("message")),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return QJsonObject{{"yes", answer == QMessageBox::Yes}};
}

QJsonObject chooseFile(MainWindow &window, const QJsonObject &request)
{
    return QJsonObject{{"path", QFileDialog::getOpenFileName(&window, title(request, QStringLiteral("Open file")))}};
}

// The question a script may answer: the innermost modal widget, else the newest
// visible message box.
QWidget *openQuestion()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    QWidget *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMessageBox *>(widget))
            found = widget;
    }
    return found;
}

void fillFields(QWidget &question, const QJsonObject &fields)
{
    for (QFormLayout *form : question.findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *fieldItem = form->itemAt(row, QFormLayout::FieldRole);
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
    fillFields(*question, request.value("fields").toObject());
    const QString wanted = apiText(request, QStringLiteral("button"));
    QAbstractButton *button = nullptr;
    for (QAbstractButton *candidate : question->findChildren<QAbstractButton *>()) {
        if (QString(candidate->text()).remove(QLatin1Char('&')).compare(wanted, Qt::CaseInsensitive) == 0) {
            button = candidate;
            break;
        }
    }
    if (!button)
        return apiError(QStringLiteral("No such button"));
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
    ops.insert(QStringLiteral("dialog.message"), message);
    ops.insert(QStringLiteral("dialog.prompt"), prompt);
    ops.insert(QStringLiteral("dialog.confirm"), confirm);
    ops.insert(QStringLiteral("dialog.file"), chooseFile);
    ops.insert(QStringLiteral("dialog.answer"), answer);
}
