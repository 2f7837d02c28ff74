#include "tools/credentials_dialog.h"

#include "app/config.h"
#include "app/vault.h"
#include "dialogs/owned_dialogs.h"
#include "sessions/field_editor.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int idRole = 256;

const QString passwordTitle = QStringLiteral("Credential password");

QList<Field> credentialFields()
{
    const QString group = QStringLiteral("Credential");
    return {
        f(QStringLiteral("name"), QStringLiteral("Name"), QStringLiteral("string"), group, QString()),
        f(QStringLiteral("username"), QStringLiteral("Username (optional)"), QStringLiteral("string"), group,
          QString()),
        f(QStringLiteral("keyFile"), QStringLiteral("Private key (optional)"), QStringLiteral("file"), group,
          QString()),
    };
}

void wipe(QString &text)
{
    text.fill(QChar(0));
    text.clear();
}

} // namespace

CredentialsDialog::CredentialsDialog(Config &config, QWidget *parent) : QDialog(parent), config(config)
{
    setWindowTitle(QStringLiteral("Saved credentials"));
    resize(600, 400);
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("credentialList"));

    auto *buttons = new QHBoxLayout;
    auto button = [this, buttons](const QString &text, std::function<void()> handler) {
        auto *made = new QPushButton(text, this);
        QObject::connect(made, &QPushButton::clicked, this, std::move(handler));
        buttons->addWidget(made);
        actions.append(made);
        return made;
    };
    button(QStringLiteral("Add"), [this] { edit(false); });
    button(QStringLiteral("Edit"), [this] { edit(true); });
    button(QStringLiteral("Set password…"), [this] { setPassword(); })
        ->setToolTip(QStringLiteral("Store a password or BBS key for this credential in the system vault (used by "
                                    "RLogin sessions). It is never written to the settings file."));
    button(QStringLiteral("Delete"), [this] { remove(); });
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QObject::connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    rebuild();
}

void CredentialsDialog::setWorking(bool on)
{
    working = on;
    list->setEnabled(!on);
    for (QWidget *action : std::as_const(actions))
        action->setEnabled(!on);
    if (!on && closeWhenDone)
        QDialog::reject();
}

// Closing while the vault works waits for its answer, so no change is half made.
void CredentialsDialog::reject()
{
    if (working)
        closeWhenDone = true;
    else
        QDialog::reject();
}

void CredentialsDialog::rebuild()
{
    list->clear();
    for (const QJsonValue &value : config.root.value("credentials").toArray()) {
        const QJsonObject record = value.toObject();
        QString text = record.value("name").toString() + QStringLiteral(" — ") + record.value("username").toString();
        if (record.value("hasSecret").toBool())
            text += QStringLiteral("  (password in vault)");
        auto *item = new QListWidgetItem(text, list);
        item->setData(idRole, record.value("id").toString());
    }
}

QString CredentialsDialog::currentId() const
{
    const QListWidgetItem *item = list->currentItem();
    return item ? item->data(idRole).toString() : QString();
}

// An edit lays what the user changed onto the record as it is when the form is
// answered, and a credential deleted meanwhile stays deleted.
void CredentialsDialog::edit(bool existing)
{
    QJsonObject record{{"id", newId()}, {"name", "New credential"}};
    if (existing) {
        record = credential(currentId());
        if (record.isEmpty())
            return;
    }
    FieldEditor form(QStringLiteral("Credential"), credentialFields(), record, this);
    if (form.exec() != QDialog::Accepted)
        return;
    QJsonObject now = form.values();
    if (existing) {
        now = credential(record.value("id").toString());
        if (now.isEmpty()) {
            showNotice(this, QMessageBox::Warning, QStringLiteral("Credential"),
                       QStringLiteral("This credential was deleted while it was being edited, so the "
                                      "changes were not saved."));
            rebuild();
            return;
        }
        const QJsonObject changes = form.changes();
        if (changes.isEmpty())
            return;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            now.insert(it.key(), it.value());
    }
    config.putCredential(now);
    if (onChanged)
        onChanged();
    rebuild();
}

QJsonObject CredentialsDialog::credential(const QString &id) const
{
    for (const QJsonValue &value : config.root.value("credentials").toArray()) {
        if (!id.isEmpty() && value.toObject().value("id").toString() == id)
            return value.toObject();
    }
    return QJsonObject();
}

void CredentialsDialog::markSecret(const QString &id, bool stored)
{
    config.setCredentialSecret(id, stored);
    if (onChanged)
        onChanged();
    rebuild();
}

void CredentialsDialog::setPassword()
{
    const QString id = currentId();
    if (id.isEmpty())
        return;
    bool ok = false;
    QString secret = QInputDialog::getText(
        this, passwordTitle, QStringLiteral("Password or key (stored in the system vault; leave blank to remove it):"),
        QLineEdit::Password, QString(), &ok);
    if (!ok)
        return;
    const bool storing = !secret.isEmpty();
    const auto answered = [this, id, storing](const QString &error) {
        if (error.isEmpty())
            markSecret(id, storing);
        else
            QMessageBox::warning(this, passwordTitle, error);
        setWorking(false);
    };
    setWorking(true);
    if (storing)
        vaultStoreAsync(id, secret, this, answered);
    else
        vaultRemoveAsync(id, this, answered);
    wipe(secret);
}

void CredentialsDialog::remove()
{
    const QString id = currentId();
    if (id.isEmpty())
        return;
    if (confirm && !confirm(QStringLiteral("Delete this credential?")))
        return;

    QJsonArray records = config.root.value("credentials").toArray();
    bool hadSecret = false;
    for (const QJsonValue &value : records) {
        if (value.toObject().value("id").toString() == id)
            hadSecret = hadSecret || value.toObject().value("hasSecret").toBool();
    }
    setWorking(true);
    vaultRemoveAsync(id, this, [this, id, hadSecret](const QString &error) {
        dropRecord(id, hadSecret, error);
        setWorking(false);
    });
}

// A locked or unreachable vault would keep the password while the list no longer
// shows it, so a credential whose secret stays is not dropped.
void CredentialsDialog::dropRecord(const QString &id, bool hadSecret, const QString &vaultError)
{
    if (!vaultError.isEmpty() && hadSecret) {
        QMessageBox::warning(this, passwordTitle,
                             QStringLiteral("The credential was kept, because its password could not be removed "
                                            "from the system vault: ")
                                 + vaultError);
        return;
    }
    config.removeCredential(id);
    if (onChanged)
        onChanged();
    rebuild();
}
