#include "window/trust_question.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>


namespace {

// The box's own label grows with its text, past the bottom of the screen; a long
// text is shown in a view of its own that scrolls, in the label's place.
void scrollText(QMessageBox &box, const QString &text, const QRect &screen)
{
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    const int index = label && grid ? grid->indexOf(label) : -1;
    if (index < 0)
        return;
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    auto *view = new QPlainTextEdit(text, &box);
    view->setObjectName(QStringLiteral("questionText"));
    view->setReadOnly(true);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setMinimumSize(qMin(screen.width() * 2 / 3, 900), screen.height() / 2);
    label->hide();
    grid->addWidget(view, row, column, rows, columns);
}

} // namespace

namespace {

QMessageBox *trustBox(QWidget *parent, const QString &title, const QString &text, QMessageBox::Icon icon)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    // What arrives is shown as written: markup in a name or value is not obeyed.
    box->setTextFormat(Qt::PlainText);
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // As tall as the box would show it: a long line wraps at about half the screen's width.
        const QFontMetrics metrics = box->fontMetrics();
        const int wrapAt = qMax(200, area.width() / 2);
        qint64 lines = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            lines += 1 + metrics.horizontalAdvance(line) / wrapAt;
        if (lines * metrics.lineSpacing() > area.height() / 2)
            scrollText(*box, text, area);
    }
    return box;
}

} // namespace

QMessageBox *askTrust(QWidget *owner, const QString &title, const QString &text,
                      std::function<void(bool)> answered, QMessageBox::Icon icon)
{
    QMessageBox *box = trustBox(owner, title, text, icon);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QDialog::finished, owner, [box, answered = std::move(answered)](int) {
        answered(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
    });
    box->open();
    return box;
}
