#pragma once

#include "tools/update_release.h"

#include <QDialog>

#include <functional>

class MainWindow;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

// One update check carried through to its end: up to date, failed, a newer release
// offered (skip, install or open its page), installing, installed with a restart.
// An automatic dialog stays hidden unless it has a release to offer, and then waits
// for the user to open it.
class UpdateDialog : public QDialog {
public:
    UpdateDialog(MainWindow *window, bool interactive);
    ~UpdateDialog() override;

    void start();

    QString state;  // "checking", "available", "uptodate", "failed", "installing", "installed"
    // For a check the user did not ask for: a new version waits under `label` until the
    // user calls `open`.
    std::function<void(const QString &label, std::function<void()> open)> waitForUser;

private:
    void showState(const QString &name, const QString &text);
    void checked(bool ok, const Release &found, const QString &error);
    void updateNow();
    void skipVersion();
    void restart();
    void storeGlobal(const QString &key, const QJsonValue &value);
    void showAvailable();

    MainWindow *window = nullptr;
    bool interactive = false;
    QLabel *message = nullptr;
    QPlainTextEdit *notesView = nullptr;
    QCheckBox *notifications = nullptr;
    QDialogButtonBox *buttons = nullptr;
    Release release;
};
