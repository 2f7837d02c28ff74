#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <functional>

class FieldEditor;
class QListWidget;
struct Config;

// The saved credentials of a profile: their records live in root "credentials",
// their secrets only in the system vault, under the record's id. Every change is
// made in the document at once and handed to `onChanged`, which saves it. The vault is
// asked without blocking; meanwhile the buttons wait, and closing waits for its answer.
// Its form and questions are its own children, answered later: each answer finds the
// credential again by id, as the sync or an import may have changed or removed it.
class CredentialsDialog : public QDialog {
public:
    CredentialsDialog(Config &config, QWidget *parent);

    std::function<void()> onChanged;
    // A yes/no question over `owner`; `yes` runs for Yes, never once `owner` is gone.
    // Unset means yes.
    std::function<void(QWidget *owner, const QString &text, std::function<void()> yes)> confirm;

    void reject() override;

private:
    void rebuild();
    void edit(bool existing);
    void storeForm(const QString &id, bool existing, const FieldEditor &form);
    void setPassword();
    void storeSecret(const QString &id, const QString &name, const QString &secret);
    void remove();
    void removeNow(const QString &id);
    QString currentId() const;
    // The record with this id as it is now; empty when there is none.
    QJsonObject credential(const QString &id) const;
    void markSecret(const QString &id, bool stored);
    void dropRecord(const QString &id, bool hadSecret, const QString &vaultError);
    void toldRemoved(const QString &name, const QString &what);
    void setWorking(bool on);

    Config &config;
    QListWidget *list = nullptr;
    QList<QWidget *> actions;
    bool working = false;
    bool closeWhenDone = false;
};
