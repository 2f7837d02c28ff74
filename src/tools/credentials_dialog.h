#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <functional>

class QListWidget;
struct Config;

// The saved credentials of a profile: their records live in root "credentials",
// their secrets only in the system vault, under the record's id. Every change is
// made in the document at once and handed to `onChanged`, which saves it. The vault is
// asked without blocking; meanwhile the buttons wait, and closing waits for its answer.
class CredentialsDialog : public QDialog {
public:
    CredentialsDialog(Config &config, QWidget *parent);

    std::function<void()> onChanged;
    std::function<bool(const QString &text)> confirm;  // a yes/no question; unset means yes

    void reject() override;

private:
    void rebuild();
    void edit(bool existing);
    void setPassword();
    void remove();
    QString currentId() const;
    // The record with this id as it is now; empty when there is none.
    QJsonObject credential(const QString &id) const;
    void markSecret(const QString &id, bool stored);
    void dropRecord(const QString &id, bool hadSecret, const QString &vaultError);
    void setWorking(bool on);

    Config &config;
    QListWidget *list = nullptr;
    QList<QWidget *> actions;
    bool working = false;
    bool closeWhenDone = false;
};
