#pragma once

#include "sshtools/copy_key_worker.h"
#include "sshtools/public_key.h"
#include "sshtools/tool_thread.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <functional>

class LoginPanel;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;

// Installs a public key in authorized_keys on the session's server, then proves that
// the key logs in. The login and the script run on a worker thread.
class CopyKeyDialog : public QDialog {
public:
    CopyKeyDialog(const QJsonObject &session, const QString &configDir, const QString &keyPath,
                  QWidget *parent = nullptr, int answerLimitMs = copyKeyAnswerLimitMs);
    ~CopyKeyDialog() override;

    QString result;
    bool ok = false;
    bool done = false;
    LoginPanel *login = nullptr;
    // Makes `privateKey` the private key of the saved session `id`, stored and saved;
    // false with the reason when it cannot (none for a session that is not saved).
    // Set by the opener, which owns the settings.
    std::function<bool(const QString &id, const QString &privateKey, QString &error)> keepKey;

    void check();
    void start();

private:
    void finish(bool success, const QString &text, bool keyLogsIn);
    // What the session itself does with a key that logged in, after taking it as its
    // private key when it names none.
    QString keyUse();

    QComboBox *keyCombo = nullptr;
    QJsonObject session;
    QString configDir;
    int answerLimitMs;
    QStackedWidget *pages = nullptr;
    QLabel *keyInfo = nullptr;
    QLabel *resultLabel = nullptr;
    QPushButton *copyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QString privateKey;  // the one the check login uses, "" when none lies beside the .pub file
    ToolThread worker;
};
