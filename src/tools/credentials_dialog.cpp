/*
 * Lists the credentials of a Config and lets the user add, edit, give a password to or delete
 * them. Records go into the config document; secrets go to the system vault under the record's id,
 * with a hasSecret flag left in the record. Forms, questions and vault calls answer through
 * callbacks, so paths on an existing record carry its id and look it up again with credential()
 * before acting on it. Vault work runs between setWorking(true) and setWorking(false), which lock
 * the buttons and hold back a close. A change updates the config first, then onChanged runs, then
 * rebuild() redraws the list.
 */
#include "tools/credentials_dialog.h"

#include "app/config.h"
#include "app/vault.h"
#include "dialogs/owned_dialogs.h"
#include "sessions/field_editor.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Item data role where rebuild() puts a record's id for currentId() to read back; Qt leaves roles
// from 256 up to applications, so it cannot clash with the item's text.
constexpr int idRole = 256;

const QString passwordTitle = QStringLiteral("Credential password");

// The first string of each row is the record's JSON key. There is no row for the password, so a
// secret never travels through the form into the document.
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
        // Everything collected here is disabled while the vault works. The Close button is made
        // separately and stays usable, so a close can still be asked for and remembered by
        // reject().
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
    // Carries out a close that reject() put off. Callers therefore finish their changes to the
    // document before they call setWorking(false).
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
    // Clearing also drops the current row and nothing here selects one again, so handlers take the
    // id before any step that may rebuild the list.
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
// answered, and a credential removed meanwhile stays removed.
void CredentialsDialog::edit(bool existing)
{
    // A new credential has its id from the start but enters the document only in storeForm(), so a
    // form that is abandoned leaves nothing behind.
    QJsonObject record{{"id", newId()}, {"name", "New credential"}};
    if (existing) {
        // With no row selected, currentId() is empty, credential() finds nothing and the edit ends
        // here.
        record = credential(currentId());
        if (record.isEmpty())
            return;
    }
    const QString id = record.value("id").toString();
    openForm<FieldEditor>(this, new FieldEditor(QStringLiteral("Credential"), credentialFields(), record, this),
                          [this, id, existing](FieldEditor &form) { storeForm(id, existing, form); });
}

void CredentialsDialog::storeForm(const QString &id, bool existing, const FieldEditor &form)
{
    QJsonObject now = form.values();
    if (existing) {
        now = credential(id);
        if (now.isEmpty())
            return toldRemoved(form.initialValues.value("name").toString(),
                               QStringLiteral("the changes were not saved"));
        // Only the user's changes are laid on the current record. If the form opened with username
        // "a", the user alters just the name, and a sync sets the username to "b" meanwhile, the
        // result has the new name and "b".
        const QJsonObject changes = form.changesOnto(now);
        if (changes.isEmpty())
            return;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            now.insert(it.key(), it.value());
    }
    // The document must hold the record before onChanged runs, because that callback saves it.
    config.putCredential(now);
    if (onChanged)
        onChanged();
    rebuild();
}

void CredentialsDialog::toldRemoved(const QString &name, const QString &what)
{
    // Redraws first, so the row of the removed credential is gone when the notice appears.
    rebuild();
    showNotice(this, QMessageBox::Warning, QStringLiteral("Credential"),
               QStringLiteral("The credential \"%1\" was removed meanwhile; %2.").arg(name, what));
}

QJsonObject CredentialsDialog::credential(const QString &id) const
{
    for (const QJsonValue &value : config.root.value("credentials").toArray()) {
        // A record without an id reads as an empty string here; the isEmpty() test keeps it from
        // matching the empty id that stands for no selection.
        if (!id.isEmpty() && value.toObject().value("id").toString() == id)
            return value.toObject();
    }
    return QJsonObject();
}

// Records in the document whether the vault holds a secret for this id; call it only after the
// vault has answered without an error.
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
    // The name is taken now because the record may be gone when the question is answered, and the
    // notice must still say which one it was.
    const QString name = credential(id).value("name").toString();
    askText(this, passwordTitle,
            QStringLiteral("Password or key (stored in the system vault; leave blank to remove it):"),
            QLineEdit::Password, QString(), [this, id, name](const QString &typed) {
                QString secret = typed;
                storeSecret(id, name, secret);
                wipe(secret);
            });
}

void CredentialsDialog::storeSecret(const QString &id, const QString &name, const QString &secret)
{
    if (credential(id).isEmpty())
        return toldRemoved(name, QStringLiteral("the password was not stored"));
    // The callback keeps this flag instead of the secret: true means the vault is asked to store,
    // false that a blank answer asks it to remove.
    const bool storing = !secret.isEmpty();
    // Handles the answer of both vault calls below. On an error hasSecret keeps its old value;
    // otherwise the record is looked up again, since it may have been removed during the wait.
    const auto answered = [this, id, name, storing](const QString &error) {
        if (!error.isEmpty()) {
            showNotice(this, QMessageBox::Warning, passwordTitle, error);
            return setWorking(false);
        }
        if (!credential(id).isEmpty()) {
            markSecret(id, storing);
            return setWorking(false);
        }
        // Removed while the vault worked: its secret must not stay behind under a dead id.
        if (!storing) {
            setWorking(false);
            return toldRemoved(name, QStringLiteral("the password was not stored"));
        }
        vaultRemoveAsync(id, this, [this, name](const QString &) {
            setWorking(false);
            toldRemoved(name, QStringLiteral("the password was not stored"));
        });
    };
    // Set before the vault is asked, so that however soon the answer comes, its setWorking(false)
    // is the last word and the buttons do not stay locked.
    setWorking(true);
    if (storing)
        vaultStoreAsync(id, secret, this, answered);
    else
        vaultRemoveAsync(id, this, answered);
}

void CredentialsDialog::remove()
{
    // The id is fixed before the question, so a Yes deletes the credential that was asked about
    // even if the selection has moved.
    const QString id = currentId();
    if (id.isEmpty())
        return;
    if (!confirm)
        return removeNow(id);
    confirm(this, QStringLiteral("Delete this credential?"), [this, id] { removeNow(id); });
}

// One already gone needs nothing more than the list as it is now.
void CredentialsDialog::removeNow(const QString &id)
{
    const QJsonObject record = credential(id);
    if (record.isEmpty())
        return rebuild();
    const bool hadSecret = record.value("hasSecret").toBool();
    setWorking(true);
    vaultRemoveAsync(id, this, [this, id, hadSecret](const QString &error) {
        // Dropping the record comes before setWorking(false), which may close the dialog at once
        // if a close is waiting.
        dropRecord(id, hadSecret, error);
        setWorking(false);
    });
}

// A locked or unreachable vault would keep the password while the list no longer
// shows it, so a credential whose secret stays is not dropped.
void CredentialsDialog::dropRecord(const QString &id, bool hadSecret, const QString &vaultError)
{
    // With a vault error, a record marked hasSecret is kept and one without it is still dropped,
    // as no known password would be left behind. Without an error both are dropped.
    if (!vaultError.isEmpty() && hadSecret) {
        showNotice(this, QMessageBox::Warning, passwordTitle,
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
