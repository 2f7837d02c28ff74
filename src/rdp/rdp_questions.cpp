/*
 * Builds the dialogs through which a remote desktop connection puts questions or warnings to the
 * user. The certificate question and the login form return at once with an open dialog and deliver
 * an RdpAnswer later through the callback, while the changed-certificate notice takes no answer.
 * RdpTransport::ask opens such questions and passes the answer on to the waiting client thread, so
 * a callback that never ran would leave that thread waiting until its time limit.
 */
#include "rdp/rdp_questions.h"

#include "dialogs/owned_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

QDialog *rdpAskCertificate(QWidget *owner, const RdpCertificate &certificate,
                           std::function<void(RdpAnswer)> answered)
{
    // The four certificate strings go in with a single arg call, so a "%5" inside the name stays
    // text instead of being filled with the issuer.
    const QString text =
        QStringLiteral("The certificate of %1 (port %2) is not known yet.\n\nName: %3\nSubject: %4\nIssuer: %5\n"
                       "Fingerprint: %6\n\nCheck the fingerprint with the server's administrator. "
                       "Accept and remember this certificate?")
            .arg(certificate.host)
            .arg(certificate.port)
            .arg(certificate.commonName, certificate.subject, certificate.issuer, certificate.fingerprint);
    QMessageBox *box = askQuestion(owner, QStringLiteral("Remote Desktop certificate"), text,
                                   QMessageBox::Yes | QMessageBox::No,
                                   [answered = std::move(answered)](QMessageBox::StandardButton button) {
                                       // Any button other than Yes counts as a refusal, and the
                                       // text fields stay empty because this question has none.
                                       answered(RdpAnswer{button == QMessageBox::Yes, {}, {}, {}});
                                   });
    // Pressing Enter without reading must not accept the certificate, so No is the default.
    box->setDefaultButton(QMessageBox::No);
    return box;
}

void rdpWarnCertificateChanged(QWidget *owner, const QString &host, const QString &saved, const QString &presented)
{
    showNotice(owner, QMessageBox::Warning, QStringLiteral("Remote Desktop certificate changed"),
               QStringLiteral("The certificate of ") + host
                   + QStringLiteral(" is not the one saved for it.\nSomeone could be intercepting this connection, or "
                                    "the server's certificate was renewed.\n\nSaved: ")
                   + saved + QStringLiteral("\nNow:   ") + presented
                   + QStringLiteral("\n\nIf the change is expected, remove the line for this server from "
                                    "known_rdp_certificates in Corvaso's settings folder and connect again."));
}

QDialog *rdpAskLogin(QWidget *owner, const QString &host, bool lastRefused, const QString &username,
                     const QString &domain, std::function<void(RdpAnswer)> answered)
{
    auto *dialog = new QDialog(owner);
    // Closing destroys the dialog with its fields; the transport also watches for that destruction
    // to refuse a question left unanswered.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Remote Desktop login"));
    auto *form = new QFormLayout(dialog);
    form->addRow(new QLabel(QStringLiteral("Log in to ") + host
                            + (lastRefused ? QStringLiteral(" (the last login was not accepted)") : QString())));
    // The edits are created without a parent; adding them to the form's rows hands them to the
    // dialog, which then deletes them.
    auto *userEdit = new QLineEdit(username);
    userEdit->setObjectName(QStringLiteral("rdpUser"));
    auto *passwordEdit = new QLineEdit;
    passwordEdit->setObjectName(QStringLiteral("rdpPassword"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    auto *domainEdit = new QLineEdit(domain);
    domainEdit->setObjectName(QStringLiteral("rdpDomain"));
    domainEdit->setPlaceholderText(QStringLiteral("blank if none"));
    form->addRow(QStringLiteral("User name:"), userEdit);
    form->addRow(QStringLiteral("Password:"), passwordEdit);
    form->addRow(QStringLiteral("Windows domain (optional):"), domainEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    form->addRow(buttons);
    // OK, Cancel and Escape all end in finished, so this one handler answers for each of them. The
    // field pointers are still valid here, as the dialog is deleted only after the signal.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [userEdit, passwordEdit, domainEdit, answered = std::move(answered)](int result) {
                         const bool accepted = result == QDialog::Accepted;
                         // The values follow the order of RdpAnswer's members, domain before
                         // password, unlike the rows of the form. After a cancel the user name and
                         // domain are still passed, but the password is empty.
                         answered(RdpAnswer{accepted, userEdit->text(), domainEdit->text(),
                                            accepted ? passwordEdit->text() : QString()});
                         // Cleared only after the answer has taken its copy, so the field does not
                         // keep the password until the dialog is deleted.
                         passwordEdit->clear();
                     });
    passwordEdit->setFocus();
    // open() returns immediately, so the caller holds the pointer before the user can answer.
    dialog->open();
    return dialog;
}
