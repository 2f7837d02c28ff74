#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;

// The non-modal "Find in terminal" dialog. It only collects a search and hands
// it to the callback; the window decides where to search. Closing hides it, so
// the text and options stay for the next time it is shown.
class FindDialog : public QDialog {
public:
    // text, forward (toward the newest line), regex, matchCase, wholeWords
    using Search = std::function<void(const QString &, bool, bool, bool, bool)>;

    FindDialog(QWidget *parent, Search callback);
    ~FindDialog() override;

    QLineEdit *text = nullptr;
    QCheckBox *regex = nullptr;
    QCheckBox *matchCase = nullptr;
    QCheckBox *wholeWords = nullptr;
};
