#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Asks whether to take in settings from outside: `text` lists what they would do,
// shown as plain text, with Yes and No, No the default. A list taller than half the
// screen scrolls inside the box, so every line of it can be read and the buttons
// stay on the screen however long it is. The box is a window-modal child of `owner`,
// answered through `answered` (true for Yes), which never runs once `owner` is gone.
// The caller keeps ids, not pointers or copies, and re-reads what it acts on then.
QMessageBox *askTrust(QWidget *owner, const QString &title, const QString &text,
                      std::function<void(bool)> answered, QMessageBox::Icon icon = QMessageBox::Question);
