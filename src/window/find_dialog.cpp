/*
 * Builds the search form and turns each request into one call of the callback. Both search buttons
 * and Return go through the same lambda, which reads the fields at that moment, so the dialog
 * keeps no search state beyond its widgets.
 */
#include "window/find_dialog.h"

#include "dialogs/owned_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

FindDialog::FindDialog(QWidget *parent, Search callback) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Find in terminal"));
    resize(540, 180);
    auto *layout = new QVBoxLayout(this);
    text = new QLineEdit(this);
    text->setPlaceholderText(QStringLiteral("Text or regular expression"));
    layout->addWidget(text);

    auto *options = new QHBoxLayout;
    regex = new QCheckBox(QStringLiteral("Regular expression"), this);
    matchCase = new QCheckBox(QStringLiteral("Match case"), this);
    wholeWords = new QCheckBox(QStringLiteral("Whole words"), this);
    options->addWidget(regex);
    options->addWidget(matchCase);
    options->addWidget(wholeWords);
    layout->addLayout(options);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *next = buttons->addButton(QStringLiteral("Find next"), QDialogButtonBox::ActionRole);
    QPushButton *previous = buttons->addButton(QStringLiteral("Find previous"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    // Return in the text field already searches; a default button would search a second time.
    for (QPushButton *button : buttons->findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // Each connection below holds its own copy of this lambda, and with it of the callback, so
    // state kept by value inside the callback would not be shared between them.
    auto start = [this, callback = std::move(callback)](bool forward) {
        const QString wanted = text->text();
        if (regex->isChecked()) {
            // With the option on, a pattern such as "(" ends here with a notice; with it off, the
            // same "(" is passed on as plain text.
            const QRegularExpression expression(wanted);
            if (!expression.isValid()) {
                showNotice(this, QMessageBox::Warning, QStringLiteral("Invalid expression"), expression.errorString());
                return;
            }
        }
        // Empty text is not held back, so the callback has to cope with it.
        callback(wanted, forward, regex->isChecked(), matchCase->isChecked(), wholeWords->isChecked());
    };
    connect(next, &QPushButton::clicked, this, [start] { start(true); });
    connect(text, &QLineEdit::returnPressed, this, [start] { start(true); });
    connect(previous, &QPushButton::clicked, this, [start] { start(false); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

FindDialog::~FindDialog() = default;
