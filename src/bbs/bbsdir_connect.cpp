/*
 * Turns a directory entry into an opened or a stored session. Connecting and saving both pass
 * through chooseLogin, which settles whether the entry can be used as it is, needs an answer from
 * the user, or gets its login from the caller's arguments. A choice is written into the entry's
 * override by storeLogin, and the entry is then read again by id to build the session record.
 * Outcomes travel through callbacks, which run before the call returns when no question is needed.
 */
#include "bbs/bbsdir_dialog.h"

#include "app/config.h"
#include "dialogs/owned_dialogs.h"
#include "sessions/validation.h"
#include "window/window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <memory>

namespace {

// Opened over the directory and answered later: the entry is found again by its id
// then. `chosen` gets "telnet" or "ssh" with the user name and port, or an empty
// choice when the question was cancelled or closed.
QDialog *askLogin(QWidget *parent, const QString &bbsName,
                  std::function<void(const QString &choice, const QString &user, int port)> chosen)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setObjectName(QStringLiteral("bbsLoginChoice"));
    dialog->setWindowTitle(bbsName);
    auto *form = new QFormLayout(dialog);
    auto *explanation = new QLabel(
        QStringLiteral("This BBS is listed for SSH. SSH logs in with your user name on this BBS, so it only works if "
                       "you already have an account there.\n\nTelnet shows the BBS's own login screen, where you "
                       "can log in or sign up as a new user. Most BBSes listed for SSH also answer Telnet on port 23."),
        dialog);
    explanation->setWordWrap(true);
    form->addRow(explanation);
    auto *port = new QSpinBox(dialog);
    port->setRange(1, 65535);
    port->setValue(23);
    form->addRow(QStringLiteral("Telnet port"), port);
    auto *user = new QLineEdit(dialog);
    user->setPlaceholderText(QStringLiteral("Only for SSH"));
    form->addRow(QStringLiteral("User name on this BBS"), user);
    auto *box = new QDialogButtonBox(dialog);
    // No slot is connected to the box's accepted signal, so each connect button closes the dialog
    // through its own clicked handler.
    QPushButton *telnet = box->addButton(QStringLiteral("Connect with Telnet"), QDialogButtonBox::AcceptRole);
    QPushButton *ssh = box->addButton(QStringLiteral("Connect with SSH"), QDialogButtonBox::ActionRole);
    box->addButton(QDialogButtonBox::Cancel);
    telnet->setDefault(true);
    form->addRow(box);

    // Shared because the button handlers write it and the finished handler reads it, all after
    // this function has returned.
    auto choice = std::make_shared<QString>();
    QObject::connect(telnet, &QPushButton::clicked, dialog, [dialog, choice] {
        *choice = QStringLiteral("telnet");
        dialog->accept();
    });
    QObject::connect(ssh, &QPushButton::clicked, dialog, [dialog, user, choice] {
        // A name of spaces alone counts as missing. Returning without accept() leaves the question
        // open for another try.
        if (user->text().trimmed().isEmpty()) {
            showNotice(dialog, QMessageBox::Information, dialog->windowTitle(),
                       QStringLiteral("Type your user name on this BBS to connect with SSH."));
            return;
        }
        *choice = QStringLiteral("ssh");
        dialog->accept();
    });
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The input widgets can still be read here, because delete-on-close defers the deletion to the
    // event loop.
    QObject::connect(dialog, &QDialog::finished, parent,
                     [choice, user, port, chosen = std::move(chosen)](int result) {
                         // Cancel, Escape and closing the window all end here. The 23 is only a
                         // filler: chooseLogin stops at the empty choice before it looks at the
                         // port.
                         if (result != QDialog::Accepted)
                             return chosen(QString(), QString(), 23);
                         chosen(*choice, user->text().trimmed(), port->value());
                     });
    dialog->open();
    return dialog;
}

} // namespace

QDialog *BbsDirectoryDialog::chooseLogin(const QString &id, const QString &via, const QString &username,
                                         std::function<void(bool)> done)
{
    const QJsonObject used = BbsDirectory::effective(directory.entry(id));
    // Only an SSH2 entry without a user name needs a decision. A Telnet entry, or an SSH2 entry
    // with the user "anna", is usable at once, and via and username are then ignored.
    if (used.value("protocol").toString() != QLatin1String("SSH2")
        || !used.value("username").toString().trimmed().isEmpty()) {
        done(true);
        return nullptr;
    }
    // The caller has already chosen, so nothing is asked. Lower-casing lets "SSH" match "ssh", and
    // the name is trimmed here because storeLogin only tests for an empty one. An unknown value
    // such as "ftp" makes storeLogin return false, which reaches done.
    if (!via.isEmpty()) {
        done(storeLogin(id, via.toLower(), username.trimmed(), 23));
        return nullptr;
    }
    const QString name = used.value("name").toString();
    return askLogin(this, name,
                    [this, id, name, done = std::move(done)](const QString &choice, const QString &user, int port) {
                        if (choice.isEmpty())
                            return done(false);
                        // Removed while the question was open: it is not brought back.
                        if (directory.entry(id).isEmpty()) {
                            showNotice(this, QMessageBox::Warning, QStringLiteral("BBS Directory"),
                                       name + QStringLiteral(" was removed from the directory while its login was "
                                                             "being chosen, so nothing was opened or stored."));
                            return done(false);
                        }
                        done(storeLogin(id, choice, user, port));
                    });
}

// Records the login in the entry's override object and leaves its listed fields alone. Returns
// false, with nothing changed, for an unknown id, an unknown choice, or SSH without a user name.
bool BbsDirectoryDialog::storeLogin(const QString &id, const QString &choice, const QString &user, int port)
{
    QJsonObject entry = directory.entry(id);
    if (entry.isEmpty())
        return false;
    QJsonObject override = entry.value("override").toObject();
    // Telnet replaces protocol and port and ignores the user name. SSH stores only the name: for
    // an SSH2 entry on port 2222 and the user "anna", the override gains just the username, and
    // protocol and port stay as they were.
    if (choice == QLatin1String("telnet")) {
        override.insert("protocol", "Telnet");
        override.insert("port", port);
    } else if (choice != QLatin1String("ssh") || user.isEmpty()) {
        return false;
    } else {
        override.insert("username", user);
    }
    // JSON objects are values, so the changed override has to go back into the entry and the entry
    // back into the directory; otherwise the edit is lost with these local copies.
    entry.insert("override", override);
    directory.put(entry);
    saveLater();  // the choice stays in memory; the next save writes it
    refresh();
    return true;
}

namespace {

QJsonObject sessionRecord(const Config &config, const QJsonObject &entry)
{
    QJsonObject session = config.effective(BbsDirectory::sessionFor(entry));
    // Set last, so it replaces any id the record already carries. Connecting to or saving the same
    // entry twice therefore gives records with separate ids.
    session.insert("id", newId());
    return session;
}

bool topLevelNameTaken(const QJsonArray &sessions, const QString &name)
{
    for (const QJsonValue &value : sessions) {
        const QJsonObject session = value.toObject();
        // The name must match exactly, including case, and the folder must be present as an empty
        // string, which is how saveAsSession writes it.
        if (session.value("name").toString() == name && session.value("folder") == QJsonValue(QString()))
            return true;
    }
    return false;
}

} // namespace

QDialog *BbsDirectoryDialog::connectEntry(const QString &id, const QString &via, const QString &username,
                                          std::function<void(bool)> done)
{
    // The default argument is an empty std::function, and calling one throws, so a callback that
    // does nothing stands in.
    if (!done)
        done = [](bool) {};
    if (directory.entry(id).isEmpty()) {
        done(false);
        return nullptr;
    }
    // The entry is looked up again inside the callback: storeLogin may have just changed it, and a
    // question may be answered long after this call returned.
    return chooseLogin(id, via, username, [this, id, done](bool chosen) {
        const QJsonObject entry = directory.entry(id);
        if (!chosen || entry.isEmpty())
            return done(false);
        const QJsonObject session = sessionRecord(window->config, entry);
        QString error;
        if (!validateSession(session, error)) {
            showNotice(this, QMessageBox::Warning, QStringLiteral("BBS Directory"), error);
            return done(false);
        }
        if (!window->open(session, true, nullptr))
            return done(false);
        // Marked only after the window has opened the session, so a failed validation or a failed
        // open leaves the entry as it was.
        directory.markConnected(id);
        saveLater([this](const QString &error) {
            if (!error.isEmpty())
                statusLabel->setText(QStringLiteral("Could not save the directory: ") + error);
        });
        // Hiding comes after the refresh, so the table is already up to date when the dialog is
        // shown again.
        refresh();
        hide();
        done(true);
    });
}

// Unlike connectEntry, this needs a callable done, as it is invoked without a check. A missing
// entry or a cancelled question gives false with an empty message; a refused putSession gives the
// configuration's error text.
QDialog *BbsDirectoryDialog::saveAsSession(const QString &id, const QString &via, const QString &username,
                                           std::function<void(bool saved, const QString &message)> done)
{
    if (directory.entry(id).isEmpty()) {
        done(false, QString());
        return nullptr;
    }
    return chooseLogin(id, via, username, [this, id, done](bool chosen) {
        const QJsonObject entry = directory.entry(id);
        if (!chosen || entry.isEmpty())
            return done(false, QString());
        QJsonObject session = sessionRecord(window->config, entry);
        session.insert("folder", QString());
        const QString base = session.value("name").toString();
        const QJsonArray sessions = window->config.root.value("sessions").toArray();
        QString candidate = base;
        // The suffix is added to the base name each time, so it never piles up. With "Alpha" and
        // "Alpha (2)" taken, counter 2 yields a taken name and counter 3 yields "Alpha (3)".
        for (int counter = 2; topLevelNameTaken(sessions, candidate); ++counter)
            candidate = base + QStringLiteral(" (%1)").arg(counter);
        session.insert("name", candidate);
        if (!window->config.putSession(session))
            return done(false, window->config.error);
        window->save(false);
        window->refreshTree();
        done(true, QStringLiteral("Saved as session ") + candidate + QLatin1Char('.'));
    });
}

// Compares whole names without regard to case and returns the id of the first match in entry
// order, or an empty string when there is none.
QString BbsDirectoryDialog::findByName(const QString &name) const
{
    for (const BbsRecord &entry : directory.entries) {
        if (entry.text(BbsField::Name).compare(name, Qt::CaseInsensitive) == 0)
            return entry.text(BbsField::Id);
    }
    return QString();
}
